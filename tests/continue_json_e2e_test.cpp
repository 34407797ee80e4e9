// Sessions that survive the process (autosave and --continue) and the JSON result of the one-shot
// and piped courses, through the real binary and the scripted provider.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "agent/autosave.h"
#include "agent/conversation.h"
#include "platform/digest.h"
#include "pty_fixture.h"

namespace velkor::test {
namespace {

class ContinueJson : public PtyFixture {
 protected:
  std::unique_ptr<PtySession> start(std::vector<std::string> extra) {
    extra.insert(extra.begin(), "--no-banner");
    return PtyFixture::start(extra);
  }

  RunResult run(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) {
    args.insert(args.begin(), project.path());
    return PtyFixture::run(std::move(args), std::move(input));
  }

  std::string autosave_dir() const { return home / ".velkor_sessions/.autosave"; }
  std::string key() const { return hex_digest_bytes("sha256", project.path()).substr(0, 16); }
  // Where the binary keeps this project's conversations ("<key>-<id>.json"), derived here
  // independently.
  std::vector<std::string> autosave_files() const {
    std::vector<std::string> files;
    if (!exists(autosave_dir())) return files;
    const std::regex form(
        key() + "-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.json");
    for (const auto& e : std::filesystem::directory_iterator(autosave_dir()))
      if (std::regex_match(e.path().filename().string(), form)) files.push_back(e.path());
    return files;
  }
  // The one conversation of the project; empty when there is none or more than one.
  std::string autosave_file() const {
    auto files = autosave_files();
    return files.size() == 1 ? files[0] : "";
  }

  // The messages of the autosave journal as its records say: a header line, then one line per
  // message, each write ended by a line that counts the messages so far.
  Json autosaved_messages() const {
    std::istringstream lines(read_text(autosave_file()));
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(parse_json(line)["journal"], 1) << line;
    Json messages = Json::array();
    std::size_t committed = 0;
    while (std::getline(lines, line)) {
      Json record = parse_json(line);
      if (record.contains("role")) {
        messages.push_back(record);
      } else {
        EXPECT_EQ(record["committed"], messages.size()) << line;
        committed = messages.size();
      }
    }
    messages.erase(messages.begin() + static_cast<std::ptrdiff_t>(committed), messages.end());
    return messages;
  }
};

const std::string kFirst = "The first answer, long enough to need no nudge.";
const std::string kSecond = "The second answer, also long enough to need none.";
const std::string kThird = "The third answer, after the restart of the process.";

TEST_F(ContinueJson, AKilledSessionContinuesWithEveryEarlierMessage) {
  provider.push(FakeResponse::text({kFirst}));
  provider.push(FakeResponse::tool_call("list_files", Json::object(), "call_1"));
  provider.push(FakeResponse::text({kSecond}));
  {
    auto s = start({});
    s->line("first task");
    ASSERT_TRUE(s->wait_for("tokens  (")) << s->output();
    ASSERT_TRUE(s->wait_for(kPrompt, 20, s->output().find("tokens  ("))) << s->output();
    std::size_t before = s->mark();
    s->line("second task");
    ASSERT_TRUE(s->wait_for("tokens  (", 20, before)) << s->output();
    ASSERT_TRUE(s->wait_for(kPrompt, 20, s->output().find("tokens  (", before)));
    ::kill(s->pid(), SIGKILL);
    EXPECT_EQ(s->wait_exit(), 128 + SIGKILL);
  }
  ASSERT_TRUE(exists(autosave_file()));

  provider.push(FakeResponse::text({kThird}));
  auto s = start({"--continue"});
  EXPECT_NE(s->output().find("◦ Continuing the conversation saved "), std::string::npos);
  EXPECT_NE(s->output().find(" (6 messages)"), std::string::npos) << s->output();
  s->line("third task");
  ASSERT_TRUE(s->wait_for("tokens  (")) << s->output();
  ASSERT_EQ(provider.request_count(), 4u);
  Json sent = messages(3);
  ASSERT_EQ(sent.size(), 8u) << sent.dump();
  EXPECT_EQ(sent[0]["role"], "system");
  EXPECT_EQ(sent[1]["content"], "first task");
  EXPECT_EQ(sent[2]["content"], kFirst);
  EXPECT_EQ(sent[3]["content"], "second task");
  EXPECT_EQ(sent[4]["tool_calls"][0]["function"]["name"], "list_files");
  EXPECT_EQ(sent[5]["tool_call_id"], "call_1");
  EXPECT_EQ(sent[6]["content"], kSecond);
  EXPECT_EQ(sent[7]["content"], "third task");
  s->line("/exit");
  EXPECT_EQ(s->wait_exit(), 0);
  // The new turn wrote the whole conversation.
  EXPECT_EQ(autosaved_messages().size(), 8u);
}

// A session of a thousand turns, autosaved turn by turn as the program does (appends, and whole
// writes as the journal doubles), comes back exactly: the next request carries every message as
// it was, and then the new task. An edit in the binary (/undo) writes it whole again, and what
// --resume then brings back is again exactly the conversation.
TEST_F(ContinueJson, AThousandTurnConversationContinuesExactly) {
  ScopedEnv writing_home("HOME", home.path());
  const std::string id = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
  const std::string path = autosave_path(project.path(), id);
  Conversation conversation;
  AutosaveJournal journal;
  for (int i = 0; i < 1000; ++i) {
    const std::string n = std::to_string(i);
    conversation.push_back(Json{{"role", "user"}, {"content", "task " + n + " \u00e9\n\"q\""}});
    Json call{{"id", "call_" + n},
              {"type", "function"},
              {"function", {{"name", "read_file"}, {"arguments", "{\"path\": \"f" + n + "\"}"}}}};
    conversation.push_back(
        Json{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", Json::array({call})}});
    conversation.push_back(Json{
        {"role", "tool"}, {"tool_call_id", "call_" + n}, {"content", std::string(300, 'x') + n}});
    conversation.push_back(Json{{"role", "assistant"}, {"content", "answer " + n + " \U0001F600"}});
    journal.write(path, project.path(), id, conversation);
  }
  // What a request carried of the conversation: all but the system prompt and the new task.
  const auto carried = [](Json sent) {
    sent.erase(sent.begin());
    sent.erase(sent.end() - 1);
    return sent;
  };

  provider.push(FakeResponse::text({kFirst}));
  RunResult r = run({"-c", "-p", "next task"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(" (4000 messages)"), std::string::npos) << r.out;
  Json sent = messages(0);
  ASSERT_EQ(sent.size(), 4002u);
  EXPECT_EQ(sent[0]["role"], "system");
  EXPECT_EQ(sent[4001]["content"], "next task");
  EXPECT_TRUE(carried(sent) == conversation.json()) << "the conversation came back changed";

  // /undo takes the new exchange back: the file is written whole, as one write.
  {
    auto s = start({"-c"});
    ASSERT_TRUE(s->wait_for(" (4002 messages)")) << s->output();
    ASSERT_TRUE(s->wait_for(kPrompt)) << s->output();
    s->line("/undo");
    ASSERT_TRUE(s->wait_for("Undid last exchange (2 message(s) removed)")) << s->output();
    s->line("/exit");
    EXPECT_EQ(s->wait_exit(), 0);
  }
  AutosaveRead read = read_autosave(path);
  ASSERT_EQ(read.state, AutosaveRead::State::loaded) << read.error;
  EXPECT_EQ(read.id, id);
  EXPECT_TRUE(read.messages == conversation.json()) << "the rewrite changed the conversation";
  EXPECT_EQ(count_lines_starting(read_text(path), "{\"committed\": "), 1u);

  provider.push(FakeResponse::text({kSecond}));
  r = run({"--resume", id.substr(0, 8), "-p", "again"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  sent = messages(1);
  ASSERT_EQ(sent.size(), 4002u);
  EXPECT_EQ(sent[4001]["content"], "again");
  EXPECT_TRUE(carried(sent) == conversation.json()) << "the conversation came back changed";
}

// A cleared conversation stays cleared: --continue after /clear (and a kill) starts empty.
TEST_F(ContinueJson, ClearThenContinueStartsEmpty) {
  provider.push(FakeResponse::text({kFirst}));
  {
    auto s = start({});
    s->line("my token is hunter2");
    ASSERT_TRUE(s->wait_for("tokens  (")) << s->output();
    const std::size_t mark = s->mark();
    s->line("/clear");
    ASSERT_TRUE(s->wait_for("Cleared.", 20, mark)) << s->output();
    ASSERT_TRUE(s->wait_for(kPrompt, 20, s->output().find("Cleared.", mark))) << s->output();
    ::kill(s->pid(), SIGKILL);
    EXPECT_EQ(s->wait_exit(), 128 + SIGKILL);
  }
  ASSERT_NE(autosave_file(), "");
  EXPECT_EQ(read_text(autosave_file()).find("hunter2"), std::string::npos);
  provider.push(FakeResponse::text({kSecond}));
  RunResult r = run({"-c", "-p", "next task"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(" (0 messages)"), std::string::npos) << r.out;
  Json sent = messages(1);
  ASSERT_EQ(sent.size(), 2u) << sent.dump();
  EXPECT_EQ(sent[1]["content"], "next task");
}

TEST_F(ContinueJson, ContinueWithoutAnAutosaveOrWithABrokenOneStartsEmpty) {
  struct Case {
    std::optional<std::string> file;
    const char* line;
  } cases[] = {
      {std::nullopt, "No autosaved conversation for this directory; starting a new one."},
      {"{\"messages\": [", "⚠  The autosaved conversation cannot be used ("},
      {"{\"messages\": [{\"role\": 7}]}", "does not hold a list of chat messages"},
  };
  std::size_t request = 0;
  for (const auto& tc : cases) {
    // A file of the earlier form, one per directory without an id, is still what -c looks at.
    if (tc.file) write_text(autosave_dir() + "/" + key() + ".json", *tc.file);
    provider.push(FakeResponse::text({kFirst}));
    RunResult r = run({"-c", "-p", "task"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(tc.line), std::string::npos) << r.out;
    Json sent = messages(request++);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1]["content"], "task");
    // What could not be read is kept aside, named in the warning, and this run's conversation went
    // to a file of its own.
    std::vector<std::string> aside;
    for (const auto& e : std::filesystem::directory_iterator(autosave_dir()))
      if (e.path().string().find(".unreadable-") != std::string::npos)
        aside.push_back(e.path().string());
    if (tc.file) {
      ASSERT_EQ(aside.size(), 1u);
      EXPECT_EQ(read_text(aside[0]), *tc.file);
      EXPECT_NE(r.out.find("it is kept as " + aside[0]), std::string::npos) << r.out;
    } else {
      EXPECT_TRUE(aside.empty());
    }
    ASSERT_NE(autosave_file(), "");
    EXPECT_EQ(autosaved_messages().size(), 2u);
    std::filesystem::remove_all(autosave_dir());
  }
}

TEST_F(ContinueJson, JsonResultHoldsTheReplyAndTheToolCalls) {
  write_text(project / "a.txt", "alpha\n");
  provider.push(FakeResponse::text({"Let me read the file."}));  // short: nudged once
  provider.push(FakeResponse::tool_call("read_file", Json{{"path", "a.txt"}}, "call_1"));
  provider.push(FakeResponse::tool_call("read_file", Json{{"path", "missing.txt"}}, "call_2"));
  provider.push(FakeResponse::text({"The file holds alpha; ", "the other one is missing."}));
  RunResult r = run({"-p", "read it", "--output-format", "json"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Standard output is the one object and its line feed.
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
  Json j = parse_json(r.out);
  EXPECT_EQ(j["reply"], "The file holds alpha; the other one is missing.");
  EXPECT_EQ(j["is_error"], false);
  EXPECT_EQ(j["error"], nullptr);
  EXPECT_EQ(j["outcome"], "answered");
  ASSERT_EQ(j["tool_calls"].size(), 2u) << r.out;
  EXPECT_EQ(j["tool_calls"][0],
            Json({{"name", "read_file"}, {"arguments", {{"path", "a.txt"}}}, {"ok", true}}));
  EXPECT_EQ(j["tool_calls"][1]["ok"], false);
  EXPECT_EQ(j["rounds"], 4);
  EXPECT_GT(j["input_tokens"].get<long>(), 0);
  EXPECT_GT(j["output_tokens"].get<long>(), 0);
  EXPECT_GE(j["duration_ms"].get<long>(), 0);
  // The presentation is gone; the diagnostics are on standard error, unstyled in a pipe.
  EXPECT_NE(r.err.find("Response too short"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("\x1b["), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Velkor"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("alpha"), std::string::npos) << r.err;
}

TEST_F(ContinueJson, JsonResultOfAFailedTaskExitsOne) {
  provider.push(FakeResponse::tool_call("list_files", Json::object(), "call_1"));
  provider.push(FakeResponse::error(500, R"({"error": "upstream broke"})"));
  RunResult r = run({"-p", "task", "--output-format=json"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  Json j = parse_json(r.out);
  EXPECT_EQ(j["is_error"], true);
  EXPECT_EQ(j["outcome"], "failed");
  EXPECT_NE(j["error"].get<std::string>().find("HTTP 500"), std::string::npos) << r.out;
  EXPECT_EQ(j["reply"], "");
  ASSERT_EQ(j["tool_calls"].size(), 1u);
  EXPECT_EQ(j["tool_calls"][0]["name"], "list_files");
  EXPECT_EQ(j["rounds"], 2);
  EXPECT_NE(r.err.find("Error: HTTP 500"), std::string::npos) << r.err;
}

TEST_F(ContinueJson, JsonResultOfThePipedCourse) {
  provider.push(FakeResponse::text({kFirst}));
  RunResult r = run({"--output-format", "json"}, "a piped task");
  EXPECT_EQ(r.status, 0) << r.err;
  Json j = parse_json(r.out);
  EXPECT_EQ(j["reply"], kFirst);
  EXPECT_EQ(j["tool_calls"], Json::array());
  EXPECT_EQ(messages(0)[1]["content"], "a piped task");

  RunResult empty = run({"--output-format", "json"}, "  \n");
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(parse_json(empty.out)["outcome"], "no_task");
  EXPECT_EQ(provider.request_count(), 1u);
}

TEST_F(ContinueJson, JsonResultAfterCtrlCExits130) {
  provider.push(FakeResponse::text({"never"}, "stop", 30));
  PtySession s({project.path(), "-p", "task", "--output-format", "json"}, env());
  ASSERT_TRUE(provider.wait_for_requests(1, 20));
  s.ctrl_c();
  EXPECT_EQ(s.wait_exit(), 130) << s.output();
  // Standard error shares the terminal here; the report is the last line.
  const std::string& out = s.output();
  auto start = out.rfind("{\"reply\"");
  ASSERT_NE(start, std::string::npos) << out;
  Json j = parse_json(out.substr(start));
  EXPECT_EQ(j["outcome"], "interrupted");
  EXPECT_EQ(j["is_error"], true);
  EXPECT_EQ(j["error"], "Interrupted");
  EXPECT_EQ(j["rounds"], 1);
}

// A task denies a call that needs approval without a question (the never mode), and the report
// stays the one object on standard output, listing the denial.
TEST_F(ContinueJson, JsonRunDeniesADestructiveCallWithoutAQuestion) {
  write_text(project / "keep.txt", "x");
  provider.push(FakeResponse::tool_call("delete_path", Json{{"path", "keep.txt"}}, "call_d"));
  provider.push(FakeResponse::text({"The file was kept: the deletion was denied."}));
  RunResult r = run({"-p", "delete keep.txt", "--output-format", "json"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
  Json j = parse_json(r.out);
  ASSERT_EQ(j["tool_calls"].size(), 1u) << r.out;
  EXPECT_EQ(j["tool_calls"][0],
            Json({{"name", "delete_path"}, {"arguments", {{"path", "keep.txt"}}}, {"ok", false}}));
  EXPECT_EQ(j["denials"], Json::array({Json{{"name", "delete_path"},
                                            {"arguments", {{"path", "keep.txt"}}},
                                            {"rule", "needs approval"}}}));
  EXPECT_TRUE(exists(project / "keep.txt"));
  EXPECT_EQ(messages(1).back()["content"], "denied by policy: needs approval");
  EXPECT_EQ(r.err.find("Confirm?"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("✗ needs approval"), std::string::npos) << r.err;
}

// Asked for questions, a run that no terminal can answer declines at once.
TEST_F(ContinueJson, JsonRunInAskModeWithoutATerminalDeclinesAtOnce) {
  write_text(project / "keep.txt", "x");
  provider.push(FakeResponse::tool_call("delete_path", Json{{"path", "keep.txt"}}, "call_d"));
  provider.push(FakeResponse::text({"The file was kept: the deletion was declined."}));
  RunResult r = run({"-p", "delete keep.txt", "--output-format", "json", "--approval", "ask"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(exists(project / "keep.txt"));
  EXPECT_EQ(messages(1).back()["content"], "User declined.");
  EXPECT_EQ(parse_json(r.out)["denials"][0]["rule"], "user");
  EXPECT_EQ(r.err.find("Confirm?"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Skipped."), std::string::npos) << r.err;
}

// At a terminal with standard output sent to a file, the question is asked on the terminal and
// the file receives the report alone.
TEST_F(ContinueJson, JsonRunAsksOnTheTerminalWhenStandardOutputIsAFile) {
  write_text(project / "keep.txt", "x");
  provider.push(FakeResponse::tool_call("delete_path", Json{{"path", "keep.txt"}}, "call_d"));
  provider.push(FakeResponse::text({"The file was kept: the deletion was declined."}));
  const std::string report = project / "report.json";
  PtySession s(
      {project.path(), "-p", "delete keep.txt", "--output-format", "json", "--approval", "ask"},
      env(), 100, "", report);
  ASSERT_TRUE(s.wait_for("Confirm? [")) << s.output();
  EXPECT_NE(s.output().find("Destructive: "), std::string::npos);
  s.line("n");
  EXPECT_EQ(s.wait_exit(), 0) << s.output();
  EXPECT_TRUE(exists(project / "keep.txt"));
  const std::string saved = read_text(report);
  EXPECT_EQ(saved.find('\n'), saved.size() - 1) << saved;
  Json j = parse_json(saved);
  EXPECT_EQ(j["outcome"], "answered");
  ASSERT_EQ(j["tool_calls"].size(), 1u);
  EXPECT_EQ(j["tool_calls"][0]["ok"], false);
  EXPECT_EQ(saved.find("Confirm"), std::string::npos);
}

// SIGTERM while the question waits ends the task, as it does anywhere else: it does not merely
// decline the call and let the model go on.
TEST_F(ContinueJson, SigtermAtTheQuestionEndsTheTask) {
  write_text(project / "keep.txt", "x");
  provider.push(FakeResponse::tool_call("delete_path", Json{{"path", "keep.txt"}}, "call_d"));
  provider.push(FakeResponse::tool_call("write_file", Json{{"path", "new.txt"}, {"content", "y"}}));
  provider.push(FakeResponse::text({"Done."}));
  const std::string report = project / "report.json";
  PtySession s(
      {project.path(), "-p", "delete keep.txt", "--output-format", "json", "--approval", "ask"},
      env(), 100, "", report);
  ASSERT_TRUE(s.wait_for("Confirm? [")) << s.output();
  ::kill(s.pid(), SIGTERM);
  EXPECT_EQ(s.wait_exit(), 143) << s.output();
  EXPECT_EQ(provider.request_count(), 1u);
  EXPECT_TRUE(exists(project / "keep.txt"));
  EXPECT_FALSE(exists(project / "new.txt"));
  Json j = parse_json(read_text(report));
  EXPECT_EQ(j["outcome"], "interrupted");
  EXPECT_EQ(j["error"], "Terminated by SIGTERM");
}

TEST_F(ContinueJson, OutputFormatMistakesAreUsageErrors) {
  RunResult bad = run({"-p", "task", "--output-format", "yaml"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_NE(bad.err.find("usage: velkor"), std::string::npos);
  EXPECT_NE(bad.err.find("invalid choice: 'yaml' (choose from 'text', 'json', 'stream-json')"),
            std::string::npos)
      << bad.err;

  // At a terminal without -p there is no task to report on.
  PtySession s({project.path(), "--output-format", "json"}, env());
  EXPECT_EQ(s.wait_exit(), 2);
  EXPECT_NE(s.output().find("json needs a task"), std::string::npos) << s.output();
  EXPECT_EQ(provider.request_count(), 0u);
}

TEST_F(ContinueJson, TextOutputStaysAsItWas) {
  provider.push(FakeResponse::text({kFirst}));
  RunResult r = run({"-p", "task", "--output-format", "text", "--no-banner"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(" ◈ Velkor "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("tokens  ("), std::string::npos);
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace velkor::test
