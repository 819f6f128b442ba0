#pragma once
// The check of a Firebird backup before its restore starts: its first records, read here, against
// the backup formats the installed gbak restores, asked of gbak itself.
#include <cstdint>
#include <string>

#include "core/Outcome.h"

namespace kelvo {

// The gbak the Firebird restore script uses: [FirebirdBackup] GBackPath (the program, or its folder),
// else the bare name, which the system looks up on PATH.
std::string GbakProgramForRestore();

// The newest backup format Gbak restores, as gbak itself names it when handed a backup of a format no
// gbak writes ("Expected backup version 1..10.  Found 255"); 0 when it cannot be learnt (no such
// program, another answer). Asked once per program and process.
int32_t GbakMaxBackupFormat(const std::string& Gbak);

// Done when the Firebird backup at Path may be handed to the restore script; otherwise Refused with
// the message for the user: not a gbak backup, cut before its first records, damaged, or of a
// format newer than the installed gbak restores.
TOutcome CheckFirebirdBackupBeforeRestore(const std::string& Path);

// Tests forget what was learnt of gbak programs.
void ForgetGbakFormatsForTests();

}  // namespace kelvo
