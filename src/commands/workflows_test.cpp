#include "commands/workflows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "agent/agent.h"
#include "agent_fixture.h"
#include "hook_fixtures.h"
#include "hooks/hooks.h"
#include "platform/interrupt.h"
#include "platform/iso_time.h"
#include "platform/text.h"
#include "scripted_client.h"
#include "term/markdown.h"
#include "term/safe_text.h"
#include "term/style.h"
#include "test_support.h"

namespace velkor {
namespace {

using test::msg;

// The spinner's final line up to its timing: the icon, the label and the status.
std::string spinner_end(const std::string& colour, const std::string& label,
                        const std::string& status) {
  // Green stands for a finished job and red for a failed one; whatever else is passed, yellow in
  // these tests, gets the warning sign of an interrupt.
  std::string icon = colour == bGRN ? "✓" : colour == bRED ? "✗" : "⚠";
  return c(colour, BOLD, " " + icon + " ") + c(bWHT, label) + c(bBLK, "  " + status);
}

std::string today() { return format_local_time(std::chrono::system_clock::now(), "%Y-%m-%d"); }

const std::string kLong = "A reply that is long enough to pass without any nudge at all.";

// The prompts are written out again because the originals sit in an unnamed namespace of
// workflows.cpp and cannot be reached from here. A change of wording there needs the same change
// here, or the request comparisons fail.
const std::string kPlanSystem =
    "You are a precise task planner. Respond ONLY with a JSON array of step objects, each with "
    "keys: 'id' (int), 'title' (short), 'detail' (one sentence). No markdown, no preamble.";
const std::string kRememberSystem = "You distil coding sessions into concise bullet-point notes.";
const std::string kRememberAsk =
    "Extract key facts from this session to save as project memory. Include: files "
    "created/modified, architectural decisions, bugs found/fixed, tech stack details, commands "
    "that work, gotchas. Max 30 bullet points.";
const std::string kCompactSystem = "You summarise coding sessions concisely for an AI agent.";

// Adds to the shared agent fixture a way to compare output exactly despite the spinner's timing,
// and the path of the project's memory file.
class Workflows : public test::AgentTest {
 protected:
  // The output after the spinner's final line (which ends with its timing and a line feed).
  std::string after_spinner(const std::string& end) const {
    const std::string& t = out.text();
    auto at = t.find(end);
    // Returning a marker instead of asserting lets the caller's comparison fail and print which
    // spinner line was missing.
    if (at == std::string::npos) return "<no spinner line " + end + ">";
    return t.substr(t.find('\n', at) + 1);
  }
  std::string memory_path() const { return project / ".velkor_memory"; }
};

// ---- canned tasks ----

struct CannedCase {
  CommandHandler handler;
  std::string rest;
  std::string sent;
  // Whether the request must offer tools; false just for /ask.
  bool tools;
};

TEST_F(Workflows, CannedTasksSendTheirPromptAsATurn) {
  const std::string review_dot =
      "Perform a thorough code review of `.`.\n\nRead all relevant files first. Then:\n"
      "1. **Critical Issues** 🔴 — bugs, security holes, crashes\n"
      "2. **Major Issues** 🟠 — design problems, bad patterns, performance\n"
      "3. **Minor Issues** 🟡 — style, naming, missing docs\n"
      "4. **Strengths** 🟢 — what's done well\n"
      "5. **Top Recommendations** — concrete, prioritised list\n\n"
      "Be specific: file names, line numbers, code snippets.";
  std::string review_file = review_dot;
  // The 3 is the length of the dot with its two backticks, so the swap gives the same prompt with
  // `src/app.js` as its target.
  review_file.replace(review_file.find("`.`"), 3, "`src/app.js`");
  const std::string explain =
      "Explain `lib/` thoroughly.\n\nRead all relevant files first. Cover:\n"
      "- Purpose and high-level overview\n- Architecture and key components\n"
      "- Data flow and key algorithms\n- Dependencies and integrations\n- How to run/use it\n"
      "- Anything surprising or non-obvious\n\n"
      "Assume the reader is a competent developer unfamiliar with this project.";
  const std::string test_prompt =
      "Discover and run this project's test suite.\n\n"
      "1. Detect the stack (check package.json, requirements.txt, Cargo.toml, go.mod, Makefile)\n"
      "2. Find test files (*.test.*, *_test.*, test_*.* etc.)\n"
      "3. Run the appropriate test command\n"
      "4. Analyse results — pass/fail counts, failing test details\n"
      "5. If tests fail, diagnose why and propose fixes";
  const std::string debug =
      "Debug this failing command: `make check`\n\n1. Run it\n2. Analyse the full error\n"
      "3. Investigate root cause (read files, check config)\n4. Fix the issue\n"
      "5. Re-run to confirm\n\nKeep iterating until success or options are exhausted.";
  // The project directory is no git repository: the model is told the same, and the program
  // runs nothing itself.
  const std::string commit =
      "Create a git commit for current changes.\n\n"
      "1. Run `git diff --staged`. If nothing staged, check `git diff`.\n"
      "2. If nothing staged, run `git add -A`.\n3. Write a Conventional Commits message:\n"
      "   type(scope): description\n\n   Why this change was made.\n"
      "4. Run `git commit -m '...'`\n5. Show the commit hash.";
  // An empty and a blank argument both give the dot target, and the words after /test are ignored.
  // /ask sends its text bare and is the one row without tools.
  const std::vector<CannedCase> cases = {
      {cmd_review, "", review_dot, true},
      {cmd_review, "   ", review_dot, true},
      {cmd_review, "src/app.js", review_file, true},
      {cmd_explain, "lib/", explain, true},
      {cmd_test, "ignored words", test_prompt, true},
      {cmd_debug, "make check", debug, true},
      {cmd_commit, "", commit, true},
      {cmd_ask, "why is the sky blue?", "why is the sky blue?", false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.sent.substr(0, 40));
    // A new agent for each row, so that one request, one turn and two stored messages can be
    // counted from zero.
    test::ScriptedAgent f{project.path()};
    f.client->push(test::ScriptedReply::text(kLong));
    k.handler(f.agent, k.rest);
    ASSERT_EQ(f.client->requests.size(), 1u);
    const test::SeenRequest& req = f.client->requests[0];
    EXPECT_EQ(req.tools_offered, k.tools);
    // The request opens with the system prompt, which the stored conversation checked further down
    // does not contain.
    ASSERT_EQ(req.messages.size(), 2u);
    EXPECT_EQ(req.messages[0]["role"], "system");
    EXPECT_TRUE(req.messages[0]["content"].get<std::string>().starts_with("You are Velkor,"));
    EXPECT_EQ(req.messages[1], msg("user", k.sent));
    EXPECT_EQ(f.agent.messages, Json::array({msg("user", k.sent), msg("assistant", kLong)}));
    EXPECT_EQ(f.agent.total_turns, 1);
    // Even /commit and /test run no tool by themselves; a call would have to come from the model's
    // reply.
    EXPECT_TRUE(f.tools->calls.empty());
  }
}

// Both halves use /ask, whose requests offer no tools. A short "Yes." must end the turn after one
// request, while a call written out in the reply's text must still be run.
TEST_F(Workflows, AskIsNeverNudgedButCallsInItsTextStillRun) {
  model.push(test::ScriptedReply::text("Yes."));
  cmd_ask(agent, "is it?");
  EXPECT_EQ(model.requests.size(), 1u);
  EXPECT_EQ(out.text().find("nudge"), std::string::npos);

  model.push(test::ScriptedReply::text(
      "<tool_call>\n<function=read_file>\n<parameter=path>a.txt</parameter>\n</function>\n"
      "</tool_call>"));
  // Answers the request that follows the tool's result; together with the "Yes." turn this makes
  // three requests in all.
  model.push(test::ScriptedReply::text("Read."));
  cmd_ask(agent, "what is in a.txt?");
  ASSERT_EQ(fake.tools->calls.size(), 1u);
  EXPECT_EQ(fake.tools->calls[0].name, "read_file");
  ASSERT_EQ(model.requests.size(), 3u);
  EXPECT_FALSE(model.requests[1].tools_offered);
  EXPECT_FALSE(model.requests[2].tools_offered);
}

TEST_F(Workflows, MissingArgumentsPrintUsageAndSendNothing) {
  const std::vector<std::pair<CommandHandler, std::string>> cases = {
      {cmd_debug, "/debug <command>"}, {cmd_ask, "/ask <question>"}, {cmd_plan, "/plan <task>"}};
  for (const auto& [handler, usage] : cases) {
    for (const std::string rest : {"", "  \t "}) {
      EXPECT_EQ(run(handler, rest), c(bRED, "  Usage: " + usage) + "\n");
    }
  }
  EXPECT_TRUE(model.requests.empty());
  EXPECT_TRUE(agent.messages.empty());
}

// ---- /plan and /planstatus ----

const std::string kTwoSteps =
    R"([{"id": 1, "title": "Scaffold", "detail": "Create the files."},)"
    R"( {"id": 2, "title": "Test", "detail": "Run the tests.", "extra": true}])";

// What print_plan writes for kTwoSteps. The second step's member "extra" has no place in it,
// because parse_plan copies just the members it knows.
std::string two_step_screen() {
  return "\n" + c(bCYN, BOLD, "  ◈ Plan") + " " + c(bBLK, "— 2 steps") + "\n" +
         c(bBLK, "  " + repeat("─", 50)) + "\n" + "  " + c(bBLK, "○") + "  " + c(bWHT, BOLD, "1.") +
         c(bWHT, " Scaffold") + "\n" + c(bBLK, "      Create the files.") + "\n" + "  " +
         c(bBLK, "○") + "  " + c(bWHT, BOLD, "2.") + c(bWHT, " Test") + "\n" +
         c(bBLK, "      Run the tests.") + "\n\n" +
         c(bBLK, "  Type your task to execute · /planstatus to view progress") + "\n\n";
}

TEST_F(Workflows, PlanAcceptsBareAndFencedArraysAndKeepsTheSteps) {
  const Json expected = Json::array(
      {Json{{"id", 1}, {"title", "Scaffold"}, {"detail", "Create the files."}, {"done", false}},
       Json{{"id", 2}, {"title", "Test"}, {"detail", "Run the tests."}, {"done", false}}});
  // The same array bare, in a tagged fence, in a plain fence whose closing mark follows the array
  // directly, and amid blank lines; without_fences and strip must reduce them all to the same
  // steps.
  for (const std::string& reply : {kTwoSteps, "```json\n" + kTwoSteps + "\n```",
                                   "```\n" + kTwoSteps + "```\n", "  \n" + kTwoSteps + "\n\n"}) {
    SCOPED_TRACE(reply);
    out.clear();
    // Clearing the steps and the requests makes each pass prove its own reply: a plan left from
    // the pass before would satisfy the comparison.
    agent._plan_steps = Json::array();
    model.requests.clear();
    model.push(test::ScriptedReply::text(reply));
    // The blanks around the task must not reach the prompt checked below.
    cmd_plan(agent, "  build the app ");
    ASSERT_EQ(model.requests.size(), 1u);
    EXPECT_FALSE(model.requests[0].tools_offered);
    EXPECT_EQ(model.requests[0].messages,
              Json::array({msg("system", kPlanSystem),
                           msg("user", "Break this task into concrete steps: build the app")}));
    EXPECT_EQ(agent._plan_steps, expected);
    EXPECT_EQ(after_spinner(spinner_end(bGRN, "Planning", "done")), two_step_screen());
  }
  // A model job is no turn: the conversation and the counters stay as they were.
  EXPECT_TRUE(agent.messages.empty());
  EXPECT_EQ(agent.total_turns, 0);
  EXPECT_EQ(agent.settings.session_input_tokens, 0);
  EXPECT_EQ(agent.settings.session_output_tokens, 0);
}

TEST_F(Workflows, ReplyThatIsNoStepListIsRenderedAndTheOldPlanStays) {
  model.push(test::ScriptedReply::text(kTwoSteps));
  cmd_plan(agent, "first");
  const Json old = agent._plan_steps;
  ASSERT_EQ(old.size(), 2u);
  for (const std::string& reply :
       {"Sure! Here is the plan:\n" + kTwoSteps, std::string("# Not a plan\n\nJust **words**."),
        std::string(R"([{"id": 1, "title": "No detail"}])"),
        std::string(R"({"id": 1, "title": "t", "detail": "d"})"), std::string("[1, 2]"),
        std::string("[{\"id\": 1, \"title\": \"t\", \"detail\": \"d\"}"), std::string(""),
        std::string("Set the \x1b]0;title\x07 and \xe2\x80\xa8 break")}) {
    SCOPED_TRACE(reply);
    out.clear();
    model.push(test::ScriptedReply::text(reply));
    cmd_plan(agent, "second");
    EXPECT_EQ(agent._plan_steps, old);
    EXPECT_EQ(after_spinner(spinner_end(bGRN, "Planning", "done")),
              render_markdown(visible_controls(reply)) + "\n");
    EXPECT_EQ(out.text().find("\x1b]"), std::string::npos);
  }
}

// An empty array is a valid plan, unlike the replies above: it replaces the two steps, prints its
// heading with a count of 0, and makes /planstatus answer as if no plan had been made.
TEST_F(Workflows, EmptyPlanHasZeroStepsAndNoActivePlan) {
  model.push(test::ScriptedReply::text(kTwoSteps));
  cmd_plan(agent, "first");
  model.push(test::ScriptedReply::text("[]"));
  out.clear();
  cmd_plan(agent, "nothing to do");
  EXPECT_TRUE(agent._plan_steps.empty());
  EXPECT_NE(out.text().find(c(bCYN, BOLD, "  ◈ Plan") + " " + c(bBLK, "— 0 steps") + "\n" +
                            c(bBLK, "  " + repeat("─", 50)) + "\n\n"),
            std::string::npos);
  out.clear();
  cmd_planstatus(agent, "");
  EXPECT_EQ(out.text(), c(bBLK, "  No active plan. Use /plan <task> to create one.") + "\n");
}

// A failed call is reported by the job and cmd_plan returns normally, while Ctrl+C comes out as an
// exception. In both cases the two steps from the first call remain and nothing follows the
// spinner line.
TEST_F(Workflows, PlanFailureOrInterruptChangesNothing) {
  model.push(test::ScriptedReply::text(kTwoSteps));
  cmd_plan(agent, "first");
  const Json old = agent._plan_steps;
  out.clear();
  model.push(test::ScriptedReply::failure("HTTP 500: boom"));
  cmd_plan(agent, "second");
  EXPECT_EQ(agent._plan_steps, old);
  EXPECT_EQ(after_spinner(spinner_end(bRED, "Planning", "error: HTTP 500: boom")), "");

  out.clear();
  model.push(test::ScriptedReply::ctrl_c());
  EXPECT_THROW(cmd_plan(agent, "third"), Interrupted);
  EXPECT_EQ(agent._plan_steps, old);
  EXPECT_EQ(after_spinner(spinner_end(bYLW, "Planning", "interrupted")), "");
}

TEST_F(Workflows, PlanStatusShowsTheBarAndEachStep) {
  std::string five = "[";
  // Appends one object per step, with a comma before each but the first; the closing bracket is
  // added when the reply is queued.
  for (int i = 1; i <= 5; ++i)
    five += (i > 1 ? ", " : "") + std::string("{\"id\": ") + std::to_string(i) +
            ", \"title\": \"Step " + std::to_string(i) + "\", \"detail\": \"d\"}";
  model.push(test::ScriptedReply::text(five + "]"));
  cmd_plan(agent, "five");
  out.clear();
  cmd_planstatus(agent, "ignored");
  // With 0 of 5 done the green part of the bar is an empty coloured string, and all 30 cells are
  // of the unfilled kind.
  std::string expected = "\n" + c(bCYN, BOLD, "  Plan Status") + "\n" +
                         c(bBLK, "  " + repeat("─", 50)) + "\n" + "  " + c(bGRN, "") +
                         c(bBLK, repeat("░", 30)) + "  0/5\n\n";
  for (int i = 1; i <= 5; ++i)
    expected += "  " + c(bBLK, "○") + "  " +
                c(bWHT, std::to_string(i) + ". Step " + std::to_string(i)) + "\n";
  EXPECT_EQ(out.text(), expected + "\n");

  // A done step (no command marks one yet) is ticked and greyed, and fills its share of the bar.
  agent._plan_steps[0]["done"] = true;
  out.clear();
  cmd_planstatus(agent, "");
  // 1 of 5 is a fifth of 30 cells: 6 filled, 24 empty.
  EXPECT_NE(out.text().find("  " + c(bGRN, repeat("█", 6)) + c(bBLK, repeat("░", 24)) + "  1/5"),
            std::string::npos);
  EXPECT_NE(out.text().find("  " + c(bGRN, BOLD, "✓") + "  " + c(bBLK, "1. Step 1") + "\n"),
            std::string::npos);
}

TEST_F(Workflows, PlanMembersAreShownWithStandInsForTheirControls) {
  model.push(test::ScriptedReply::text(
      R"([{"id": "a", "title": "Tab\there\u001b[2J\u0085x\u2028y\r", "detail": 42}])"));
  cmd_plan(agent, "odd");
  EXPECT_NE(out.text().find(c(bWHT, BOLD, "a.") + c(bWHT, " Tab\there^[[2J<U+0085>x<U+2028>y^M")),
            std::string::npos)
      << out.text();
  EXPECT_NE(out.text().find(c(bBLK, "      42")), std::string::npos);
}

// ---- /remember and /memory ----

TEST_F(Workflows, RememberSendsTheLastFortyMessagesEachCut) {
  // 60 long messages here and 2 short ones below make 62, so the last forty start at index 22.
  for (int i = 0; i < 60; ++i) {
    std::string content = std::to_string(i) + ":" + std::string(500, 'x');
    agent.messages.push_back(msg(i % 2 ? "assistant" : "user", content));
  }
  agent.messages.push_back(msg("assistant", nullptr));
  agent.messages.push_back(msg("tool", "line one\nline two"));
  model.push(test::ScriptedReply::text("- notes"));
  cmd_remember(agent, "");
  ASSERT_EQ(model.requests.size(), 1u);
  EXPECT_FALSE(model.requests[0].tools_offered);
  std::string transcript;
  // Messages 22 to 59 are 38 entries, and the two short ones complete the 40. The cut at 400
  // counts the leading "22:" as well, leaving 397 of the x's.
  for (int i = 22; i < 60; ++i) {
    std::string content = std::to_string(i) + ":" + std::string(500, 'x');
    transcript += std::string(i % 2 ? "assistant" : "user") + ": " + content.substr(0, 400) + "\n";
  }
  // Null content leaves the role with nothing after it, yet the entry is kept; a line feed inside
  // content passes through unchanged.
  transcript += "assistant: \ntool: line one\nline two";
  EXPECT_EQ(model.requests[0].messages,
            Json::array(
                {msg("system", kRememberSystem), msg("user", kRememberAsk + "\n\n" + transcript)}));
  EXPECT_EQ(agent.messages.size(), 62u);
  EXPECT_EQ(agent.total_turns, 0);
}

TEST_F(Workflows, RememberCreatesTheFileSavesAndShowsIt) {
  agent.messages = Json::array({msg("user", "make it"), msg("assistant", "made")});
  // The indent of the first bullet survives, because the date line stands before it when the whole
  // entry is stripped; the final line feed does not.
  model.push(test::ScriptedReply::text("  - uses CMake\n- tests in tests/\n"));
  cmd_remember(agent, "");
  const std::string notes = "[Updated " + today() + "]\n  - uses CMake\n- tests in tests/";
  EXPECT_EQ(agent.memory.notes, notes);
  EXPECT_EQ(test::read_text(memory_path()), notes);
  // display prints the notes line by line, each after its own coloured margin, with a heading
  // above and a blank line below.
  EXPECT_EQ(after_spinner(spinner_end(bGRN, "Distilling memory", "saved to .velkor_memory")),
            "\n" + c(bCYN, BOLD, "  Project Memory") + "\n" + c(bBLK, "  " + repeat("─", 50)) +
                "\n" + c(bBLK, "  ") + "[Updated " + today() + "]\n" + c(bBLK, "  ") +
                "  - uses CMake\n" + c(bBLK, "  ") + "- tests in tests/\n\n");
  // The next turn's system prompt carries the new notes.
  model.push(test::ScriptedReply::text(kLong));
  agent.chat("next");
  EXPECT_NE(model.requests.back().messages[0]["content"].get<std::string>().find(
                "## Project Memory\n" + notes + "\n"),
            std::string::npos);
}

TEST_F(Workflows, RememberPutsTheNewEntryOnTopOfTheFileAsItIsNow) {
  // Written before the agent is built, so that it starts with these notes in memory; the later
  // edit reaches only the file.
  test::write_text(memory_path(), "old note\n");
  test::ScriptedAgent f{project.path()};
  f.agent.messages = Json::array({msg("user", "hi")});
  // Edited by hand after start-up: the edit is kept below the new entry.
  test::write_text(memory_path(), "old note\nhand edit\n");
  f.client->push(test::ScriptedReply::text("- first"));
  cmd_remember(f.agent, "");
  f.client->push(test::ScriptedReply::text("- second"));
  cmd_remember(f.agent, "");
  // Newest entry first: the second call reads back the file that the first one saved and puts its
  // own entry above. The line feed after "hand edit" is stripped on the first save.
  const std::string expected = "[Updated " + today() + "]\n- second\n\n[Updated " + today() +
                               "]\n- first\n\nold note\nhand edit";
  EXPECT_EQ(test::read_text(memory_path()), expected);
  EXPECT_EQ(f.agent.memory.notes, expected);
}

TEST_F(Workflows, RememberFailuresLeaveNotesAndFileAsTheyWere) {
  // Loading keeps the final line feed, so untouched notes read "kept\n"; notes that had gone
  // through a save would have lost it.
  test::write_text(memory_path(), "kept\n");
  struct Case {
    test::ScriptedReply reply;
    std::string status;
  };
  // Blank text, empty text and a tool call without text all end as an empty summary.
  std::vector<Case> cases = {
      {test::ScriptedReply::failure("HTTP 500: boom"), "error: HTTP 500: boom"},
      {test::ScriptedReply::text(" \n\t "), "error: empty summary"},
      {test::ScriptedReply::text(""), "error: empty summary"},
      {test::ScriptedReply::tool("read_file", Json{{"path", "x"}}), "error: empty summary"},
  };
  // The reply is moved out of its case, which is why the loop takes the cases by non-const
  // reference.
  for (auto& k : cases) {
    SCOPED_TRACE(k.status);
    test::ScriptedAgent f{project.path()};
    f.agent.messages = Json::array({msg("user", "hi")});
    out.clear();
    f.client->push(std::move(k.reply));
    cmd_remember(f.agent, "");
    // An empty remainder shows that the notes were not displayed after the failure.
    EXPECT_EQ(after_spinner(spinner_end(bRED, "Distilling memory", k.status)), "");
    EXPECT_EQ(f.agent.memory.notes, "kept\n");
    EXPECT_EQ(test::read_text(memory_path()), "kept\n");
  }
  test::ScriptedAgent f{project.path()};
  f.agent.messages = Json::array({msg("user", "hi")});
  out.clear();
  f.client->push(test::ScriptedReply::ctrl_c());
  EXPECT_THROW(cmd_remember(f.agent, ""), Interrupted);
  EXPECT_EQ(after_spinner(spinner_end(bYLW, "Distilling memory", "interrupted")), "");
  EXPECT_EQ(f.agent.memory.notes, "kept\n");
  EXPECT_EQ(test::read_text(memory_path()), "kept\n");
}

TEST_F(Workflows, RememberThatCannotReadOrSaveTheFileChangesNothing) {
  // The memory path is a directory: it cannot be read, so nothing may be written over it.
  {
    test::TempDir dir;
    std::filesystem::create_directory(dir / ".velkor_memory");
    test::ScriptedAgent f{dir.path()};
    f.agent.messages = Json::array({msg("user", "hi")});
    f.client->push(test::ScriptedReply::text("- fact"));
    out.clear();
    cmd_remember(f.agent, "");
    // The path is joined before the quoting around it, as / binds tighter than +.
    EXPECT_NE(out.text().find(spinner_end(
                  bRED, "Distilling memory",
                  "error: [Errno 21] Is a directory: '" + dir / ".velkor_memory" + "'")),
              std::string::npos)
        << out.text();
    EXPECT_EQ(f.agent.memory.notes, "");
  }
  // The directory is gone: the save fails and the notes stay out of later prompts.
  {
    test::TempDir dir;
    std::string gone = dir / "gone";
    std::filesystem::create_directory(gone);
    test::write_text(gone + "/.velkor_memory", "before");
    test::ScriptedAgent f{gone};
    // The agent has loaded "before" while the directory existed; removing the directory now leaves
    // the memory path with nowhere to be written.
    std::filesystem::remove_all(gone);
    f.agent.messages = Json::array({msg("user", "hi")});
    f.client->push(test::ScriptedReply::text("- fact"));
    out.clear();
    cmd_remember(f.agent, "");
    EXPECT_NE(out.text().find(spinner_end(
                  bRED, "Distilling memory",
                  "error: [Errno 2] No such file or directory: '" + gone + "/.velkor_memory'")),
              std::string::npos)
        << out.text();
    EXPECT_EQ(f.agent.memory.notes, "before");
    // The heading of the notes must be missing, since cmd_remember displays them after a
    // successful save alone.
    EXPECT_EQ(out.text().find("Project Memory"), std::string::npos);
  }
}

// Both handlers return before any job starts, so no request is made and no memory file appears.
TEST_F(Workflows, RememberAndCompactOnAnEmptyConversationSayNothingToDo) {
  cmd_remember(agent, "");
  EXPECT_EQ(out.text(), c(bBLK, "  Nothing to remember.") + "\n");
  out.clear();
  cmd_compact(agent, "");
  EXPECT_EQ(out.text(), c(bBLK, "  Nothing to compact.") + "\n");
  EXPECT_TRUE(model.requests.empty());
  EXPECT_FALSE(test::exists(memory_path()));
}

TEST_F(Workflows, MemoryShowsTheNotes) {
  cmd_memory(agent, "");
  EXPECT_EQ(out.text(), c(bBLK, "  (no project memory)") + "\n");
  // Set in the agent alone, with no file written: display shows the notes held in memory, not
  // those on disk.
  agent.memory.notes = "a\nb";
  out.clear();
  cmd_memory(agent, "ignored");
  EXPECT_EQ(out.text(), "\n" + c(bCYN, BOLD, "  Project Memory") + "\n" +
                            c(bBLK, "  " + repeat("─", 50)) + "\n" + c(bBLK, "  ") + "a\n" +
                            c(bBLK, "  ") + "b\n\n");
}

// ---- /compact ----

TEST_F(Workflows, CompactReplacesTheConversationWithASummaryAndTheLastRequest) {
  agent.messages = Json::array({msg("user", std::string(600, 'u')), msg("assistant", nullptr),
                                msg("tool", "é" + std::string(600, 't'))});
  const std::string summary = std::string(96, 's') + "\x1b[2J";
  model.push(test::ScriptedReply::text(summary));
  cmd_compact(agent, "");
  ASSERT_EQ(model.requests.size(), 1u);
  EXPECT_FALSE(model.requests[0].tools_offered);
  const std::string ask =
      "Summarise this coding session. Preserve:\n1. Files created/modified (exact paths)\n"
      "2. Key decisions and architectural choices\n3. Bugs found and fixes applied\n"
      "4. Current state and what's left to do\n5. Any important commands or config discovered\n"
      "\nMax 400 words. Be precise, not fluffy.\n\n";
  EXPECT_EQ(model.requests[0].messages,
            Json::array({msg("system", kCompactSystem),
                         msg("user", ask + "user: " + std::string(500, 'u') + "\nassistant: \n" +
                                         "tool: é" + std::string(499, 't'))}));
  // The last request stays word for word after the summary.
  EXPECT_EQ(agent.messages, Json::array({msg("system", "[Session Summary]\n" + summary),
                                         msg("user", std::string(600, 'u'))}));
  EXPECT_EQ(after_spinner(spinner_end(bGRN, "Compacting", "compacted — 118 chars retained")),
            "\n" + render_markdown(std::string(96, 's') + "^[[2J") + "\n\n");
  EXPECT_EQ(agent.total_turns, 0);

  // Every later request carries the system prompt and the summary.
  model.push(test::ScriptedReply::text(kLong));
  agent.chat("go on");
  const Json& sent = model.requests.back().messages;
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0]["role"], "system");
  EXPECT_EQ(sent[1], msg("system", "[Session Summary]\n" + summary));
  EXPECT_EQ(sent[3], msg("user", "go on"));
}

TEST_F(Workflows, CompactFailuresKeepTheConversation) {
  const Json conversation = Json::array({msg("user", "hi"), msg("assistant", "hello")});
  struct Case {
    test::ScriptedReply reply;
    std::string status;
  };
  std::vector<Case> cases = {
      {test::ScriptedReply::failure("HTTP 500: boom"), "error: HTTP 500: boom"},
      {test::ScriptedReply::text("\n \n"), "error: empty summary"},
      {test::ScriptedReply::tool("list_dir", Json::object()), "error: empty summary"},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.status);
    // Set anew for each case, so that one case that lost the conversation does not make the next
    // ones fail too.
    agent.messages = conversation;
    out.clear();
    model.push(std::move(k.reply));
    cmd_compact(agent, "");
    // Nothing follows the spinner line, as the summary is rendered on success alone.
    EXPECT_EQ(after_spinner(spinner_end(bRED, "Compacting", k.status)), "");
    EXPECT_EQ(agent.messages, conversation);
  }
  out.clear();
  model.push(test::ScriptedReply::ctrl_c());
  // The interrupt leaves cmd_compact as an exception, and the callback that would have replaced
  // the messages has not done so.
  EXPECT_THROW(cmd_compact(agent, ""), Interrupted);
  EXPECT_EQ(after_spinner(spinner_end(bYLW, "Compacting", "interrupted")), "");
  EXPECT_EQ(agent.messages, conversation);
}

TEST_F(Workflows, PreCompactHookCanStopCompactingByHand) {
  const Json conversation = Json::array({msg("user", "hi"), msg("assistant", "hello")});
  agent.messages = conversation;
  agent.hooks = std::make_shared<Hooks>(std::vector<HookCommand>{test::hook_entry(
      HookEvent::pre_compact,
      test::hook_script(project.path(), "keep.sh", "cat > in.json; echo 'keep it all' >&2; exit 2"),
      "manual")});
  cmd_compact(agent, "");
  EXPECT_TRUE(model.requests.empty());
  EXPECT_EQ(agent.messages, conversation);
  EXPECT_NE(strip_ansi(out.text())
                .find("⚠  The conversation was not compacted: hook ./keep.sh: keep it all"),
            std::string::npos)
      << out.text();
  EXPECT_EQ(parse_json(test::read_text(project / "in.json"))["trigger"], "manual");
}

}  // namespace
}  // namespace velkor
