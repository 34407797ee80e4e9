// Recovery of tool calls that a model wrote into its reply text instead of the structured
// tool-call channel: fenced JSON blocks naming a tool and its arguments, "<tool_call>" elements,
// and bare "<function=...>" elements with "<parameter=...>" children.
//
// The forms are tried in that order and only the first one that yields an accepted call is used;
// its matches (accepted or not) are removed from the text, which is then trimmed. Ids are
// "jc_<n>" for fenced blocks and "hc_<n>" for tagged calls, n counting accepted calls from 0.
// Fenced blocks are accepted only for known tool names; tagged calls also for unknown names when
// they carry parameters or a JSON body. Pure functions; thread-safe.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json_fwd.h"
#include "provider/tool_call.h"

namespace velkor {

// The openings of the tagged forms: a reply that holds one is writing a call into its text.
inline constexpr std::string_view TOOL_CALL_TAG = "<tool_call>";
inline constexpr std::string_view FUNCTION_TAG = "<function=";

// Whether `text` holds one of the openings above starting at or after byte `from`: a live echo
// that has searched a prefix passes where the last search could not have seen a whole opening.
bool holds_call_markup(std::string_view text, std::size_t from = 0);
// The longest opening: a search of new text starts this many bytes minus one before it.
inline constexpr std::size_t CALL_MARKUP_MAX = TOOL_CALL_TAG.size();

struct HermesResult {
  std::string text;             // the cleaned reply, or the reply unchanged when nothing was found
  std::vector<ToolCall> calls;  // empty when nothing was found
};

// `is_known_tool` tells whether a name is a tool of the registry (exact, case included).
HermesResult _extract_hermes_tool_calls(
    const std::string& text, const std::function<bool(const std::string&)>& is_known_tool);

// The arguments of one tagged call from its body: the "<parameter=name>value</parameter>"
// elements (values parsed as JSON when they are JSON, else kept as trimmed text), else a JSON
// object body, else an empty object for a known tool, else nothing (the call is dropped).
std::optional<Json> _parse_hermes_params(
    const std::string& name, const std::string& body,
    const std::function<bool(const std::string&)>& is_known_tool);

}  // namespace velkor
