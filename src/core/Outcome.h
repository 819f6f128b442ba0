#pragma once
// How an expected outcome ended, inside the code. Faults raise (platform/Errors.h); at a unit's public
// operations an outcome is "true, or false with a Turkish message"; between the two, code that must
// tell one kind of failure from another hands back a TOutcome and decides by its Kind, never by the
// words of its message.
#include <cstdint>
#include <string>
#include <utility>

namespace kelvo {

enum class TOutcomeKind : uint8_t {
  Done,     // it was done
  Refused,  // the other side was asked and said no (no such account, wrong password, input it rejects)
  Failed,   // it could not be asked or done now (unreachable, unreadable answer); later may go better
};

struct TOutcome {
  TOutcomeKind Kind = TOutcomeKind::Done;
  std::string Message;  // Turkish, for the user; may be empty when Done

  bool Ok() const { return Kind == TOutcomeKind::Done; }
  static TOutcome Done(std::string Message = {}) { return {TOutcomeKind::Done, std::move(Message)}; }
  static TOutcome Refused(std::string Message) { return {TOutcomeKind::Refused, std::move(Message)}; }
  static TOutcome Failed(std::string Message) { return {TOutcomeKind::Failed, std::move(Message)}; }
};

}  // namespace kelvo
