/*
 * Computes and waits out retry delays. DelayFor takes a server's Retry-After clamped to
 * MaxRetryAfter, or else a random delay below a ceiling that doubles with each retry. Sleep waits
 * while watching the cancellation token. TBackoffGate lets one caller hold back the others until a
 * shared time. ParseRetryAfter turns a header value into a delay. Default and SetDefault store the
 * policy in GDefault.
 */
#include "core/Retry.h"

#include <curl/curl.h>

#include <algorithm>
#include <ctime>
#include <random>

#include "core/ProcessDefault.h"
#include "core/TextRules.h"

namespace kelvo {

namespace {

TProcessDefault<TRetryPolicy> GDefault;

}  // namespace

std::chrono::milliseconds TRetryPolicy::DelayFor(int Retry, std::optional<std::chrono::milliseconds> RetryAfter) const {
  if (RetryAfter) return std::clamp(*RetryAfter, std::chrono::milliseconds(0), MaxRetryAfter);
  // With FirstDelay 500 ms and Retry 3, the shift is 2 and the ceiling is 2000 ms, capped by
  // MaxDelay; the delay is uniform from 0 to the ceiling, inclusive.
  const int Shift = std::clamp(Retry - 1, 0, 30);
  const int64_t Ceiling = std::min<int64_t>(MaxDelay.count(), FirstDelay.count() << std::min(Shift, 20));
  if (Ceiling <= 0) return std::chrono::milliseconds(0);
  // Each thread has its own generator, so drawing a delay needs no lock.
  static thread_local std::mt19937_64 Rng{std::random_device{}()};
  return std::chrono::milliseconds(std::uniform_int_distribution<int64_t>(0, Ceiling)(Rng));
}

void TRetryPolicy::Sleep(std::chrono::milliseconds Delay, const TCancelToken& Cancel) const {
  Cancel.ThrowIfCancelled();
  const bool Waited = Wait ? Wait(Delay, Cancel) : Cancel.WaitFor(Delay);
  // A false result from the Wait hook or from WaitFor counts as a cancellation.
  if (!Waited || Cancel.Cancelled()) throw EOperationCancelled();
}

void TBackoffGate::Hold(std::chrono::milliseconds Delay, const void* By) {
  const auto Until = std::chrono::steady_clock::now() + Delay;
  std::lock_guard Lock(FLock);
  // A hold can only lengthen the closed time; By names whoever set the latest end.
  if (Until <= FOpenAt) return;
  FOpenAt = Until;
  FBy = By;
}

void TBackoffGate::WaitOpen(const TRetryPolicy& Policy, const TCancelToken& Cancel, const void* Self) const {
  std::chrono::steady_clock::time_point OpenAt;
  {
    std::lock_guard Lock(FLock);
    // The caller that set the hold passes straight through.
    if (FBy == Self) return;
    OpenAt = FOpenAt;
  }
  // Rounding up makes a remainder under one millisecond still wait 1 ms.
  const auto Left = std::chrono::ceil<std::chrono::milliseconds>(OpenAt - std::chrono::steady_clock::now());
  if (Left.count() > 0) Policy.Sleep(Left, Cancel);
}

TRetryPolicy TRetryPolicy::Default() { return GDefault.Get(); }

void TRetryPolicy::SetDefault(const TRetryPolicy& Policy) { GDefault.Set(Policy); }

std::optional<std::chrono::milliseconds> ParseRetryAfter(const std::string& Value) {
  const std::string Text = Trim(Value);
  if (Text.empty()) return std::nullopt;
  if (std::all_of(Text.begin(), Text.end(), [](char C) { return C >= '0' && C <= '9'; })) {
    // More than nine digits gives a huge delay that DelayFor clamps, and keeps the later
    // conversions from overflowing.
    if (Text.size() > 9) return std::chrono::milliseconds(INT64_MAX / 2);
    return std::chrono::seconds(std::stoll(Text));
  }
  // Anything that is not all digits is read as an HTTP date; a date in the past gives a delay of
  // 0.
  const time_t At = curl_getdate(Text.c_str(), nullptr);
  if (At < 0) return std::nullopt;
  const time_t Now = std::time(nullptr);
  return std::chrono::seconds(At > Now ? At - Now : 0);
}

}  // namespace kelvo
