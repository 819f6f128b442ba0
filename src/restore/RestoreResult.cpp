/*
 * Reads the files a restore script writes. ReadRestoreResult throws ERestoreScriptError when the
 * result is not a JSON object. ResultSaysCancelled reads the cancelled flag from the parsed
 * result. ReadScriptProgress returns false on any bad progress text and leaves its output
 * untouched, so a poller keeps the last good progress.
 */
#include "restore/RestoreResult.h"

#include <algorithm>

#include "core/FileIO.h"
#include "core/JsonRead.h"
#include "core/TextRules.h"
#include "restore/uRestoreEngine.h"

namespace kelvo {

namespace {

constexpr char kUnreadable[] = "Restore script sonucu okunamadi.";
constexpr char kFailedWithoutMessage[] = "Restore script basarisiz oldu.";

// The value of a member as text: strings as they are, true/false and numbers as written, anything
// else (null, objects, arrays) empty.
std::string MemberText(const nlohmann::ordered_json& Object, const char* Name) {
  // Numbers and booleans come back as dump() writes them, so 5 gives "5" and true gives "true".
  const auto It = Object.find(Name);
  if (It == Object.end()) return {};
  if (It->is_string()) return It->get<std::string>();
  if (It->is_boolean() || It->is_number()) return It->dump();
  return {};
}

}  // namespace

bool ReadRestoreResult(std::string_view Text, nlohmann::ordered_json& Result, std::string& ResultMessage) {
  // Cleared first, so a caller that catches the throw sees a null result and an empty message.
  Result = nullptr;
  ResultMessage.clear();
  // The BOM is removed before the size check, so the limit applies to the JSON alone; the
  // file-size check in RunRestoreScript allows 3 bytes more for this.
  if (Text.substr(0, 3) == std::string_view(Utf8Bom)) Text.remove_prefix(3);
  if (Text.size() > MaxRestoreResultSize) throw ERestoreScriptError(kUnreadable);

  // Nested deeper than any result, an array, a bare string, invalid UTF-8: no result.
  nlohmann::ordered_json Parsed = ParseJson<nlohmann::ordered_json>(Text);
  if (Parsed.is_discarded() || !Parsed.is_object()) throw ERestoreScriptError(kUnreadable);
  Result = std::move(Parsed);

  ResultMessage = MemberText(Result, "message");
  // Compared as text: JSON true and any casing of the string "true" count, while 1 ("1") or "yes"
  // do not.
  const bool Success = SameText(MemberText(Result, "success"), "true");
  if (!Success && ResultMessage.empty()) ResultMessage = kFailedWithoutMessage;
  return Success;
}

// Only a JSON boolean true counts; the string "true" does not.
bool ResultSaysCancelled(const nlohmann::ordered_json& Result) {
  if (!Result.is_object()) return false;
  const auto It = Result.find("cancelled");
  return It != Result.end() && It->is_boolean() && It->get<bool>();
}

bool ReadScriptProgress(std::string_view Text, TScriptProgress& Progress) {
  // A few members of fixed names; anything longer is not ours.
  if (Text.size() > 4096) return false;
  const nlohmann::json Parsed = ParseJson<nlohmann::json>(Text);
  if (Parsed.is_discarded() || !Parsed.is_object()) return false;
  const auto Phase = Parsed.find("phase");
  const auto Done = Parsed.find("done");
  const auto Total = Parsed.find("total");
  const auto Cancellable = Parsed.find("cancellable");
  if (Phase == Parsed.end() || !Phase->is_string() || Done == Parsed.end() || !Done->is_number_integer() ||
      Total == Parsed.end() || !Total->is_number_integer() || Cancellable == Parsed.end() || !Cancellable->is_boolean())
    return false;
  TScriptProgress Read;
  Read.Phase = Phase->get<std::string>();
  // Negative counts are clamped to 0, which makes Update treat a total of 0 as unknown.
  Read.Done = std::max<int64_t>(0, Done->get<int64_t>());
  Read.Total = std::max<int64_t>(0, Total->get<int64_t>());
  Read.Cancellable = Cancellable->get<bool>();
  // Assigned only after every member passed its type check, so a half-written file never changes
  // Progress.
  Progress = std::move(Read);
  return true;
}

}  // namespace kelvo
