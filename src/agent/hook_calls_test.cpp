#include "agent/hook_calls.h"

#include <gtest/gtest.h>

#include "agent/approval.h"
#include "agent_fixture.h"
#include "hook_fixtures.h"
#include "hooks/hooks.h"

namespace velkor {
namespace {

using test::hook_entry;

const std::string kLongEnough = "A reply that is long enough to pass without a nudge.";

class HookTurns : public test::AgentTest {
 protected:
  std::string script(const std::string& name, const std::string& body) {
    return test::hook_script(project.path(), name, body);
  }

  void use(std::vector<HookCommand> commands) {
    agent.hooks = std::make_shared<Hooks>(std::move(commands));
    if (agent.hooks->any(HookEvent::pre_tool_use)) agent.checks.push_back(hook_check());
  }

  // One round calling read_file, then an answer; returns what the model got for the call.
  std::string read_call(const std::string& path = "notes.txt") {
    model.push(test::ScriptedReply::tool("read_file", Json{{"path", path}}, "c1"));
    model.push(test::ScriptedReply::text(kLongEnough));
    agent.chat("go");
    return agent.messages[2]["content"].get<std::string>();
  }

  std::string screen() const { return strip_ansi(out.text()); }

  test::ScriptedAsker& asker = *fake.asker;
};

TEST_F(HookTurns, PreToolUseExitCodesAndAnswers) {
  struct Case {
    const char* body;
    bool runs;
    const char* result;  // what the model gets when the call does not run
    const char* shown;   // on the screen
  } cases[] = {
      {"exit 0", true, "", ""},
      {"echo 'just talk'", true, "", ""},
      {"echo 'not with that file' >&2; exit 2", false, "not with that file",
       "✗ denied by hook ./pre.sh  not with that file"},
      {"exit 2", false, "blocked by hook ./pre.sh", "✗ denied by hook ./pre.sh"},
      {R"(echo '{"hookSpecificOutput": {"permissionDecision": "deny", "permissionDecisionReason": "policy"}}')",
       false, "policy", "✗ denied by hook ./pre.sh  policy"},
      {R"(echo '{"decision": "block", "reason": "old form"}')", false, "old form", ""},
      {R"(echo '{"decision": "approve"}')", true, "", ""},
      {R"(echo '{"continue": false, "stopReason": "enough"}')", false, "enough", ""},
      {"echo broken >&2; exit 1", true, "",
       "⚠  hook ./pre.sh failed (exit 1: broken): the call went ahead"},
      {"echo '{not json'", true, "", "⚠  hook ./pre.sh failed (output is not valid JSON: "},
      {R"(printf 'bad \033]0;title\007 \377\n' >&2; exit 2)", false, "",
       "✗ denied by hook ./pre.sh  bad ^[]0;title^G \xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    agent.checks.resize(1);
    use({hook_entry(HookEvent::pre_tool_use, script("pre.sh", c.body), "Read")});
    fake.tools->calls.clear();
    out.clear();
    agent.messages = Json::array();
    const std::string result = read_call();
    EXPECT_EQ(fake.tools->calls.size(), c.runs ? 1u : 0u) << c.body;
    if (c.runs) {
      EXPECT_EQ(result, "ran read_file") << c.body;
    } else if (*c.result) {
      EXPECT_EQ(result, c.result) << c.body;
    }
    EXPECT_NE(screen().find(c.shown), std::string::npos) << c.body << "\n" << screen();
    EXPECT_EQ(screen().find('\x1b'), std::string::npos) << c.body;
    EXPECT_TRUE(asker.questions.empty());
  }
}

TEST_F(HookTurns, PreToolUseAskPutsTheQuestionToTheUser) {
  use({hook_entry(
      HookEvent::pre_tool_use,
      script(
          "ask.sh",
          R"(echo '{"hookSpecificOutput": {"permissionDecision": "ask", "permissionDecisionReason": "outside the repo"}}')"))});
  asker.push_line("y");
  EXPECT_EQ(read_call(), "ran read_file");
  ASSERT_EQ(asker.questions.size(), 1u);
  EXPECT_NE(strip_ansi(asker.questions[0]).find("read_file  outside the repo"), std::string::npos)
      << asker.questions[0];
  agent.messages = Json::array();
  asker.push_line("n");
  EXPECT_EQ(read_call(), "User declined.");
  EXPECT_EQ(fake.tools->calls.size(), 1u);

  // The approval mode answers a hook's question as it answers the rules'.
  asker.questions.clear();
  set_approval(agent, ApprovalMode::never);
  agent.messages = Json::array();
  EXPECT_EQ(read_call(), kNeedsApproval);
  for (ApprovalMode mode : {ApprovalMode::automatic, ApprovalMode::yolo}) {
    set_approval(agent, mode);
    agent.messages = Json::array();
    EXPECT_EQ(read_call(), "ran read_file");
  }
  EXPECT_TRUE(asker.questions.empty());
}

TEST_F(HookTurns, PreCompactHookCanStopTheAutomaticCompaction) {
  // A window small enough that one large tool result passes compact_at.
  test::write_text(home / ".velkor_custom_models.json",
                   R"({"_context": {")" + agent.settings.model_id + R"(": 6000}})");
  use({hook_entry(HookEvent::pre_compact, script("keep.sh", "echo 'not now' >&2; exit 2"),
                  "auto")});
  fake.tools->answers["read_file"] = std::string(30000, 'b');
  model.push(test::ScriptedReply::tool("read_file", Json{{"path", "a.txt"}}, "c1"));
  model.push(test::ScriptedReply::text(kLongEnough));
  EXPECT_EQ(agent.chat("task").outcome, TurnOutcome::answered);
  EXPECT_EQ(model.requests.size(), 2u);  // no summary was asked for
  EXPECT_EQ(agent.messages.size(), 4u);
  EXPECT_EQ(test::count_lines_starting(
                screen(), "  ⚠  The conversation was not compacted: hook ./keep.sh: not now"),
            1u)
      << screen();
}

TEST_F(HookTurns, HookSeesTheCallInCommonAndOwnNames) {
  use({hook_entry(HookEvent::pre_tool_use, script("in.sh", "cat > pre.json"))});
  read_call("sub/notes.txt");
  Json in = parse_json(test::read_text(project / "pre.json"));
  EXPECT_EQ(in["session_id"], agent.session_id);
  EXPECT_EQ(in["cwd"], project.path());
  EXPECT_EQ(in["hook_event_name"], "PreToolUse");
  EXPECT_EQ(in["tool_name"], "Read");
  EXPECT_EQ(in["tool_input"]["file_path"], project / "sub/notes.txt");
  EXPECT_EQ(in["tool_use_id"], "c1");
  EXPECT_EQ(in["velkor_tool_name"], "read_file");
  EXPECT_EQ(in["velkor_tool_input"], Json({{"path", "sub/notes.txt"}}));
}

// The rule stand-in is a check like any other: a hook's allow never overrides its ask or deny,
// and a hook's deny needs no question.
TEST_F(HookTurns, HooksMergeWithTheRulesStrictestFirst) {
  const std::string allow = script("allow.sh", R"(echo '{"decision": "approve"}')");
  const std::string deny = script("deny.sh", "echo 'hook says no' >&2; exit 2");
  struct Case {
    CheckVerdict rule;
    std::vector<std::string> hooks;
    const char* answer;  // typed at the question, if one comes
    bool asked;
    const char* result;
  } cases[] = {
      {CheckVerdict::ask("Rule asks? ", "Declined at the rule.", "rule"),
       {allow},
       "n",
       true,
       "Declined at the rule."},
      {CheckVerdict::ask("Rule asks? ", "Declined at the rule.", "rule"),
       {allow},
       "y",
       true,
       "ran read_file"},
      {CheckVerdict::deny("rule says no", "rule"), {allow}, "", false, "rule says no"},
      {CheckVerdict::ask("Rule asks? ", "Declined at the rule.", "rule"),
       {allow, deny},
       "y",
       false,
       "hook says no"},
      {CheckVerdict::allow(), {deny, allow}, "", false, "hook says no"},
      {CheckVerdict::allow(), {allow}, "", false, "ran read_file"},
  };
  for (const Case& c : cases) {
    agent.checks.resize(1);
    agent.checks.push_back({"rule", [rule = c.rule](const PendingCall&) { return rule; }});
    std::vector<HookCommand> hooks;
    for (const auto& h : c.hooks) hooks.push_back(hook_entry(HookEvent::pre_tool_use, h));
    use(hooks);
    asker.questions.clear();
    asker.answers.clear();
    if (*c.answer) asker.push_line(c.answer);
    agent.messages = Json::array();
    EXPECT_EQ(read_call(), c.result) << c.hooks.size() << " " << c.answer;
    EXPECT_EQ(asker.questions.size(), c.asked ? 1u : 0u) << c.result;
  }
}

TEST_F(HookTurns, TimeOutLetsTheCallGoAheadWithALineEveryTimeUnlessItBlocks) {
  const std::string slow = script("slow.sh", "sleep 5");
  use({hook_entry(HookEvent::pre_tool_use, slow, "", false, 0.3)});
  EXPECT_EQ(read_call(), "ran read_file");
  agent.messages = Json::array();
  EXPECT_EQ(read_call(), "ran read_file");
  EXPECT_EQ(test::count_lines_starting(
                screen(), "  ⚠  hook ./slow.sh failed (timeout 0.3 s): the call went ahead"),
            2u)
      << screen();

  agent.checks.resize(1);
  use({hook_entry(HookEvent::pre_tool_use, slow, "", true, 0.3)});
  agent.messages = Json::array();
  out.clear();
  EXPECT_EQ(read_call(), "hook ./slow.sh failed (timeout 0.3 s): the call was denied");
  EXPECT_EQ(fake.tools->calls.size(), 2u);
  EXPECT_NE(screen().find("  ⚠  hook ./slow.sh failed (timeout 0.3 s): the call was denied"),
            std::string::npos);
}

TEST_F(HookTurns, PostToolUseNotesGoToTheModel) {
  struct Case {
    const char* body;
    const char* result;
    const char* shown;
  } cases[] = {
      {"cat > post.json", "ran read_file", ""},
      {"echo 'lint: 3 warnings' >&2; exit 2", "ran read_file\n⚠ hook ./post.sh: lint: 3 warnings",
       "⚠  hook ./post.sh: lint: 3 warnings"},
      {R"(echo '{"decision": "block", "reason": "reformatted"}')",
       "ran read_file\n⚠ hook ./post.sh: reformatted", ""},
      {R"(echo '{"hookSpecificOutput": {"additionalContext": "file is generated"}}')",
       "ran read_file\nfile is generated", ""},
      {"exit 3", "ran read_file",
       "⚠  hook ./post.sh failed (exit 3): the result went to the model as it was"},
  };
  for (const Case& c : cases) {
    use({hook_entry(HookEvent::post_tool_use, script("post.sh", c.body), "Read")});
    agent.messages = Json::array();
    out.clear();
    EXPECT_EQ(read_call(), c.result) << c.body;
    EXPECT_NE(screen().find(c.shown), std::string::npos) << c.body << "\n" << screen();
  }
  Json in = parse_json(test::read_text(project / "post.json"));
  EXPECT_EQ(in["hook_event_name"], "PostToolUse");
  EXPECT_EQ(in["tool_response"], Json({{"success", true}, {"output", "ran read_file"}}));
}

TEST_F(HookTurns, UserPromptSubmitKeepsThePromptBackOrAddsContext) {
  use({hook_entry(HookEvent::user_prompt_submit,
                  script("prompt.sh", "echo 'no secrets in prompts' >&2; exit 2"))});
  TurnResult r = agent.chat("my key is abc");
  EXPECT_EQ(r.outcome, TurnOutcome::failed);
  EXPECT_TRUE(model.requests.empty());
  EXPECT_TRUE(agent.messages.empty());
  EXPECT_NE(
      screen().find("Error: The prompt was not sent: hook ./prompt.sh: no secrets in prompts"),
      std::string::npos)
      << screen();

  use({hook_entry(HookEvent::user_prompt_submit,
                  script("stop.sh", R"(echo '{"continue": false, "stopReason": "frozen"}')"))});
  EXPECT_EQ(agent.chat("x").error, "The prompt was not sent: frozen");

  use({hook_entry(
           HookEvent::user_prompt_submit,
           script("ctx.sh", R"(cat > prompt.json; echo '{"additionalContext": "on main"}')")),
       hook_entry(HookEvent::user_prompt_submit, script("plain.sh", "echo 'tests are green'"))});
  model.push(test::ScriptedReply::text(kLongEnough));
  agent.chat("what next?");
  ASSERT_EQ(model.requests.size(), 1u);
  const std::string sent = model.requests[0].messages.back()["content"];
  EXPECT_EQ(sent, "what next?\n\non main\ntests are green");
  EXPECT_EQ(parse_json(test::read_text(project / "prompt.json"))["prompt"], "what next?");
}

TEST_F(HookTurns, SessionStartContextStopAndPreCompact) {
  use({hook_entry(HookEvent::session_start, script("start.sh", "echo 'sprint 4'"), "startup"),
       hook_entry(HookEvent::stop, script("stop.sh", "cat > stop.json")),
       hook_entry(HookEvent::pre_compact, script("compact.sh", "echo 'keep it' >&2; exit 2"),
                  "manual")});
  run_session_start_hooks(agent, "resume");  // the matcher takes "startup" only
  EXPECT_TRUE(agent.hooks->pending_context.empty());
  run_session_start_hooks(agent, "startup");
  model.push(test::ScriptedReply::text(kLongEnough));
  agent.chat("hello");
  EXPECT_EQ(model.requests[0].messages.back()["content"], "hello\n\nsprint 4");
  EXPECT_EQ(parse_json(test::read_text(project / "stop.json"))["hook_event_name"], "Stop");

  CompactGate manual = run_pre_compact_hooks(agent, "manual");
  EXPECT_FALSE(manual.go_ahead);
  EXPECT_EQ(manual.reason, "hook ./compact.sh: keep it");
  EXPECT_TRUE(run_pre_compact_hooks(agent, "auto").go_ahead);
}

TEST_F(HookTurns, WithoutHooksNothingIsAdded) {
  ASSERT_FALSE(agent.hooks);
  for (const auto& check : agent.checks) EXPECT_NE(check.name, "hooks");
  EXPECT_EQ(read_call(), "ran read_file");
  EXPECT_TRUE(run_pre_compact_hooks(agent, "manual").go_ahead);
}

}  // namespace
}  // namespace velkor
