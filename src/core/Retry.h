#pragma once
// When and how long to wait before repeating a request that failed for a passing reason:
// exponential backoff with full jitter, a server's Retry-After honoured, every wait cut short by a
// cancel.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/CancelToken.h"

namespace kelvo {

struct TRetryPolicy {
  int MaxAttempts = 5;                              // the first try included
  std::chrono::milliseconds FirstDelay{1000};       // upper bound of the first wait
  std::chrono::milliseconds MaxDelay{32000};        // upper bound of any computed wait
  std::chrono::milliseconds MaxRetryAfter{120000};  // a longer Retry-After is cut to this
  // Waits the delay; false when the token was cancelled meanwhile. Empty: the token's own wait.
  // Tests put a quick one here.
  std::function<bool(std::chrono::milliseconds Delay, const TCancelToken& Cancel)> Wait;

  // Wait before repeat number Retry (1 for the first repeat): a random time up to
  // FirstDelay * 2^(Retry-1), capped by MaxDelay; a server's Retry-After instead when it gave one.
  std::chrono::milliseconds DelayFor(int Retry, std::optional<std::chrono::milliseconds> RetryAfter) const;
  // Waits as above; raises EOperationCancelled when the token is cancelled before or during it.
  void Sleep(std::chrono::milliseconds Delay, const TCancelToken& Cancel) const;

  // The policy new clients start with; tests replace it, the product keeps the built-in one.
  static TRetryPolicy Default();
  static void SetDefault(const TRetryPolicy& Policy);
};

// The pause that several requests running at once keep together: once the server says it is
// asked too often, none of them goes out again before the pause is over, so a rate limit slows the
// whole job instead of each request meeting it on its own.
class TBackoffGate {
 public:
  // No request before Delay from now (a longer pause already set stays). By names the request that
  // met the limit: it waits its pause itself.
  void Hold(std::chrono::milliseconds Delay, const void* By);
  // Waits out what is left of the pause through Policy's wait, unless the pause is Self's own;
  // raises EOperationCancelled.
  void WaitOpen(const TRetryPolicy& Policy, const TCancelToken& Cancel, const void* Self) const;

 private:
  mutable std::mutex FLock;
  std::chrono::steady_clock::time_point FOpenAt{};
  const void* FBy = nullptr;
};

// A Retry-After header's value (delay seconds, or an HTTP date) as a wait from now; none when it is
// absent or unreadable.
std::optional<std::chrono::milliseconds> ParseRetryAfter(const std::string& Value);

}  // namespace kelvo
