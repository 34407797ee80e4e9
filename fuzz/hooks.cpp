// What hooks read from outside: settings files and a hook's answer. The first byte chooses; the
// rest is a settings file, or a hook's standard output and standard error (cut at the first NUL)
// with the byte after the choice as its exit status. Neither reader fails: every hook loaded has a
// command and a time-out in range and every error names its file; every answer is a failure with
// its reason, or texts that are valid UTF-8.
#include <string>

#include "fuzz_check.h"
#include "hooks/hook_config.h"
#include "hooks/hook_outcome.h"
#include "platform/text.h"

using namespace velkor;
using velkor::fuzz::check;

namespace {

void settings(std::string_view text) {
  HookFile f = parse_hook_settings(text, "s.json");
  for (const HookCommand& h : f.hooks) {
    check(!strip(h.command).empty(), "a hook without a command");
    check(h.timeout_secs > 0 && h.timeout_secs <= 86400, "a time-out out of range");
    check(h.source == "s.json", "a hook without its file");
    check(h.pattern || h.matcher.empty() || h.matcher == "*", "a matcher that was not compiled");
    (void)h.matches("Read");
  }
  for (const auto& e : f.errors) check(e.starts_with("s.json: "), "an error without its file", e);
  if (!f.hooks.empty()) check(!f.approval_text.empty(), "hooks that no approval would cover");
}

void answer(unsigned char status, std::string_view rest) {
  auto parts = velkor::fuzz::nul_parts(rest, 2);
  HookProcessResult run;
  run.status = static_cast<int>(status) - 128;
  run.out = std::string(parts[0]);
  run.err = std::string(parts[1]);
  for (HookEvent event : kHookEvents) {
    HookOutcome o = read_hook_outcome(event, run, 60);
    if (o.failed) {
      check(!o.failure.empty(), "a failure without its reason");
      continue;
    }
    for (const std::string* text : {&o.reason, &o.context, &o.system_message, &o.stop_reason})
      check(is_valid_utf8(*text), "text that is not UTF-8", *text);
    if (*run.status == 2) check(o.decision == HookDecision::deny, "exit 2 that does not block");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = velkor::fuzz::as_text(data, size);
  if (input.size() < 2) return 0;
  const unsigned char choice = static_cast<unsigned char>(input[0]);
  if (choice % 2 == 0) {
    settings(input.substr(1));
  } else {
    answer(static_cast<unsigned char>(input[1]), input.substr(2));
  }
  return 0;
}
