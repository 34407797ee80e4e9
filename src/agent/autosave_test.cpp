#include "agent/autosave.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "agent/agent.h"
#include "agent/context.h"
#include "agent/conversation.h"
#include "agent/session_file.h"
#include "agent/session_lock.h"
#include "conversation_files.h"
#include "platform/digest.h"
#include "platform/files.h"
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

TEST_F(Autosave, WritesAJournalThatReadsBackOwnerOnly) {
  const std::string path = autosave_path(project.path(), kId);
  const Json messages = Json::array({{{"role", "user"}, {"content", "caf\xC3\xA9\nline"}},
                                     {{"role", "assistant"}, {"content", "ok"}}});
  write_autosave(path, project.path(), kId, messages);
  EXPECT_EQ(mode_of(AUTOSAVE_DIR()), 0700u);
  EXPECT_EQ(mode_of(path), 0600u);
  const std::string text = test::read_text(path);
  EXPECT_EQ(text.find("\xC3\xA9"), std::string::npos);  // ASCII escapes only
  // A header, one line per message, the line that ends the write.
  const auto lines = split_lines(text);
  ASSERT_EQ(lines.size(), 4u) << text;
  EXPECT_TRUE(text.ends_with("\n"));
  const Json header = parse_json(lines[0]);
  EXPECT_EQ(header["journal"], 1);
  EXPECT_EQ(header["workdir"], project.path());
  EXPECT_EQ(parse_json(lines[1]), messages[0]);
  EXPECT_EQ(parse_json(lines[3])["committed"], 2);

  AutosaveRead read = read_autosave(path);
  EXPECT_EQ(read.state, AutosaveRead::State::loaded);
  EXPECT_EQ(read.messages, messages);
  EXPECT_EQ(read.saved, parse_json(lines[3])["saved"].get<std::string>());
  EXPECT_FALSE(read.saved.empty());
  EXPECT_EQ(header["id"], kId);
  EXPECT_EQ(read.id, kId);
}

// Autosaves written before the journal, whole saved-session objects, still read, with their id.
TEST_F(Autosave, AnAutosaveOfTheFormerWholeFileFormReads) {
  const std::string path = autosave_path(project.path(), kId);
  const Json messages = Json::array(
      {test::msg("user", "from before"), Json{{"role", "assistant"}, {"content", nullptr}}});
  const auto saved = std::chrono::system_clock::from_time_t(1700000000);
  test::write_text(path, session_text("autosave", kId, saved, project.path(), messages));
  AutosaveRead read = read_autosave(path);
  ASSERT_EQ(read.state, AutosaveRead::State::loaded) << read.error;
  EXPECT_EQ(read.messages, messages);
  EXPECT_EQ(read.saved, saved_time_text(saved));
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
  // Journals whose damage no cut-short write explains.
  const std::string head = R"({"journal": 1, "name": "autosave", "workdir": "/p"})"
                           "\n";
  const std::string user = R"({"role": "user", "content": "x"})"
                           "\n";
  const std::string commit = R"({"committed": 1})"
                             "\n";
  const std::string journals[][2] = {
      {head + "{\"role\": \"user\", \"con\n" + commit, "line 2 is not valid JSON"},
      {head + user + "[1]\n" + commit, "line 3 is not a record"},
      {head + user +
           R"({"committed": 2})"
           "\n",
       "counts messages the file does not hold"},
      {head + user, "no write in it was finished"},
      {head +
           R"({"role": "robot"})"
           "\n" +
           commit,
       "does not hold a list of chat messages"},
      {R"({"journal": 2})"
       "\n" +
           user + commit,
       "not a journal this version reads"},
  };
  std::vector<std::pair<std::string, std::string>> all;
  for (const auto& tc : cases) all.emplace_back(tc.text, tc.why);
  for (const auto& [text, why] : journals) all.emplace_back(text, why);
  for (const auto& [text, why] : all) {
    const std::string path = home / "broken.json";
    test::write_text(path, text);
    AutosaveRead read = read_autosave(path);
    EXPECT_EQ(read.state, AutosaveRead::State::unreadable) << text;
    EXPECT_NE(read.error.find(why), std::string::npos) << read.error;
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

// A journal kept by AutosaveJournal for one conversation, and what the file holds.
class AutosaveJournalTest : public Autosave {
 protected:
  const std::string path = autosave_path(project.path(), kId);
  AutosaveJournal journal;
  Conversation conversation;

  AutosaveJournal::Write save() { return journal.write(path, project.path(), kId, conversation); }
  Json read_back() {
    AutosaveRead read = read_autosave(path);
    EXPECT_EQ(read.state, AutosaveRead::State::loaded) << read.error;
    return read.messages;
  }
  std::size_t commits() const {
    std::size_t n = 0;
    for (const auto& line : split_lines(test::read_text(path)))
      n += line.starts_with("{\"committed\": ") ? 1 : 0;
    return n;
  }
  void add_turn(int i) {
    conversation.push_back(test::msg("user", "task " + std::to_string(i)));
    conversation.push_back(test::msg("assistant", "answer " + std::to_string(i)));
  }
};

// What was added since the last write is appended; the bytes already written stay as they are.
TEST_F(AutosaveJournalTest, AddedMessagesAreAppendedAfterWhatWasWritten) {
  add_turn(0);
  EXPECT_EQ(save(), AutosaveJournal::Write::whole);
  for (int i = 1; i <= 3; ++i) {
    const std::string before = test::read_text(path);
    add_turn(i);
    EXPECT_EQ(save(), AutosaveJournal::Write::appended);
    const std::string after = test::read_text(path);
    EXPECT_TRUE(after.starts_with(before));
    EXPECT_EQ(split_lines(after.substr(before.size())).size(), 3u);  // two messages, one commit
    EXPECT_EQ(read_back(), conversation);
  }
  // Nothing new: nothing written.
  const std::string now = test::read_text(path);
  EXPECT_EQ(save(), AutosaveJournal::Write::unchanged);
  EXPECT_EQ(test::read_text(path), now);
}

// Any change but messages added at the end writes the file whole, with one commit, as read back.
TEST_F(AutosaveJournalTest, AnEditedConversationIsWrittenWhole) {
  const std::vector<std::pair<const char*, std::function<void(Conversation&)>>> edits = {
      {"/undo", [](Conversation& c) { c.erase(c.begin() + 4, c.end()); }},
      {"/retry", [](Conversation& c) { c.erase(c.begin() + 2); }},
      {"/compact", [](Conversation& c) { c = Json::array({test::msg("system", "summary")}); }},
      {"/clear", [](Conversation& c) { c.clear(); }},
      {"a copy", [](Conversation& c) { c = Conversation(c.json()); }},
  };
  for (const auto& [what, edit] : edits) {
    SCOPED_TRACE(what);
    for (int i = 0; i < 3; ++i) add_turn(i);
    save();
    add_turn(3);
    EXPECT_EQ(save(), AutosaveJournal::Write::appended);
    edit(conversation);
    EXPECT_EQ(save(), AutosaveJournal::Write::whole);
    EXPECT_EQ(commits(), 1u);
    EXPECT_EQ(read_back(), conversation);
  }
}

// A file that is not the one this journal wrote last is written whole: another session wrote it
// (the last write wins, never a mix), added to it, or it is gone.
TEST_F(AutosaveJournalTest, AFileChangedByAnotherWriterIsWrittenWhole) {
  const std::vector<std::pair<const char*, std::function<void()>>> others = {
      {"replaced", [&] { write_autosave(path, project.path(), kId, Json::array()); }},
      {"added to", [&] { append_file(path, "{\"committed\": 0}\n"); }},
      {"removed", [&] { std::filesystem::remove(path); }},
  };
  for (const auto& [what, other] : others) {
    SCOPED_TRACE(what);
    add_turn(0);
    save();
    other();
    add_turn(1);
    EXPECT_EQ(save(), AutosaveJournal::Write::whole);
    EXPECT_EQ(read_back(), conversation);
    // Nothing new is still written when the file is not this conversation's any more.
    other();
    EXPECT_EQ(save(), AutosaveJournal::Write::whole);
    EXPECT_EQ(read_back(), conversation);
  }
}

// The header names the conversation: the same file written for another id is written whole.
TEST_F(AutosaveJournalTest, AnotherIdForTheSameFileIsWrittenWhole) {
  add_turn(0);
  save();
  add_turn(1);
  const std::string other = random_uuid();
  EXPECT_EQ(journal.write(path, project.path(), other, conversation),
            AutosaveJournal::Write::whole);
  EXPECT_EQ(commits(), 1u);
  EXPECT_EQ(read_autosave(path).id, other);
  EXPECT_EQ(read_back(), conversation);
}

// The journal is written whole again once it has doubled since its last whole write, counted
// from at least a megabyte: a small journal is not flushed and renamed over and over.
TEST_F(AutosaveJournalTest, AJournalThatDoubledIsWrittenWhole) {
  const std::string block(300 << 10, 'b');
  conversation.push_back(test::msg("user", block));
  EXPECT_EQ(save(), AutosaveJournal::Write::whole);
  std::vector<AutosaveJournal::Write> writes;
  std::vector<long long> sizes;
  for (int i = 0; i < 12; ++i) {
    conversation.push_back(test::msg("assistant", block));
    writes.push_back(save());
    sizes.push_back(static_cast<long long>(std::filesystem::file_size(path)));
  }
  // 300 KB a write: the sixth added passes twice the floor of 1 MB (2.1 MB), which writes the file
  // whole; the next whole write waits for twice that, 4.2 MB.
  for (std::size_t i = 0; i < writes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(writes[i] == AutosaveJournal::Write::whole, i == 5);
  }
  EXPECT_GT(sizes[5], 2LL << 20);
  EXPECT_LE(sizes[4], 2LL << 20);
  EXPECT_EQ(read_back(), conversation);
}

// A write cut short at any byte (the process killed in the middle of its append) leaves a file
// that reads as it was after the write before: the records of the unfinished write are ignored,
// the last one without its line feed too.
TEST_F(AutosaveJournalTest, AnAppendCutShortAnywhereReadsAsTheWriteBefore) {
  for (int i = 0; i < 2; ++i) add_turn(i);
  save();
  const Json before = conversation.json();
  const std::string old_text = test::read_text(path);
  add_turn(2);
  conversation.push_back(
      Json{{"role", "tool"}, {"tool_call_id", "c1"}, {"content", "r\u00e9sult"}});
  ASSERT_EQ(save(), AutosaveJournal::Write::appended);
  const std::string new_text = test::read_text(path);
  for (std::size_t cut = old_text.size(); cut <= new_text.size(); ++cut) {
    SCOPED_TRACE(cut);
    test::write_text(path, new_text.substr(0, cut));
    EXPECT_EQ(read_back(), cut == new_text.size() ? conversation.json() : before);
  }
}

// The same with a real kill -9: a child appends turn after turn until it is killed; what it
// leaves reads as one of its finished writes.
TEST_F(AutosaveJournalTest, AKillInTheMiddleOfAnAppendLeavesAReadableFile) {
  write_autosave(path, project.path(), kId, Json::array());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string big(256 << 10, 'k');
    try {
      for (int i = 0;; ++i) {
        conversation.push_back(test::msg("user", std::to_string(i) + big));
        save();
      }
    } catch (...) {
    }
    ::_exit(0);
  }
  // Long enough for several writes, and for the kill to come in the middle of one now and then.
  ::usleep(150 * 1000);
  ::kill(child, SIGKILL);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const Json read = read_back();
  EXPECT_GT(read.size(), 0u);
  for (std::size_t i = 0; i < read.size(); ++i)
    EXPECT_TRUE(content_text(read[i]).starts_with(std::to_string(i) + "k")) << i;
}

class AutosaveTurn : public Autosave {
 protected:
  test::ScriptedAgent fake{project.path()};
  Agent& agent = fake.agent;
  test::ScriptedClient& model = *fake.client;
  CaptureOutput out;

  void SetUp() override { agent.autosave_file = autosave_path(project.path(), kId); }
  Json saved_messages() const {
    AutosaveRead read = read_autosave(agent.autosave_file);
    EXPECT_EQ(read.state, AutosaveRead::State::loaded) << read.error;
    return read.messages;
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

// A link put at the path after a write (between two turns) is refused as well: the append does
// not follow it.
TEST_F(AutosaveTurn, ALinkPutInPlaceBetweenTwoTurnsIsNotWrittenThrough) {
  model.push(ScriptedReply::text(kLongEnough));
  agent.chat("first");
  test::write_text(home / "notes.txt", "not a conversation");
  std::filesystem::remove(agent.autosave_file);
  ASSERT_EQ(::symlink((home / "notes.txt").c_str(), agent.autosave_file.c_str()), 0);
  model.push(ScriptedReply::text(kLongEnough));
  agent.chat("second");
  EXPECT_NE(strip_ansi(out.text())
                .find("  ⚠  Autosave failed: [Errno 40] Not written through a "
                      "symbolic link: '" +
                      agent.autosave_file + "'"),
            std::string::npos)
      << out.text();
  EXPECT_EQ(test::read_text(home / "notes.txt"), "not a conversation");
}

// Appending keeps the file owner-only: bits opened up between two turns are closed again.
TEST_F(AutosaveTurn, AnAppendLeavesTheFileOwnerOnly) {
  model.push(ScriptedReply::text(kLongEnough));
  agent.chat("first");
  ASSERT_EQ(::chmod(agent.autosave_file.c_str(), 0644), 0);
  model.push(ScriptedReply::text(kLongEnough));
  agent.chat("second");
  EXPECT_EQ(mode_of(agent.autosave_file), 0600u);
  EXPECT_EQ(saved_messages(), agent.messages);
}

// A long session, tool rounds, an /undo and a /retry-like edit on the way, reads back exactly:
// what --continue brings back is the conversation, message for message.
TEST_F(AutosaveTurn, AThousandTurnsReadBackExactly) {
  model.keep_requests = false;
  fake.tools->answers["read_file"] = std::string(700, 'r') + "\u00e9\t\"quoted\"\n";
  for (int i = 0; i < 1000; ++i) {
    model.push(ScriptedReply::tool("read_file", Json{{"path", "f" + std::to_string(i)}},
                                   "call_" + std::to_string(i)));
    model.push(ScriptedReply::text(kLongEnough + " Turn " + std::to_string(i) + " \U0001F600"));
    ASSERT_EQ(agent.chat("task " + std::to_string(i)).outcome, TurnResult::Outcome::answered);
    if (i == 400) agent.messages.erase(agent.messages.end() - 4, agent.messages.end());
    if (i == 700) agent.messages.erase(agent.messages.end() - 2);
    if (i == 400 || i == 700) agent.autosave();
  }
  ASSERT_EQ(agent.messages.size(), 4000u - 4 - 1);
  EXPECT_EQ(saved_messages(), agent.messages);
}

TEST_F(AutosaveTurn, TwoAgentsInOneDirectoryLeaveTheLastWrite) {
  test::ScriptedAgent other{project.path()};
  other.agent.autosave_file = agent.autosave_file;
  model.push(ScriptedReply::text(kLongEnough));
  other.client->push(ScriptedReply::text("Another reply, also long enough to need no nudge."));
  agent.chat("mine");
  other.agent.chat("theirs");
  EXPECT_EQ(saved_messages(), other.agent.messages);
  // The first agent's next turn writes its own conversation whole, never onto the other's.
  model.push(ScriptedReply::text(kLongEnough));
  agent.chat("mine again");
  EXPECT_EQ(saved_messages(), agent.messages);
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
  EXPECT_EQ(test::autosave_contents(first_file)["id"], first_id);
  EXPECT_EQ(agent.lock.id(), first_id);
  const std::string mark = LOCKS_DIR() + "/" + first_id + ".lock";
  EXPECT_EQ(split_ws(test::read_text(mark)).at(0), std::to_string(::getpid()));
  EXPECT_EQ(mode_of(mark), 0600u);

  agent.session_id = random_uuid();
  model.push(ScriptedReply::text(kLongEnough));
  agent.chat("second");
  const std::string second_file = autosave_path(project.path(), agent.session_id);
  EXPECT_EQ(agent.autosave_file, second_file);
  EXPECT_EQ(test::autosave_contents(second_file)["messages"].size(), 4u);
  EXPECT_EQ(test::autosave_contents(first_file)["messages"].size(), 2u);
  EXPECT_EQ(agent.lock.id(), agent.session_id);
  EXPECT_FALSE(test::exists(mark));

  // A file of the earlier form goes on being written where it was read from.
  const std::string old = AUTOSAVE_DIR() + "/" + autosave_key(project.path()) + ".json";
  agent.keep_autosave_in(old);
  agent.autosave();
  EXPECT_EQ(test::autosave_contents(old)["id"], agent.session_id);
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
