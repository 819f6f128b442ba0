#pragma once
// The one way this program reads JSON text (replies, files, script results): whole documents through
// ParseJson, or parser events through ParseJsonSax for readers that pick members without building the
// document. Both refuse documents nested deeper than MaxJsonDepth: the parser needs no stack for
// nesting, but copying, comparing or printing a value does, and no real document comes near it.
#include <nlohmann/json.hpp>
#include <string_view>

namespace kelvo {

// Containers nested deeper than this are not read.
inline constexpr size_t MaxJsonDepth = 512;

namespace json_detail {
struct TTooDeep {};
}  // namespace json_detail

// The document in Text, or a discarded value (is_discarded()) when Text is not JSON (invalid UTF-8
// included) or nests deeper than MaxJsonDepth. Never throws for bad input.
template <typename TJson = nlohmann::ordered_json>
TJson ParseJson(std::string_view Text) {
  using TEvent = typename TJson::parse_event_t;
  // Depth counts the containers around the one that starts: 0 for the top one.
  const auto Bound = [](int Depth, TEvent Event, TJson&) {
    if ((Event == TEvent::object_start || Event == TEvent::array_start) && Depth >= static_cast<int>(MaxJsonDepth))
      throw json_detail::TTooDeep{};
    return true;
  };
  try {
    return TJson::parse(Text.begin(), Text.end(), Bound, /*allow_exceptions=*/false);
  } catch (const json_detail::TTooDeep&) {
    return TJson(TJson::value_t::discarded);
  }
}

// Strict JSON fed to a SAX handler. False when the text is not (strict) JSON or the handler stops the
// parse; a handler that keeps containers counts them and stops past MaxJsonDepth.
template <typename THandler>
bool ParseJsonSax(std::string_view Text, THandler& Handler) {
  try {
    return nlohmann::json::sax_parse(Text.begin(), Text.end(), &Handler, nlohmann::detail::input_format_t::json,
                                     /*strict=*/true, /*ignore_comments=*/false);
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

}  // namespace kelvo
