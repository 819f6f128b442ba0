// No mark on POSIX systems (platform/RunningMark.h).
#include "platform/RunningMark.h"

namespace kelvo::platform {

void MarkProgramRunning() {}

bool ProgramMarkedRunning() { return false; }

}  // namespace kelvo::platform
