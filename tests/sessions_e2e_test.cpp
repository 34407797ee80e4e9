// Conversations named by id, through the real binary and the scripted provider: --resume with an
// id, its start or a pick from the list, --fork, the mark of a conversation open in a live
// process, and `velkor sessions`.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <regex>

#include "conversation_files.h"
#include "platform/digest.h"
#include "platform/random_id.h"
#include "pty_fixture.h"
#include "term/style.h"

namespace velkor::test {
namespace {

const std::string kFirst = "The first answer, long enough to need no nudge.";
const std::string kSecond = "The second answer, also long enough to need none.";
const std::string kThird = "The third answer, in a conversation of its own.";

class SessionIds : public PtyFixture {
 protected:
  RunResult run(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) {
    args.insert(args.begin(), project.path());
    return PtyFixture::run(std::move(args), std::move(input));
  }
  // `velkor sessions …` in the project directory.
  RunResult sessions(std::vector<std::string> args = {}) {
    args.insert(args.begin(), "sessions");
    return PtyFixture::run(std::move(args), std::nullopt);
  }
  std::unique_ptr<PtySession> start_at(std::vector<std::string> args) {
    args.insert(args.begin(), {project.path(), "--no-banner"});
    return std::make_unique<PtySession>(args, env());
  }

  std::string autosave_dir() const { return home / ".velkor_sessions/.autosave"; }
  // The project's conversations as the binary keeps them ("<key>-<id>.json"), derived here.
  std::map<std::string, Json> conversations() const {
    std::map<std::string, Json> out;
    if (!exists(autosave_dir())) return out;
    const std::string key = hex_digest_bytes("sha256", project.path()).substr(0, 16);
    const std::regex form(key + "-([0-9a-f-]{36})\\.json");
    std::smatch m;
    for (const auto& e : std::filesystem::directory_iterator(autosave_dir())) {
      const std::string name = e.path().filename().string();
      if (std::regex_match(name, m, form)) out[m[1].str()] = autosave_contents(e.path());
    }
    return out;
  }
  // A one-shot task in a new conversation; its id.
  std::string new_conversation(const std::string& task, const std::string& answer) {
    auto before = conversations();
    provider.push(FakeResponse::text({answer}));
    RunResult r = run({"-p", task});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const auto& [id, file] : conversations())
      if (!before.count(id)) return id;
    ADD_FAILURE() << "no new conversation for " << task;
    return "";
  }
  static Json first_line(const std::string& out) {
    return parse_json(out.substr(0, out.find('\n')));
  }
  static Json last_line(const std::string& out) {
    std::string trimmed = out.substr(0, out.size() - 1);
    return parse_json(trimmed.substr(trimmed.rfind('\n') + 1));
  }
  std::vector<std::string> contents(std::size_t request) const {
    std::vector<std::string> out;
    for (const auto& m : messages(request)) out.push_back(m.value("content", ""));
    return out;
  }
};

TEST_F(SessionIds, ResumeByTheStartOfAnIdGoesOnAndAForkLeavesTheOriginalAsItWas) {
  const std::string id = new_conversation("first task", kFirst);
  ASSERT_TRUE(is_uuid_text(id)) << id;
  EXPECT_EQ(conversations()[id]["id"], id);

  provider.push(FakeResponse::text({kSecond}));
  RunResult r =
      run({"--resume", id.substr(0, 8), "-p", "second task", "--output-format", "stream-json"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(first_line(r.out)["session_id"], id);
  EXPECT_EQ(last_line(r.out)["session_id"], id);
  EXPECT_NE(r.err.find("◦ Resuming the conversation " + id.substr(0, 8) + " saved "),
            std::string::npos)
      << r.err;
  EXPECT_EQ(contents(1),
            (std::vector<std::string>{contents(1)[0], "first task", kFirst, "second task"}));
  ASSERT_EQ(conversations().size(), 1u);
  EXPECT_EQ(conversations()[id]["messages"].size(), 4u);

  provider.push(FakeResponse::text({kThird}));
  r = run({"--resume", id, "--fork", "-p", "third task", "--output-format", "stream-json"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string fork = first_line(r.out)["session_id"];
  EXPECT_NE(fork, id);
  EXPECT_EQ(last_line(r.out)["session_id"], fork);
  EXPECT_EQ(contents(2).size(), 6u);
  EXPECT_EQ(contents(2)[5], "third task");
  auto all = conversations();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[id]["messages"].size(), 4u);
  EXPECT_EQ(all[fork]["messages"].size(), 6u);

  // --continue with --fork: the newest of the directory, under yet another id.
  provider.push(FakeResponse::text({kThird}));
  r = run({"-c", "--fork", "-p", "fourth task"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("◦ Forked the conversation " + fork.substr(0, 8)), std::string::npos)
      << r.out;
  EXPECT_EQ(conversations().size(), 3u);
  EXPECT_EQ(conversations()[fork]["messages"].size(), 6u);
}

TEST_F(SessionIds, ResumeWithoutAnIdListsTheDirectorysConversationsAndAsks) {
  new_conversation("alpha task", kFirst);
  const std::string beta = new_conversation("beta task", kSecond);
  age_file(autosave_dir() + "/" + hex_digest_bytes("sha256", project.path()).substr(0, 16) + "-" +
               beta + ".json",
           std::chrono::seconds{100});
  auto s = start_at({"--resume"});
  ASSERT_TRUE(s->wait_for(", Enter for a new conversation] ")) << s->output();
  const std::string shown = strip_ansi(s->output());
  EXPECT_NE(shown.find("Resume which? [1-2, Enter for a new conversation] "), std::string::npos)
      << shown;
  EXPECT_NE(shown.find("Conversations in " + project.path()), std::string::npos) << shown;
  EXPECT_LT(shown.find("alpha task"), shown.find("beta task")) << shown;
  s->line("2");
  ASSERT_TRUE(s->wait_for("◦ Resuming the conversation " + beta.substr(0, 8))) << s->output();
  ASSERT_TRUE(s->wait_for(kPrompt)) << s->output();
  provider.push(FakeResponse::text({kThird}));
  s->line("and more");
  ASSERT_TRUE(s->wait_for("tokens  (")) << s->output();
  EXPECT_EQ(contents(2)[1], "beta task");
  EXPECT_EQ(contents(2)[3], "and more");
  s->line("/exit");
  EXPECT_EQ(s->wait_exit(), 0);
  EXPECT_EQ(conversations()[beta]["messages"].size(), 4u);
}

// No terminal to answer on: the course ends at once with an error, never waiting, and nothing is
// sent.
TEST_F(SessionIds, ResumeWithoutAnIdAndWithoutATerminalIsAClearError) {
  new_conversation("a task", kFirst);
  const std::size_t before = provider.request_count();
  for (auto input : {std::optional<std::string>(), std::optional<std::string>("a piped task")}) {
    RunResult r = input ? run({"--resume"}, input) : run({"--resume", "-p", "task"});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.out.find("Error: --resume without an id asks which conversation, and there is no "
                         "terminal to ask on; give the id (velkor sessions lists them)"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Resume which?"), std::string::npos) << r.out;
  }
  EXPECT_EQ(provider.request_count(), before);
}

TEST_F(SessionIds, AConversationOpenInALiveProcessIsMarkedAndResumingItAsksFirst) {
  const std::string id = new_conversation("shared task", kFirst);
  auto a = start_at({"--resume", id});
  ASSERT_TRUE(a->wait_for(kPrompt)) << a->output();
  const std::string mark = home / (".velkor_sessions/.locks/" + id + ".lock");
  ASSERT_TRUE(exists(mark));

  RunResult listed = sessions({"--json"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  Json list = parse_json(listed.out);
  ASSERT_EQ(list["conversations"].size(), 1u) << listed.out;
  EXPECT_EQ(list["conversations"][0]["open_pid"], a->pid());
  EXPECT_NE(sessions().out.find("● open in pid " + std::to_string(a->pid())), std::string::npos);

  const std::size_t before = provider.request_count();
  RunResult r = run({"--resume", id.substr(0, 8), "-p", "x"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("Error: the conversation " + id.substr(0, 8) +
                       " is open in another process (pid " + std::to_string(a->pid()) + ")"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(provider.request_count(), before);

  auto b = start_at({"--resume", id});
  ASSERT_TRUE(b->wait_for("Resume it here as well? [")) << b->output();
  const std::string asked = strip_ansi(b->output());
  EXPECT_NE(asked.find("⚠  The conversation " + id.substr(0, 8) +
                       " is open in another process (pid " + std::to_string(a->pid()) + ")."),
            std::string::npos)
      << asked;
  EXPECT_NE(asked.find("  Resume it here as well? [y/N] "), std::string::npos) << asked;
  b->line("n");
  EXPECT_EQ(b->wait_exit(), 1);
  EXPECT_NE(b->output().find("Not resumed; --fork starts a copy of it."), std::string::npos);

  // Killed, the process leaves its mark behind; the mark counts for nothing.
  ::kill(a->pid(), SIGKILL);
  EXPECT_EQ(a->wait_exit(), 128 + SIGKILL);
  EXPECT_TRUE(exists(mark));
  EXPECT_EQ(parse_json(sessions({"--json"}).out)["conversations"][0]["open_pid"], nullptr);
  provider.push(FakeResponse::text({kSecond}));
  r = run({"--resume", id, "-p", "after the kill"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("Resume it here as well?"), std::string::npos);
  EXPECT_EQ(contents(before)[1], "shared task");
  // A process that ends takes its mark away.
  EXPECT_FALSE(exists(mark));
}

TEST_F(SessionIds, AnIdStartThatMatchesTwoConversationsAsksForMore) {
  {
    ScopedEnv in_home("HOME", home.path());
    put_autosave(project.path(), kIdA, user_and_reply("one of two"));
    put_saved("other", kIdB, "/elsewhere", user_and_reply("two of two"));
  }
  RunResult r = run({"--resume", "1b4e", "-p", "x"});
  r.out = strip_ansi(r.out);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("Error: '1b4e' is the start of 2 conversations' ids; give more of the id"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("one of two"), std::string::npos);
  EXPECT_NE(r.out.find("[other] two of two"), std::string::npos) << r.out;

  // For scripts the failure is the report, the one line of standard output.
  r = run({"--resume", "ffff", "-p", "x", "--output-format", "json"});
  EXPECT_EQ(r.status, 1) << r.err;
  Json report = parse_json(r.out);
  EXPECT_EQ(report["outcome"], "failed");
  EXPECT_NE(report["error"].get<std::string>().find("no conversation has an id that starts with"),
            std::string::npos);
  EXPECT_EQ(provider.request_count(), 0u);

  provider.push(FakeResponse::text({kFirst}));
  r = run({"--resume", "1b4e9", "-p", "go on"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(contents(0)[1], "two of two");
}

TEST_F(SessionIds, SessionsListsTheDirectoryWithADamagedAutosaveShownAsSuch) {
  const std::string id = new_conversation("a task \x1b]0;title\x07 to list", kFirst);
  const std::string damaged = autosave_dir() + "/" +
                              hex_digest_bytes("sha256", project.path()).substr(0, 16) + "-" +
                              kIdC + ".json";
  write_text(damaged, "{\"messages\": [");
  RunResult r = sessions();
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string plain = strip_ansi(r.out);
  EXPECT_NE(plain.find("Conversations in " + project.path()), std::string::npos) << plain;
  EXPECT_NE(plain.find(id.substr(0, 8) + "     2 msgs  a task ^[]0;title^G to list"),
            std::string::npos)
      << plain;
  EXPECT_NE(plain.find("damaged   " + std::filesystem::path(damaged).filename().string() + " is"),
            std::string::npos)
      << plain;

  r = sessions({"--json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
  Json j = parse_json(r.out);
  EXPECT_EQ(j["workdir"], project.path());
  ASSERT_EQ(j["conversations"].size(), 2u);
  EXPECT_EQ(j["conversations"][0]["damaged"], true);
  EXPECT_EQ(j["conversations"][1]["id"], id);
  EXPECT_EQ(j["conversations"][1]["messages"], 2);
  EXPECT_EQ(j["conversations"][1]["first_task"], "a task \x1b]0;title\x07 to list");
  EXPECT_EQ(read_text(damaged), "{\"messages\": [");

  RunResult elsewhere = sessions({"--json", home.path()});
  EXPECT_EQ(parse_json(elsewhere.out)["conversations"], Json::array());
  EXPECT_EQ(sessions({"nowhere"}).status, 1);
  RunResult bad = sessions({"--all"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("usage: velkor sessions"), std::string::npos);
}

}  // namespace
}  // namespace velkor::test
