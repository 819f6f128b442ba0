// A restore script's result and progress files hold whatever the script wrote: the readers must take
// any bytes and either answer or raise their one error (the progress reader only says no).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "restore/RestoreResult.h"
#include "restore/uRestoreEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  nlohmann::ordered_json Result;
  std::string Message;
  try {
    const bool Success =
        kelvo::ReadRestoreResult(std::string_view(reinterpret_cast<const char*>(Data), Size), Result, Message);
    // A failure always carries a message for the user.
    if (!Success && Message.empty()) __builtin_trap();
  } catch (const kelvo::ERestoreScriptError&) {
  }
  kelvo::TScriptProgress Progress;
  if (kelvo::ReadScriptProgress(std::string_view(reinterpret_cast<const char*>(Data), Size), Progress) &&
      (Progress.Done < 0 || Progress.Total < 0))
    __builtin_trap();
  return 0;
}
