#include "platform/ProcessState.h"

#include <mutex>
#include <utility>
#include <vector>

namespace kelvo::platform {

namespace {

struct TRegistry {
  std::mutex Lock;
  std::vector<std::function<void()>> Resets;
};

// Made on first use, so that registrations from any file's static initialisation find it.
TRegistry& Registry() {
  static TRegistry Instance;
  return Instance;
}

}  // namespace

TProcessStateReset::TProcessStateReset(std::function<void()> Reset) {
  TRegistry& R = Registry();
  std::lock_guard<std::mutex> Guard(R.Lock);
  R.Resets.push_back(std::move(Reset));
}

void ResetProcessState() {
  std::vector<std::function<void()>> Resets;
  {
    TRegistry& R = Registry();
    std::lock_guard<std::mutex> Guard(R.Lock);
    Resets = R.Resets;
  }
  for (const auto& Reset : Resets) Reset();
}

}  // namespace kelvo::platform
