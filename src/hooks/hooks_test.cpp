#include "hooks/hooks.h"

#include <gtest/gtest.h>

#include "hook_fixtures.h"

namespace velkor {
namespace {

using test::TempDir;

HookCommand hook(HookEvent event, std::string command, std::string matcher = "", bool block = false,
                 double timeout = 10) {
  return test::hook_entry(event, std::move(command), std::move(matcher), block, timeout);
}

constexpr auto kPre = HookEvent::pre_tool_use;

HookVerdict fire(Hooks& hooks, const TempDir& dir, std::vector<std::string> subjects = {"Read"}) {
  return hooks.fire(kPre, subjects, hook_input(kPre, "s1", dir.path()), dir.path());
}

TEST(Hooks, StrictestAnswerWinsWhateverTheOrder) {
  TempDir dir;
  const std::string allow = R"(echo '{"decision": "approve"}')";
  const std::string ask =
      R"(echo '{"hookSpecificOutput": {"permissionDecision": "ask", "permissionDecisionReason": "q"}}')";
  const std::string deny = "echo 'not this one' >&2; exit 2";
  struct Case {
    std::vector<std::string> commands;
    HookDecision decision;
    std::string reason;
  } cases[] = {
      {{allow}, HookDecision::allow, ""},
      {{allow, ask}, HookDecision::ask, "q"},
      {{ask, allow}, HookDecision::ask, "q"},
      {{deny, allow, ask}, HookDecision::deny, "not this one"},
      {{allow, ask, deny}, HookDecision::deny, "not this one"},
      {{deny, "echo second >&2; exit 2"}, HookDecision::deny, "not this one\nsecond"},
      {{"exit 2"}, HookDecision::deny, "blocked by hook exit 2"},
      {{"true"}, HookDecision::none, ""},
  };
  for (const Case& c : cases) {
    std::vector<HookCommand> commands;
    for (const auto& command : c.commands) commands.push_back(hook(kPre, command));
    Hooks hooks(commands);
    HookVerdict v = fire(hooks, dir);
    EXPECT_EQ(v.decision, c.decision) << c.commands.back();
    EXPECT_EQ(v.reason, c.reason) << c.commands.back();
    EXPECT_EQ(v.ran, static_cast<int>(c.commands.size()));
    EXPECT_TRUE(v.failures.empty());
  }
}

TEST(Hooks, FailureIsALineEveryTimeAndBlocksOnlyWhenAsked) {
  TempDir dir;
  Hooks lenient({hook(kPre, "sleep 5", "", false, 0.2)});
  for (int i = 0; i < 2; ++i) {
    HookVerdict v = fire(lenient, dir);
    ASSERT_EQ(v.failures.size(), 1u);
    EXPECT_EQ(v.failures[0], "hook sleep 5 failed (timeout 0.2 s): the call went ahead");
    EXPECT_EQ(v.decision, HookDecision::none);
  }
  Hooks strict({hook(kPre, "sleep 5", "", true, 0.2), hook(kPre, "exit 7", "", true)});
  HookVerdict v = fire(strict, dir);
  ASSERT_EQ(v.failures.size(), 2u);
  EXPECT_EQ(v.failures[0], "hook sleep 5 failed (timeout 0.2 s): the call was denied");
  EXPECT_EQ(v.failures[1], "hook exit 7 failed (exit 7): the call was denied");
  EXPECT_EQ(v.decision, HookDecision::deny);
  EXPECT_EQ(v.reason, v.failures[0] + "\n" + v.failures[1]);
  EXPECT_EQ(v.by, "hook sleep 5");
  // Events where nothing goes ahead say only that the hook failed.
  Hooks at_end({hook(HookEvent::session_end, "exit 1")});
  HookVerdict end = at_end.fire(HookEvent::session_end, {}, Json::object(), dir.path());
  ASSERT_EQ(end.failures.size(), 1u);
  EXPECT_EQ(end.failures[0], "hook exit 1 failed (exit 1)");
}

TEST(Hooks, OnlyMatchingHooksOfTheEventRunAndEachCommandOnce) {
  TempDir dir;
  Hooks hooks({hook(kPre, "echo x >> runs", "Read|Bash"), hook(kPre, "echo x >> runs", "Read"),
               hook(kPre, "echo y >> runs", "Write"),
               hook(HookEvent::post_tool_use, "echo z >> runs")});
  EXPECT_TRUE(hooks.any(kPre));
  EXPECT_FALSE(hooks.any(HookEvent::stop));
  EXPECT_EQ(fire(hooks, dir, {"Read", "read_file"}).ran, 1);
  EXPECT_EQ(fire(hooks, dir, {"Glob", "glob_read"}).ran, 0);
  EXPECT_EQ(test::read_text(dir / "runs"), "x\n");
  EXPECT_EQ(hooks.entries()[0].last, hooks.entries()[1].last);
  EXPECT_TRUE(hooks.entries()[2].last.empty());
  // Velkor's own name matches too.
  Hooks own({hook(kPre, "exit 2", "read_file")});
  EXPECT_EQ(fire(own, dir, {"Read", "read_file"}).decision, HookDecision::deny);
}

TEST(Hooks, InputEnvironmentAndLastResults) {
  TempDir dir;
  Hooks hooks({hook(kPre,
                    "cat > input.json; echo \"$VELKOR_PROJECT_DIR $CLAUDE_PROJECT_DIR\" > env; "
                    "echo '{\"systemMessage\": \"seen\", \"additionalContext\": \"ctx\"}'")});
  Json in = hook_input(kPre, "s1", dir.path());
  in["tool_name"] = "Read";
  HookVerdict v = hooks.fire(kPre, {"Read"}, in, dir.path());
  EXPECT_EQ(parse_json(test::read_text(dir / "input.json")), in);
  EXPECT_EQ(test::read_text(dir / "env"), dir.path() + " " + dir.path() + "\n");
  ASSERT_EQ(v.messages.size(), 1u);
  EXPECT_TRUE(v.messages[0].ends_with(": seen"));
  EXPECT_EQ(v.context, "ctx");
  EXPECT_TRUE(hooks.entries()[0].last.starts_with("ok (")) << hooks.entries()[0].last;
  EXPECT_FALSE(hooks.entries()[0].last_failed);
  EXPECT_EQ(in["hook_event_name"], "PreToolUse");
  EXPECT_EQ(in["session_id"], "s1");
  EXPECT_EQ(in["cwd"], dir.path());

  Hooks failing({hook(kPre, "echo oops >&2; exit 1")});
  fire(failing, dir);
  EXPECT_EQ(failing.entries()[0].last.substr(0, 20), "failed: exit 1: oops");
  EXPECT_TRUE(failing.entries()[0].last_failed);
}

}  // namespace
}  // namespace velkor
