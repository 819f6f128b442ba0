#pragma once
// Between the portable files beside the headers and the system files in posix/ and win32/: what
// each system answers for the portable part, and what the portable part keeps for both. Nothing
// outside src/platform uses it.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/MachineProtection.h"
#include "platform/Regional.h"
#include "platform/SafeFiles.h"

namespace kelvo::platform::system {

// The folder of the running program file, without a trailing separator. Raises EFileError.
std::string ProgramDir();
// The regional settings of the locale, read now.
TRegionalSettings RegionalSettings();
// Whether two paths name the same existing folder, whatever the path that names it (links, case).
bool SameFolder(const std::string& A, const std::string& B);

// Fills Data with Size bytes from the system's random generator. Raises EFileError.
void RandomBytes(unsigned char* Data, size_t Size);
// Creates the file Name below Folder, new (never an existing name, never through a link), for
// reading and writing by its owner alone; its handle, or -1 when the name is taken. Raises
// EFileError for any other failure.
intptr_t CreateNewFileBelow(const TFolder& Folder, const std::string& Name);
// Raises EFileError "<What>: <Folder's path and Name>: <the system's text for a name that exists>".
[[noreturn]] void RaiseNameTaken(const char* What, const TFolder& Folder, const std::string& Name);

// Kept by the portable part (MachineProtection.cpp) for both systems:
// the text of EProtectionError when there is no machine identity;
extern const char kNoMachineIdentity[];
// hands a warning to the sink the log installed;
void WarnProtection(const std::string& Text);
// hands a warning that the machine key is not used to that sink and to the on-screen notice;
void WarnProtectionFallback(const std::string& Text);
// the identity source tests put in place, empty when they did not;
MachineIdentitySource ReplacedMachineIdentity();
// raises EProtectionError for what no blob can hold (a description over 65535 bytes, data over 2 GiB).
void CheckProtectable(const std::vector<uint8_t>& Plain, const std::string& Description);

}  // namespace kelvo::platform::system
