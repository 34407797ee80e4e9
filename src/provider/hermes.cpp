#include "provider/hermes.h"

#include "platform/regex.h"
#include "platform/text.h"

namespace velkor {
namespace {

// Fenced JSON block: the first member names the tool, the last one holds the arguments object.
const Regex& json_tc_re() {
  static const Regex re(
      R"re(```(?:json)?\s*\{\s*"(?:tool|function|name)"\s*:\s*"(\w+)"[^`]*?)re"
      R"re("(?:parameter|parameters|argument|arguments|arg|args)"\s*:\s*(\{.*?\})\s*\}\s*```)re",
      RegexFlags{.caseless = true, .dotall = true});
  return re;
}

const Regex& hermes_tool_re() {
  static const Regex re(std::string(TOOL_CALL_TAG) + R"(\s*)" + std::string(FUNCTION_TAG) +
                            R"((\w+)>(.*?)</function>\s*</tool_call>)",
                        RegexFlags{.dotall = true});
  return re;
}

const Regex& hermes_func_re() {
  static const Regex re(std::string(FUNCTION_TAG) + R"((\w+)>\s*(.*?)\s*</function>)",
                        RegexFlags{.dotall = true});
  return re;
}

const Regex& hermes_param_re() {
  static const Regex re(R"(<parameter=(\w+)>(.*?)</parameter>)", RegexFlags{.dotall = true});
  return re;
}

std::string remove_matches(const std::string& text, const std::vector<Match>& matches) {
  std::string out;
  std::size_t last = 0;
  for (const Match& m : matches) {
    out.append(text, last, m.begin() - last);
    last = m.end();
  }
  out.append(text, last, std::string::npos);
  return strip(out);
}

// Tagged forms: group 1 is the tool name, group 2 the body.
bool take_tagged(const std::string& text, const Regex& re,
                 const std::function<bool(const std::string&)>& is_known_tool,
                 HermesResult& result) {
  std::vector<Match> matches = re.find_all(text);
  std::vector<ToolCall> calls;
  for (const Match& m : matches) {
    std::string name = m.str(1);
    std::optional<Json> args = _parse_hermes_params(name, m.str(2), is_known_tool);
    if (!args) continue;
    calls.push_back({"hc_" + std::to_string(calls.size()), name, std::move(*args)});
  }
  if (calls.empty()) return false;
  result.text = remove_matches(text, matches);
  result.calls = std::move(calls);
  return true;
}

}  // namespace

bool holds_call_markup(std::string_view text, std::size_t from) {
  if (from >= text.size()) return false;
  std::string_view tail = text.substr(from);
  return tail.find(TOOL_CALL_TAG) != std::string_view::npos ||
         tail.find(FUNCTION_TAG) != std::string_view::npos;
}

std::optional<Json> _parse_hermes_params(
    const std::string& name, const std::string& body,
    const std::function<bool(const std::string&)>& is_known_tool) {
  std::vector<Match> params = hermes_param_re().find_all(body);
  if (!params.empty()) {
    Json args = Json::object();
    for (const Match& m : params) {
      std::string value = strip(m.str(2));
      std::optional<Json> parsed = try_parse_json(value);
      args[m.str(1)] = parsed ? std::move(*parsed) : Json(value);
    }
    return args;
  }
  std::string trimmed = strip(body);
  if (starts_with(trimmed, "{")) {
    std::optional<Json> parsed = try_parse_json(trimmed);
    if (parsed && parsed->is_object()) return parsed;
  }
  if (is_known_tool && is_known_tool(name)) return Json::object();
  return std::nullopt;
}

HermesResult _extract_hermes_tool_calls(
    const std::string& text, const std::function<bool(const std::string&)>& is_known_tool) {
  HermesResult result;

  std::vector<Match> blocks = json_tc_re().find_all(text);
  std::vector<ToolCall> calls;
  for (const Match& m : blocks) {
    std::string name = m.str(1);
    if (!is_known_tool || !is_known_tool(name)) continue;
    std::optional<Json> args = try_parse_json(m.str(2));
    calls.push_back({"jc_" + std::to_string(calls.size()), name,
                     args && args->is_object() ? std::move(*args) : Json::object()});
  }
  if (!calls.empty()) {
    result.text = remove_matches(text, blocks);
    result.calls = std::move(calls);
    return result;
  }

  if (take_tagged(text, hermes_tool_re(), is_known_tool, result)) return result;
  if (take_tagged(text, hermes_func_re(), is_known_tool, result)) return result;

  result.text = text;
  return result;
}

}  // namespace velkor
