#pragma once
// What the program keeps for the whole process (caches, overrides, hooks, sinks) puts itself back to
// the program's defaults through one call. Whoever defines such state registers its reset beside it,
// at namespace scope in the same file, after the state it resets:
//   const platform::TProcessStateReset GResetCache([] { ResetCache(); });
// so that a test's isolation (and anything else that needs a clean start) cannot forget one.
#include <functional>

namespace kelvo::platform {

class TProcessStateReset {
 public:
  explicit TProcessStateReset(std::function<void()> Reset);
};

// Runs every registered reset, in the order they were registered (lower layers first within a
// program, as static initialisation goes). Not meant to run while other threads use that state.
void ResetProcessState();

}  // namespace kelvo::platform
