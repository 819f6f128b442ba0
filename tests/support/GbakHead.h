#pragma once
// The start of a real Firebird backup, for tests that need a file the restore takes for one.
#include <string>

namespace kelvo::test {

// The first 176 bytes of "gbak -b localhost:/tmp/fbhdr/firma.fdb firma.fbk" (gbak LI-V3.0.11.33637; the
// database has page size 8192 and dialect 3): the backup record, the physical record (0x5A), the
// database record (0x94 to 0xA4), and the start of the next record.
inline const std::string kRealGbakHead(
    "\x00\x02\x04\x0a\x00\x00\x00\x04\x04\x01\x00\x00\x00\x05\x04\x01\x00\x00\x00\x06\x04\x00\x00\x04"
    "\x00\x08\x04\x01\x00\x00\x00\x07\x1elocalhost:/tmp/fbhdr/firma.fdb\x01\x18Sun Dec 13 11:08:23 20"
    "26\x00\x0e\x0e\x04\x03\x00\x00\x00\x05\x04\x00 \x00\x00\x08\x04 N\x00\x00\x0c\x04\x01\x00\x00"
    "\x00\x01\x1elocalhost:/tmp/fbhdr/firma.fdb\x00\x01\x07\x07SQL$364\x0b\x04UTF8\x00\x02\x01\x05RDB"
    "$1\x08\x04\x08",
    176);

}  // namespace kelvo::test
