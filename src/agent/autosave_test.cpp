#include "agent/autosave.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>

#include "agent/agent.h"
#include "agent/session_file.h"
#include "agent/session_lock.h"
#include "platform/digest.h"
#include "platform/interrupt.h"
#include "platform/random_id.h"
#include "platform/text.h"
#include "scripted_client.h"
#include "term/style.h"
#include "test_support.h"

namespace velkor {
namespace {

using test::mode_of;
using test::ScriptedReply;

const std::string kLongEnough = "A reply that is long enough to pass without a nudge.";
const std::string kId = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";

class Autosave : public ::testing::Test {
 protected:
  test::TempDir home, project;
  test::ScopedEnv home_env{"HOME", home.path()};
  test::ScopedEnv cols_env{"COLUMNS", "100"};
};

TEST(SessionText, IsTheIndentedSessionObject) {
  const auto saved = std::chrono::system_clock::from_time_t(1700000000);
  Json call{{"id", "c1"},
            {"type", "function"},
            {"function", {{"name", "read_file"}, {"arguments", "{\"path\": \"a\\nb\"}"}}}};
  const Json lists[] = {
      Json::array(),
      Json::array(
          {test::msg("user", "h\u00e9llo \"quoted\"\nline"), test::msg("assistant", nullptr)}),
      Json::array({Json{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", {call}}},
                   Json{{"role", "tool"}, {"tool_call_id", "c1"}, {"content", ""}}}),
  };
  for (const Json& messages : lists) {
    Json session = Json::object();
    session["name"] = "work";
    session["id"] = kId;
    session["saved"] = saved_time_text(saved);
    session["workdir"] = "/srv/project";
    session["messages"] = messages;
    EXPECT_EQ(session_text("work", kId, saved, "/srv/project", messages), dump_indented(session));
  }
}

TEST_F(Autosave, FileIsNamedByTheDigestOfTheWorkingDirectoryAndTheId) {
  const std::string dir = home / ".velkor_sessions/.autosave";
  EXPECT_EQ(AUTOSAVE_DIR(), dir);
  EXPECT_EQ(autosave_key("/srv/project"), hex_digest_bytes("sha256", "/srv/project").substr(0, 16));
  EXPECT_EQ(
      autosave_path("/srv/project", kId),
      dir + "/" + hex_digest_bytes("sha256", "/srv/project").substr(0, 16) + "-" + kId + ".json");
  EXPECT_NE(autosave_path("/srv/project", kId), autosave_path("/srv/project2", kId));
  EXPECT_NE(autosave_path("/srv/project", kId), autosave_path("/srv/project", random_uuid()));
}

TEST_F(Autosave, WritesASessionThatReadsBackOwnerOnly) {
  const std::string path = autosave_path(project.path(), kId);
  const Json messages = Json::array(
      {{{"role", "user"}, {"content", "caf\xC3\xA9"}}, {{"role", "assistant"}, {"content", "ok"}}});
  write_autosave(path, project.path(), kId, messages);
  EXPECT_EQ(mode_of(AUTOSAVE_DIR()), 0700u);
  EXPECT_EQ(mode_of(path), 0600u);
  Json saved = parse_json(test::read_text(path));
  EXPECT_EQ(saved["workdir"], project.path());
  EXPECT_EQ(saved["messages"], messages);
  EXPECT_EQ(test::read_text(path).find("\xC3\xA9"), std::string::npos);  // ASCII escapes only

  AutosaveRead read = read_autosave(path);
  EXPECT_EQ(read.state, AutosaveRead::State::loaded);
  EXPECT_EQ(read.messages, messages);
  EXPECT_EQ(read.saved, saved["saved"].get<std::string>());
  EXPECT_EQ(saved["id"], kId);
  EXPECT_EQ(read.id, kId);
}

// A file of the earlier form carries no id (or one that is not a UUID, which would otherwise end
// up in file names): it reads with an id made from its path, the same at every read.
TEST_F(Autosave, AFileWithoutAnIdGetsTheSameOneAtEveryRead) {
  const std::string old = AUTOSAVE_DIR() + "/" + autosave_key(project.path()) + ".json";
  const Json messages = Json::array({{{"role", "user"}, {"content", "from before ids"}}});
  for (const Json& id :
       {Json(nullptr), Json("../../x"), Json(7), Json("1B4E28BA-2FA1-41D2-883F-0016D3CCA427")}) {
    Json session{{"name", "autosave"},
                 {"saved", "2025-01-31T23:59:59"},
                 {"workdir", project.path()},
                 {"messages", messages}};
    if (!id.is_null()) session["id"] = id;
    test::write_text(old, dump_indented(session));
    AutosaveRead first = read_autosave(old), second = read_autosave(old);
    ASSERT_EQ(first.state, AutosaveRead::State::loaded) << first.error;
    EXPECT_TRUE(is_uuid_text(first.id)) << first.id;
    EXPECT_EQ(first.id, second.id);
    EXPECT_EQ(first.id, path_session_id(old));
    EXPECT_EQ(first.messages, messages);
  }
  EXPECT_NE(path_session_id(old), path_session_id(old + "x"));
}

TEST_F(Autosave, MissingAndBrokenFilesAreToldApart) {
  EXPECT_EQ(read_autosave(home / "none.json").state, AutosaveRead::State::absent);
  struct Case {
    const char* text;
    const char* why;
  } cases[] = {
      {"{\"messages\": [", "not valid JSON"},
      {"[{\"role\": \"user\", \"content\": \"x\"}]", "is not a saved session"},
      {"{\"messages\": [{\"role\": \"robot\"}]}", "does not hold a list of chat messages"},
      {"{\"messages\": \"text\"}", "does not hold a list of chat messages"},
  };
  for (const auto& tc : cases) {
    const std::string path = home / "broken.json";
    test::write_text(path, tc.text);
    AutosaveRead read = read_autosave(path);
    EXPECT_EQ(read.state, AutosaveRead::State::unreadable) << tc.text;
    EXPECT_NE(read.error.find(tc.why), std::string::npos) << read.error;
    EXPECT_TRUE(read.messages.empty());
  }
  // A directory where the file should be cannot be read either.
  test::write_text(home / "dir.json/x", "");
  EXPECT_EQ(read_autosave(home / "dir.json").state, AutosaveRead::State::unreadable);
}

// What the program writes it reads back, whatever its size: a conversation past the 64 MB that
// the reader once refused is continued and saved again.
TEST_F(Autosave, AConversationOfSeventyMegabytesIsSavedReadAndSavedAgain) {
  const std::string path = autosave_path(project.path(), kId);
  Json messages = Json::array();
  const std::string block(1 << 20, 'x');
  for (int i = 0; i < 70; ++i)
    messages.push_back({{"role", i % 2 ? "assistant" : "user"}, {"content", block}});
  write_autosave(path, project.path(), kId, messages);
  AutosaveRead read = read_autosave(path);
  ASSERT_EQ(read.state, AutosaveRead::State::loaded) << read.error;
  ASSERT_EQ(read.messages.size(), 70u);
  EXPECT_TRUE(read.messages == messages);
  read.messages.push_back({{"role", "user"}, {"content", "one more"}});
  write_autosave(path, project.path(), kId, read.messages);
  AutosaveRead again = read_autosave(path);
  ASSERT_EQ(again.state, AutosaveRead::State::loaded) << again.error;
  EXPECT_EQ(again.messages.size(), 71u);
  EXPECT_EQ(again.messages.back()["content"], "one more");
}

// An autosave that cannot be read is renamed aside, so the next write cannot overwrite it, and the
// result says where it went.
TEST_F(Autosave, AnUnreadableAutosaveIsKeptAsideForTheUser) {
  const std::string path = autosave_path(project.path(), kId);
  test::write_text(path, "{\"messages\": [damaged by hand");
  // A listing only looks: the file stays where it is.
  EXPECT_EQ(read_autosave(path, /*keep_aside_when_unreadable=*/false).state,
            AutosaveRead::State::unreadable);
  EXPECT_EQ(test::read_text(path), "{\"messages\": [damaged by hand");
  AutosaveRead read = read_autosave(path);
  EXPECT_EQ(read.state, AutosaveRead::State::unreadable);
  ASSERT_FALSE(read.kept_as.empty());
  EXPECT_EQ(test::read_text(read.kept_as), "{\"messages\": [damaged by hand");
  EXPECT_EQ(std::filesystem::path(read.kept_as).parent_path(), AUTOSAVE_DIR());
  EXPECT_FALSE(test::exists(path));
  write_autosave(path, project.path(), kId, Json::array());
  EXPECT_EQ(test::read_text(read.kept_as), "{\"messages\": [damaged by hand");
  // A missing file is nothing to keep.
  std::filesystem::remove(path);
  EXPECT_TRUE(read_autosave(path).kept_as.empty());
}

class AutosaveTurn : public Autosave {
 protected:
  test::ScriptedAgent fake{project.path()};
  Agent& agent = fake.agent;
  test::ScriptedClient& model = *fake.client;
  CaptureOutput out;

  void SetUp() override { agent.autosave_file = autosave_path(project.path(), kId); }
  Json saved_messages() const {
    return parse_json(test::read_text(agent.autosave_file))["messages"];
  }
};

TEST_F(AutosaveTurn, EveryTurnEndWritesTheConversation) {
  model.push(ScriptedReply::text(kLongEnough));
  agent.chat("first");
  EXPECT_EQ(saved_messages(), agent.messages);
  ASSERT_EQ(saved_messages().size(), 2u);

  // A failed model call still ends a turn: its user message is kept.
  model.push(ScriptedReply::failure("HTTP 500: boom"));
  EXPECT_EQ(agent.chat("second").outcome, TurnResult::Outcome::failed);
  EXPECT_EQ(saved_messages(), agent.messages);
  EXPECT_EQ(saved_messages().back()["content"], "second");
}

TEST_F(AutosaveTurn, AnInterruptedToolRoundIsSavedWithEveryCallAnswered) {
  model.push(ScriptedReply::tool("list_files", Json::object()));
  fake.tools->on_run = [](const std::string&) { throw Interrupted(); };
  EXPECT_THROW(agent.chat("look"), Interrupted);
  Json saved = saved_messages();
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_EQ(saved[1]["tool_calls"][0]["function"]["name"], "list_files");
  EXPECT_EQ(saved[2]["content"], "Interrupted by the user.");
}

TEST_F(AutosaveTurn, AFailedWriteWarnsOnceAndTheTurnGoesOn) {
  // A file where the sessions folder belongs: the autosave folder cannot be made.
  test::write_text(home / ".velkor_sessions", "in the way");
  model.push(ScriptedReply::text(kLongEnough));
  model.push(ScriptedReply::text(kLongEnough));
  EXPECT_EQ(agent.chat("one").outcome, TurnResult::Outcome::answered);
  EXPECT_EQ(agent.chat("two").outcome, TurnResult::Outcome::answered);
  const std::string plain = strip_ansi(out.text());
  EXPECT_EQ(test::count_lines_starting(plain, "  ⚠  Autosave failed: [Errno "), 1u) << plain;
  EXPECT_EQ(agent.messages.size(), 4u);

  // Once writing works again, a later failure is reported again.
  std::filesystem::remove(home / ".velkor_sessions");
  model.push(ScriptedReply::text(kLongEnough));
  agent.chat("three");
  EXPECT_EQ(saved_messages().size(), 6u);
  std::filesystem::remove_all(home / ".velkor_sessions");
  test::write_text(home / ".velkor_sessions", "in the way");
  model.push(ScriptedReply::text(kLongEnough));
  agent.chat("four");
  EXPECT_EQ(test::count_lines_starting(strip_ansi(out.text()), "  ⚠  Autosave failed:"), 2u);
}

// A link at the autosave path (to a device node or FIFO the test made, or to another file) is
// refused with a warning; what it points to keeps its type and content.
TEST_F(AutosaveTurn, ALinkAtTheAutosavePathIsRefusedAndItsTargetKept) {
  std::vector<std::pair<std::string, mode_t>> targets;
  ASSERT_EQ(::mkfifo((home / "fifo").c_str(), 0600), 0);
  targets.emplace_back(home / "fifo", S_IFIFO);
  if (::geteuid() == 0) {
    ASSERT_EQ(::mknod((home / "device").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
    targets.emplace_back(home / "device", S_IFCHR);
  }
  test::write_text(home / "notes.txt", "not a conversation");
  targets.emplace_back(home / "notes.txt", S_IFREG);
  std::filesystem::create_directories(AUTOSAVE_DIR());
  for (const auto& [target, type] : targets) {
    SCOPED_TRACE(target);
    std::filesystem::remove(agent.autosave_file);
    ASSERT_EQ(::symlink(target.c_str(), agent.autosave_file.c_str()), 0);
    // A fresh session each time: a failing autosave warns once per session.
    test::ScriptedAgent session{project.path()};
    session.agent.autosave_file = agent.autosave_file;
    session.client->push(ScriptedReply::text(kLongEnough));
    const std::size_t mark = out.text().size();
    session.agent.chat("keep this");
    EXPECT_NE(strip_ansi(out.text().substr(mark))
                  .find("  ⚠  Autosave failed: [Errno 40] Not written through a symbolic link: '" +
                        agent.autosave_file + "'"),
              std::string::npos)
        << out.text();
    struct stat st {};
    ASSERT_EQ(::lstat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, type);
    ASSERT_EQ(::lstat(agent.autosave_file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
  }
  EXPECT_EQ(test::read_text(home / "notes.txt"), "not a conversation");
}

TEST_F(AutosaveTurn, TwoAgentsInOneDirectoryLeaveTheLastWrite) {
  test::ScriptedAgent other{project.path()};
  other.agent.autosave_file = agent.autosave_file;
  model.push(ScriptedReply::text(kLongEnough));
  other.client->push(ScriptedReply::text("Another reply, also long enough to need no nudge."));
  agent.chat("mine");
  other.agent.chat("theirs");
  EXPECT_EQ(saved_messages(), other.agent.messages);
  // Nothing but the one file is left in the folder (no temporary files).
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(AUTOSAVE_DIR()))
    ++entries;
  EXPECT_EQ(entries, 1u);
}

// In the process that keeps its conversations, the file follows the id: a conversation that gets
// a new one (a fork, a loaded list) is written to a file of its own and the earlier file stays as
// it was; the conversation is marked open in this process, and the mark follows too.
TEST_F(AutosaveTurn, TheFileAndTheMarkFollowTheConversationsId) {
  agent.autosave_file.clear();
  agent.autosave_for = project.path();
  model.push(ScriptedReply::text(kLongEnough));
  agent.chat("first");
  ASSERT_TRUE(is_uuid_text(agent.session_id));
  const std::string first_id = agent.session_id;
  const std::string first_file = autosave_path(project.path(), first_id);
  EXPECT_EQ(agent.autosave_file, first_file);
  EXPECT_EQ(parse_json(test::read_text(first_file))["id"], first_id);
  EXPECT_EQ(agent.lock.id(), first_id);
  const std::string mark = LOCKS_DIR() + "/" + first_id + ".lock";
  EXPECT_EQ(split_ws(test::read_text(mark)).at(0), std::to_string(::getpid()));
  EXPECT_EQ(mode_of(mark), 0600u);

  agent.session_id = random_uuid();
  model.push(ScriptedReply::text(kLongEnough));
  agent.chat("second");
  const std::string second_file = autosave_path(project.path(), agent.session_id);
  EXPECT_EQ(agent.autosave_file, second_file);
  EXPECT_EQ(parse_json(test::read_text(second_file))["messages"].size(), 4u);
  EXPECT_EQ(parse_json(test::read_text(first_file))["messages"].size(), 2u);
  EXPECT_EQ(agent.lock.id(), agent.session_id);
  EXPECT_FALSE(test::exists(mark));

  // A file of the earlier form goes on being written where it was read from.
  const std::string old = AUTOSAVE_DIR() + "/" + autosave_key(project.path()) + ".json";
  agent.keep_autosave_in(old);
  agent.autosave();
  EXPECT_EQ(parse_json(test::read_text(old))["id"], agent.session_id);
  agent.lock.release();
  EXPECT_FALSE(test::exists(LOCKS_DIR() + "/" + agent.session_id + ".lock"));
}

TEST_F(AutosaveTurn, WithoutAFileNothingIsWritten) {
  agent.autosave_file.clear();
  model.push(ScriptedReply::text(kLongEnough));
  agent.chat("hi");
  EXPECT_FALSE(test::exists(home / ".velkor_sessions"));
}

}  // namespace
}  // namespace velkor
