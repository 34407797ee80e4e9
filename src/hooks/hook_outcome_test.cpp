#include "hooks/hook_outcome.h"

#include <gtest/gtest.h>

namespace velkor {
namespace {

HookProcessResult exited(int status, std::string out = "", std::string err = "") {
  HookProcessResult r;
  r.status = status;
  r.out = std::move(out);
  r.err = std::move(err);
  return r;
}

TEST(HookOutcome, ExitCodesAndDecisions) {
  using D = HookDecision;
  struct Case {
    HookProcessResult run;
    D decision;
    const char* reason;
    const char* failure;  // empty: not failed
  } cases[] = {
      {exited(0), D::none, "", ""},
      {exited(0, "formatted 3 files\n"), D::none, "", ""},
      {exited(2, "", "no secrets here\n"), D::deny, "no secrets here", ""},
      {exited(2, "{\"decision\": \"approve\"}", ""), D::deny, "",
       ""},  // exit 2 wins, output unread
      {exited(1, "", "boom\nmore"), D::none, "", "exit 1: boom"},
      {exited(127, "", "sh: 1: nope: not found"), D::none, "", "exit 127: sh: 1: nope: not found"},
      {exited(-11), D::none, "", "killed by signal 11"},
      {exited(0, R"({"decision": "block", "reason": "r1"})"), D::deny, "r1", ""},
      {exited(0, R"({"decision": "approve"})"), D::allow, "", ""},
      {exited(0, R"({"hookSpecificOutput": {"hookEventName": "PreToolUse",
         "permissionDecision": "ask", "permissionDecisionReason": "sure?"}})"),
       D::ask, "sure?", ""},
      {exited(0, R"({"decision": "approve", "hookSpecificOutput":
         {"permissionDecision": "deny", "permissionDecisionReason": "no"}})"),
       D::deny, "no", ""},
      {exited(0, R"({"hookSpecificOutput": {"permissionDecision": "allow"}})"), D::allow, "", ""},
      {exited(0, R"({"hookSpecificOutput": {"permissionDecision": "maybe"}})"), D::none, "",
       "output is not the JSON a hook answers with: \"permissionDecision\" is \"maybe\""},
      {exited(0, R"({"continue": "no"})"), D::none, "",
       "output is not the JSON a hook answers with: \"continue\" is not true or false"},
      {exited(0, R"({"systemMessage": 5})"), D::none, "",
       "output is not the JSON a hook answers with: \"systemMessage\" is not a string"},
      {exited(0, R"({"decision": )"), D::none, "", "output is not valid JSON: "},
      {exited(0, "{\"reason\": \"\xff\"}"), D::none, "",
       "output is not the JSON a hook answers with: not valid UTF-8"},
  };
  for (const Case& c : cases) {
    HookOutcome o = read_hook_outcome(HookEvent::pre_tool_use, c.run, 60);
    const std::string what = c.run.out + " / " + c.run.err;
    EXPECT_EQ(o.decision, c.decision) << what;
    EXPECT_EQ(o.reason, c.reason) << what;
    EXPECT_EQ(o.failed, *c.failure != '\0') << what << " " << o.failure;
    EXPECT_TRUE(o.failure.starts_with(c.failure)) << what << " " << o.failure;
  }
}

TEST(HookOutcome, ProcessFaultsAreFailures) {
  HookProcessResult timed_out;
  timed_out.timed_out = true;
  EXPECT_EQ(read_hook_outcome(HookEvent::pre_tool_use, timed_out, 60).failure, "timeout 60 s");
  EXPECT_EQ(read_hook_outcome(HookEvent::pre_tool_use, timed_out, 0.5).failure, "timeout 0.5 s");
  HookProcessResult flood = exited(0, "{");
  flood.out_over = true;
  EXPECT_EQ(read_hook_outcome(HookEvent::pre_tool_use, flood, 60).failure,
            "more than 1 MiB of output");
  HookProcessResult unstarted;
  unstarted.start_error = "[Errno 2] No such file or directory: '/gone'";
  EXPECT_EQ(read_hook_outcome(HookEvent::pre_tool_use, unstarted, 60).failure,
            "could not start: [Errno 2] No such file or directory: '/gone'");
}

TEST(HookOutcome, ContextStopAndMessages) {
  HookOutcome o = read_hook_outcome(
      HookEvent::user_prompt_submit,
      exited(0, R"({"continue": false, "stopReason": "later", "systemMessage": "hi",
                    "additionalContext": "a", "hookSpecificOutput": {"additionalContext": "b"}})"),
      60);
  EXPECT_FALSE(o.failed) << o.failure;
  EXPECT_TRUE(o.stop);
  EXPECT_EQ(o.stop_reason, "later");
  EXPECT_EQ(o.system_message, "hi");
  EXPECT_EQ(o.context, "a\nb");
  // Plain output is context where the event takes it, and nothing elsewhere.
  EXPECT_EQ(
      read_hook_outcome(HookEvent::user_prompt_submit, exited(0, "branch main\n"), 60).context,
      "branch main");
  EXPECT_EQ(read_hook_outcome(HookEvent::session_start, exited(0, "x"), 60).context, "x");
  EXPECT_EQ(read_hook_outcome(HookEvent::post_tool_use, exited(0, "x"), 60).context, "");
  // Invalid UTF-8 in plain output and in a reason becomes U+FFFD.
  EXPECT_EQ(read_hook_outcome(HookEvent::session_start, exited(0, "a\xff"), 60).context,
            "a\xef\xbf\xbd");
  EXPECT_EQ(read_hook_outcome(HookEvent::pre_tool_use, exited(2, "", "no\xfe"), 60).reason,
            "no\xef\xbf\xbd");
}

}  // namespace
}  // namespace velkor
