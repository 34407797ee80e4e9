#include "hooks/hook_outcome.h"

#include <cstdio>
#include <stdexcept>

#include "platform/json_text.h"
#include "platform/text.h"

namespace velkor {
namespace {

constexpr std::size_t kFailureDetailChars = 200;

struct BadOutput : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string text_member(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return "";
  if (!it->is_string()) throw BadOutput(std::string("\"") + key + "\" is not a string");
  return it->get<std::string>();
}

HookDecision decision_named(const std::string& word, const char* key) {
  if (word == "allow" || word == "approve") return HookDecision::allow;
  if (word == "deny" || word == "block") return HookDecision::deny;
  if (word == "ask") return HookDecision::ask;
  throw BadOutput(std::string("\"") + key + "\" is \"" + word + "\"");
}

// Appends `more` to `text` on a line of its own.
void add_line(std::string& text, const std::string& more) {
  if (more.empty()) return;
  if (!text.empty()) text += "\n";
  text += more;
}

void read_json_output(const Json& doc, HookOutcome& o) {
  if (!doc.is_object()) throw BadOutput("not a JSON object");
  if (auto it = doc.find("continue"); it != doc.end() && !it->is_null()) {
    if (!it->is_boolean()) throw BadOutput("\"continue\" is not true or false");
    o.stop = !it->get<bool>();
  }
  o.stop_reason = text_member(doc, "stopReason");
  o.system_message = text_member(doc, "systemMessage");
  o.context = text_member(doc, "additionalContext");
  if (const std::string word = text_member(doc, "decision"); !word.empty()) {
    o.decision = decision_named(word, "decision");
    o.reason = text_member(doc, "reason");
  }
  auto specific = doc.find("hookSpecificOutput");
  if (specific == doc.end() || specific->is_null()) return;
  if (!specific->is_object()) throw BadOutput("\"hookSpecificOutput\" is not an object");
  if (const std::string word = text_member(*specific, "permissionDecision"); !word.empty()) {
    o.decision = decision_named(word, "permissionDecision");
    o.reason = text_member(*specific, "permissionDecisionReason");
  }
  add_line(o.context, text_member(*specific, "additionalContext"));
}

bool takes_plain_context(HookEvent event) {
  return event == HookEvent::user_prompt_submit || event == HookEvent::session_start;
}

std::string first_line(const std::string& text) {
  std::string line = strip(text.substr(0, text.find('\n')));
  std::string cut = cp_prefix(line, kFailureDetailChars);
  return cut.size() < line.size() ? cut + "…" : cut;
}

std::string exit_failure(int status, const std::string& err) {
  std::string what =
      status < 0 ? "killed by signal " + std::to_string(-status) : "exit " + std::to_string(status);
  const std::string detail = first_line(err);
  return detail.empty() ? what : what + ": " + detail;
}

HookOutcome failure(std::string why) {
  HookOutcome o;
  o.failed = true;
  o.failure = std::move(why);
  return o;
}

}  // namespace

std::string seconds_text(double secs) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", secs);
  std::string text = buf;
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

HookOutcome read_hook_outcome(HookEvent event, const HookProcessResult& run, double timeout_secs) {
  if (!run.start_error.empty()) return failure("could not start: " + run.start_error);
  if (run.timed_out) return failure("timeout " + seconds_text(timeout_secs) + " s");
  if (run.out_over)
    return failure("more than " + std::to_string(kMaxHookOutput >> 20) + " MiB of output");
  const int status = run.status.value_or(-9);
  const std::string err = decode_utf8_lossy(run.err);
  if (status == 2) {
    HookOutcome o;
    o.decision = HookDecision::deny;
    o.reason = strip(err);
    return o;
  }
  if (status != 0) return failure(exit_failure(status, decode_utf8_lossy(run.err)));
  HookOutcome o;
  const std::string out = strip(decode_utf8_lossy(run.out));
  if (out.empty()) return o;
  if (out.front() != '{') {
    if (takes_plain_context(event)) o.context = out;
    return o;
  }
  try {
    // The raw bytes: a JSON answer must be valid UTF-8 as it stands.
    if (!is_valid_utf8(run.out)) throw BadOutput("not valid UTF-8");
    read_json_output(parse_json(strip(run.out)), o);
  } catch (const JsonParseError& e) {
    std::string why = e.what();
    if (why.starts_with("[json.exception.")) why = strip(why.substr(why.find(']') + 1));
    return failure("output is not valid JSON: " + first_line(why));
  } catch (const BadOutput& e) {
    return failure(std::string("output is not the JSON a hook answers with: ") + e.what());
  }
  return o;
}

}  // namespace velkor
