#pragma once
// The head of a Firebird backup made by gbak, read before a restore starts so that a file gbak would
// refuse fails at once with a message that says why. A gbak file is a stream of records, each a type
// byte and then attributes (a type byte, a length byte, that many bytes) up to a zero type byte. The
// first record describes the backup (format version, flags, the database's name, the date); a record
// of the database's physical settings (page size, SQL dialect) may follow; the database's own record
// must come next. Only these are read; nothing after them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvo {

// The backup formats of gbak's releases: the highest each one writes and restores.
inline constexpr int32_t FirebirdFormat15 = 6;   // Firebird 1.0 and 1.5
inline constexpr int32_t FirebirdFormat20 = 7;   // 2.0
inline constexpr int32_t FirebirdFormat21 = 8;   // 2.1
inline constexpr int32_t FirebirdFormat25 = 9;   // 2.5
inline constexpr int32_t FirebirdFormat30 = 10;  // 3.0
inline constexpr int32_t FirebirdFormat40 = 11;  // 4.0 and 5.0
inline constexpr int32_t FirebirdFormat60 = 12;  // 6.0

// The file form reads no more than this from the start of a file. gbak writes these records in a few
// hundred bytes; a head longer than this is no gbak's.
inline constexpr size_t FirebirdHeaderReadLimit = 4096;

enum class TFirebirdHeaderProblem : uint8_t {
  None,         // a gbak backup whose first records are whole
  Unreadable,   // the file could not be opened or read (file form only; Reason says why)
  NotABackup,   // does not start as a gbak backup does
  SplitVolume,  // one part of a backup gbak wrote into several files
  Cut,          // the bytes end inside the first records
  Damaged,      // a value no gbak writes (a number longer than 4 bytes, a format below 1, a record out of order)
  BadPageSize,  // a page size that is not a power of two from 1024 to 65536
  BadDialect,   // an SQL dialect other than 1, 2 or 3
};

struct TFirebirdBackupHeader {
  TFirebirdHeaderProblem Problem = TFirebirdHeaderProblem::Cut;
  // What was read, also when a later part was missing or wrong; 0 or empty when not read. A page size
  // or dialect of 0 with no problem means the backup does not say (or is zipped or encrypted).
  int32_t Format = 0;
  int32_t PageSize = 0;
  int32_t SqlDialect = 0;
  bool Transportable = false;
  bool Compressed = false;
  bool Zipped = false;       // the data after the first record is compressed (gbak -zip)
  bool Encrypted = false;    // the data after the first record is encrypted (gbak -crypt)
  std::string DatabaseName;  // as gbak was given it at backup time, often "server:path"
  std::string BackupDate;    // gbak's text, e.g. "Sun Dec 13 11:08:23 2026"
  std::string Reason;        // Unreadable: the system's reason

  bool Ok() const { return Problem == TFirebirdHeaderProblem::None; }
};

// Reads the first records from Bytes, the start of a backup file. Never throws, reads nothing outside
// Bytes, and allocates only the two texts (each under 256 bytes).
TFirebirdBackupHeader ReadFirebirdBackupHeader(std::string_view Bytes);

// The same for the file at Path (UTF-8), of which at most FirebirdHeaderReadLimit bytes are read. A
// file that cannot be opened or read gives Unreadable; first records that run past the limit give
// Damaged.
TFirebirdBackupHeader ReadFirebirdBackupHeaderFile(const std::string& Path);

// The message for the user when the backup at Path cannot be restored with a gbak that reads formats
// up to MaxFormat (0: not known, any format passes); empty when it can. A format newer than MaxFormat
// is named first, also when the rest is cut or damaged: that gbak could not read it either way.
std::string FirebirdBackupHeaderMessage(const TFirebirdBackupHeader& Header, const std::string& Path,
                                        int32_t MaxFormat);

}  // namespace kelvo
