// Tool calls written into reply text. The reply arrives as valid UTF-8 (the stream decoder
// replaces bad bytes); whatever it holds, the calls found must be usable in the next request.
#include "provider/hermes.h"

#include <set>
#include <string>

#include "fuzz_check.h"
#include "platform/text.h"

using namespace velkor;
using velkor::fuzz::check;

namespace {

bool known(const std::string& name) {
  static const std::set<std::string> kNames = {"read_file",    "write_file", "run_shell",
                                               "search_files", "list_dir",   "edit_file"};
  return kNames.count(name) != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return -1;  // the forms are regular expressions: keep single runs quick
  std::string text = decode_utf8_lossy(fuzz::as_text(data, size));
  HermesResult r = _extract_hermes_tool_calls(text, known);
  if (r.calls.empty()) {
    check(r.text == text, "the text changed although no call was found");
    return 0;
  }
  check(r.text == strip(r.text), "the cleaned text is not trimmed");
  check(r.text.size() < text.size(), "calls found but nothing removed");
  check(is_valid_utf8(r.text), "the cleaned text is not UTF-8", r.text);
  const std::string prefix = r.calls[0].id.substr(0, 3);
  check(prefix == "jc_" || prefix == "hc_", "an unexpected id", r.calls[0].id);
  for (std::size_t i = 0; i < r.calls.size(); ++i) {
    const ToolCall& call = r.calls[i];
    check(call.id == prefix + std::to_string(i), "ids do not count the calls", call.id);
    check(!call.name.empty() && is_valid_utf8(call.name), "a call without a usable name");
    check(prefix == "hc_" || known(call.name), "a fenced call of an unknown tool", call.name);
    check(call.arguments.is_object(), "call arguments that are not an object");
    (void)call.arguments.dump();  // must not throw: the call goes into the next request
  }
  return 0;
}
