#include "commands/sessions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <functional>
#include <regex>

#include "agent/autosave.h"
#include "commands/completion.h"
#include "commands/config.h"
#include "commands/conversation.h"
#include "commands/files_shell.h"
#include "commands/workflows.h"
#include "conversation_files.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/fs_walk.h"
#include "platform/random_id.h"
#include "platform/text.h"
#include "provider/catalogue.h"
#include "provider/providers.h"
#include "sessions_fixture.h"

namespace velkor {
namespace {

using test::error_line;
using test::message;
using test::ok_line;
using test::read_text;
using test::red_line;
using test::write_text;

// Adds nothing to the shared fixture; it only gives this suite its own name.
class Sessions : public test::SessionCommands {};

TEST(SavedTimeText, LocalTimeWithMicrosecondsOnlyWhenNotZero) {
  // The text is in local time, so the zone is pinned to UTC and tzset makes the C library take up
  // the changed TZ. Otherwise the expected strings would hold only on machines already set to UTC.
  test::ScopedEnv tz("TZ", "UTC");
  ::tzset();
  using namespace std::chrono;
  const system_clock::time_point base{seconds{1738367999}};  // 2025-01-31 23:59:59 UTC
  // The fraction is six zero-padded digits, so 5 microseconds reads .000005, and it is left out at
  // exactly zero. The last case adds 1000001 microseconds to 23:59:59, which carries over into the
  // next day and month and leaves 1 microsecond.
  struct Case {
    microseconds extra;
    const char* text;
  } cases[] = {
      {microseconds{0}, "2025-01-31T23:59:59"},
      {microseconds{5}, "2025-01-31T23:59:59.000005"},
      {microseconds{123456}, "2025-01-31T23:59:59.123456"},
      {microseconds{1000001}, "2025-02-01T00:00:00.000001"},
  };
  for (const auto& tc : cases) EXPECT_EQ(saved_time_text(base + tc.extra), tc.text);
}

TEST_F(Sessions, NamedSaveWritesTheExactFileAndSaysWhere) {
  Json call = {{"id", "c1"},
               {"type", "function"},
               {"function", {{"name", "list_dir"}, {"arguments", "{}"}}}};
  agent.messages = Json::array(
      {message("user", "caf\xC3\xA9 \xF0\x9F\x98\x80 \"q\"\n"),
       Json{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", Json::array({call})}},
       Json{{"role", "tool"}, {"tool_call_id", "c1"}, {"content", ""}}});
  EXPECT_EQ(run(cmd_save, "  demo  "),
            ok_line("Session saved as 'demo'  →  " + session_file("demo")));
  const std::string bytes = read_text(session_file("demo"));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(bytes, m, std::regex("\"saved\": \"([^\"]*)\"")));
  EXPECT_TRUE(
      std::regex_match(m[1].str(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?)")));
  EXPECT_EQ(bytes,
            "{\n"
            "  \"name\": \"demo\",\n"
            "  \"id\": \"" +
                agent.session_id +
                "\",\n"
                "  \"saved\": \"" +
                m[1].str() +
                "\",\n"
                "  \"workdir\": \"" +
                work.path() +
                "\",\n"
                "  \"messages\": [\n"
                "    {\n"
                "      \"role\": \"user\",\n"
                "      \"content\": \"caf\\u00e9 \\ud83d\\ude00 \\\"q\\\"\\n\"\n"
                "    },\n"
                "    {\n"
                "      \"role\": \"assistant\",\n"
                "      \"content\": null,\n"
                "      \"tool_calls\": [\n"
                "        {\n"
                "          \"id\": \"c1\",\n"
                "          \"type\": \"function\",\n"
                "          \"function\": {\n"
                "            \"name\": \"list_dir\",\n"
                "            \"arguments\": \"{}\"\n"
                "          }\n"
                "        }\n"
                "      ]\n"
                "    },\n"
                "    {\n"
                "      \"role\": \"tool\",\n"
                "      \"tool_call_id\": \"c1\",\n"
                "      \"content\": \"\"\n"
                "    }\n"
                "  ]\n"
                "}");
}

TEST_F(Sessions, QuickSaveGoesToTheProcessDirectoryAsTheBareList) {
  agent.messages = Json::array({message("user", "hi")});
  // Kept in a named string because the match results point into it; m[1] is read again further
  // down.
  const std::string out = run(cmd_save, "");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(out, m,
                               std::regex("\x1b\\[92m  ✓ Saved to "
                                          "(velkor_\\d{8}_\\d{6}\\.json)\x1b\\[0m\n")))
      << out;
  EXPECT_EQ(read_text(cwd / m[1].str()),
            "[\n  {\n    \"role\": \"user\",\n    \"content\": \"hi\"\n  }\n]");
  // A quick-save uses neither the agent's workdir nor the sessions folder, and does not create
  // that folder as a side effect.
  EXPECT_FALSE(test::exists(work / m[1].str()));
  EXPECT_FALSE(test::exists(sessions_dir()));
  // An empty conversation saves as an empty list.
  agent.messages = Json::array();
  const std::string again = run(cmd_save, "");
  ASSERT_TRUE(std::regex_match(again, m,
                               std::regex("\x1b\\[92m  ✓ Saved to "
                                          "(velkor_\\d{8}_\\d{6}\\.json)\x1b\\[0m\n")));
  // This save may fall in the same second as the first and so get the same file name. The check
  // holds either way, because the file is written whole.
  EXPECT_EQ(read_text(cwd / m[1].str()), "[]");
}

TEST_F(Sessions, NamesThatWouldLeaveTheFolderAreRefusedBeforeAnyFileIsTouched) {
  write_text(home / ".velkor_snippets.json", "{\"keep\": {\"content\": \"x\"}}");
  write_text(session_file("real"), "{\"messages\": []}");
  write_text(home / "x.json", "[]");
  agent.messages = Json::array({message("user", "before")});
  const std::string names[] = {"../.velkor_snippets", "../x", "a/b", ".", "..",
                               std::string("a\0b", 3)};
  for (const auto& name : names) {
    // The name is shown, its NUL as a stand-in.
    const std::string refused =
        error_line("invalid session name '" + replace_all(name, std::string(1, '\0'), "^@") + "'");
    EXPECT_EQ(run(cmd_save, name), refused);
    EXPECT_EQ(run(cmd_open, name), refused);
    EXPECT_EQ(run(cmd_rename, "real " + name), refused);
    EXPECT_EQ(run(cmd_rename, name + " other"), refused);
  }
  EXPECT_EQ(read_text(home / ".velkor_snippets.json"), "{\"keep\": {\"content\": \"x\"}}");
  EXPECT_EQ(read_text(home / "x.json"), "[]");
  EXPECT_TRUE(test::exists(session_file("real")));
  EXPECT_EQ(agent.messages, Json::array({message("user", "before")}));
}

TEST_F(Sessions, NamesWithBlanksAndNonAsciiLettersRoundTrip) {
  for (const std::string name : {"my work", "caf\xC3\xA9 r\xC3\xA9sum\xC3\xA9"}) {
    agent.messages = Json::array({message("user", name)});
    run(cmd_save, name);
    ASSERT_TRUE(test::exists(session_file(name))) << name;
    // Emptied so that the messages compared below can only have come from the file.
    agent.messages = Json::array();
    EXPECT_EQ(run(cmd_open, name), ok_line("Loaded '" + name + "'  (1 messages)"));
    EXPECT_EQ(agent.messages, Json::array({message("user", name)}));
    // Read back through the parser, because the file holds the name with ASCII escapes while the
    // test compares UTF-8.
    EXPECT_EQ(parse_json(read_text(session_file(name)))["name"], name);
  }
}

TEST_F(Sessions, SaveThenOpenRestoresMessagesAndWorkdirAndTheNextRequestHoldsThem) {
  test::TempDir other;
  Json call = {
      {"id", "c1"}, {"type", "function"}, {"function", {{"name", "x"}, {"arguments", "{}"}}}};
  // The "extra" member is not part of a normal tool message; it must survive the save, the open
  // and the next request unchanged.
  const Json conversation = Json::array(
      {message("user", "do it"),
       Json{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", Json::array({call})}},
       Json{{"role", "tool"}, {"tool_call_id", "c1"}, {"content", "done"}, {"extra", {1, 2}}},
       message("assistant", "finished \xE2\x9C\x93")});
  agent.messages = conversation;
  run(cmd_save, "round");
  // Both the messages and the workdir are changed after the save, so the checks below pass only if
  // /open brings the stored values back.
  agent.messages = Json::array({message("user", "something else")});
  agent.workdir = other.path();
  EXPECT_EQ(run(cmd_open, "round"), ok_line("Loaded 'round'  (4 messages)"));
  EXPECT_EQ(agent.messages, conversation);
  EXPECT_EQ(agent.workdir, work.path());

  // The scripted reply has to be queued before chat runs, as it answers the request made there.
  fake.client->push(test::ScriptedReply::text("A reply that is long enough to pass as an answer."));
  CaptureOutput quiet;
  agent.chat("next");
  ASSERT_EQ(fake.client->requests.size(), 1u);
  const Json& sent = fake.client->requests[0].messages;
  // With 4 restored messages the request holds 6: index 0 is the system message, 1 to 4 are the
  // conversation and 5 is the new task. That is why the loop compares sent[i + 1] with
  // conversation[i].
  ASSERT_EQ(sent.size(), conversation.size() + 2);  // system first, the new task last
  for (std::size_t i = 0; i < conversation.size(); ++i) EXPECT_EQ(sent[i + 1], conversation[i]);
}

TEST_F(Sessions, OpenKeepsTheWorkdirUnlessTheStoredOneIsAnExistingAbsoluteDirectory) {
  test::TempDir stored;
  struct Case {
    // Held as Json rather than a string so that the number 42 and null can be stored too. Such
    // values keep the current workdir, and the session still opens.
    Json workdir;
    std::string expected;
  } cases[] = {
      {stored.path(), stored.path()},
      {stored / "gone", work.path()},
      {"relative", work.path()},
      {"", work.path()},
      {42, work.path()},
      {nullptr, work.path()},
  };
  // Makes "relative" a real directory under the agent's workdir, so that case must be turned down
  // for not being absolute, even though joining it to the workdir would find something.
  write_text(work / "relative/keep", "");
  for (const auto& tc : cases) {
    // Set back each round, since the first case moves the workdir to the stored directory.
    agent.workdir = work.path();
    Json session = {
        {"name", "w"}, {"saved", "x"}, {"workdir", tc.workdir}, {"messages", Json::array()}};
    write_text(session_file("w"), dump_indented(session));
    EXPECT_EQ(run(cmd_open, "w"), ok_line("Loaded 'w'  (0 messages)")) << tc.workdir;
    EXPECT_EQ(agent.workdir, tc.expected) << tc.workdir;
  }
}

TEST_F(Sessions, OpenAndLoadRefuseWhatIsNotAListOfChatMessages) {
  const std::string path = session_file("s");
  // The cases go from the outside in: text that does not parse, a top-level value that is not an
  // object, a "messages" member that is not a list, and then single messages with a missing or
  // unknown role or with content or tool_calls of the wrong type. The bare list "[]" is refused
  // here although it is the form /load reads.
  struct Case {
    std::string session;  // the file /open reads
    std::string error;    // after "'<path>' "
  } cases[] = {
      {"",
       "is not valid JSON: parse error at line 1, column 1: syntax error while parsing value - "
       "unexpected end of input; expected '[', '{', or a literal"},
      {"{\"messages\": [{\"role\": \"user\",", "is not valid JSON: "},
      {"[]", "is not a saved session"},
      {"\"text\"", "is not a saved session"},
      {"{\"messages\": {}}", "does not hold a list of chat messages"},
      {"{\"messages\": [1]}", "does not hold a list of chat messages"},
      {"{\"messages\": [{\"content\": \"no role\"}]}", "does not hold a list of chat messages"},
      {"{\"messages\": [{\"role\": \"robot\"}]}", "does not hold a list of chat messages"},
      {"{\"messages\": [{\"role\": \"user\", \"content\": 5}]}",
       "does not hold a list of chat messages"},
      {"{\"messages\": [{\"role\": \"user\", \"content\": [\"parts\"]}]}",
       "does not hold a list of chat messages"},
      {"{\"messages\": [{\"role\": \"assistant\", \"tool_calls\": {}}]}",
       "does not hold a list of chat messages"},
  };
  const Json before = Json::array({message("user", "kept")});
  for (const auto& tc : cases) {
    agent.messages = before;
    write_text(path, tc.session);
    const std::string out = run(cmd_open, "s");
    // Only the start is compared, which lets a case stop at "is not valid JSON: " and leave the
    // parser's own wording open.
    EXPECT_TRUE(out.starts_with("\x1b[91m  Error: '" + path + "' " + tc.error)) << out;
    // The checks must be finished before the conversation is replaced, or a bad file would cost
    // the user the current one.
    EXPECT_EQ(agent.messages, before);
    EXPECT_EQ(agent.workdir, work.path());
  }
  // /load reads the list itself; the same message checks apply.
  struct LoadCase {
    std::string text;
    // The first case is an object that /open would accept; /load wants the list at the top level.
    // The error names the path as it was typed, not in absolute form.
    std::string error;
  } load_cases[] = {
      {"{\"messages\": []}", "'f.json' does not hold a list of chat messages"},
      {"[{\"role\": \"user\", \"content\": {}}]", "'f.json' does not hold a list of chat messages"},
      {"[{\"role\": \"user\"", "'f.json' is not valid JSON: "},
  };
  for (const auto& tc : load_cases) {
    agent.messages = before;
    write_text(cwd / "f.json", tc.text);
    const std::string out = run(cmd_load, "f.json");
    EXPECT_TRUE(out.starts_with("\x1b[91m  Error: " + tc.error)) << out;
    EXPECT_EQ(agent.messages, before);
  }
}

// Every home file read back refuses a 100,000-deep nesting with a clear error (or reads as
// empty, for the files that read that way), never with a crash.
TEST_F(Sessions, DeeplyNestedHomeFilesAreRefusedWithoutACrash) {
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string session = "{\"messages\": [{\"role\": \"user\", \"x\": " + deep + "}]}";
  const Json before = Json::array({message("user", "kept")});
  agent.messages = before;
  write_text(session_file("deep"), session);
  std::string out = run(cmd_open, "deep");
  EXPECT_TRUE(out.starts_with("\x1b[91m  Error: '" + session_file("deep") + "' is not valid JSON"))
      << out;
  EXPECT_NE(out.find("too deeply nested"), std::string::npos) << out;
  write_text(cwd / "deep.json", deep);
  out = run(cmd_load, "deep.json");
  EXPECT_NE(out.find("too deeply nested"), std::string::npos) << out;
  EXPECT_EQ(agent.messages, before);

  const std::string autosave = autosave_path(work.path(), agent.ensure_session_id());
  write_text(autosave, session);
  AutosaveRead read = read_autosave(autosave);
  EXPECT_EQ(read.state, AutosaveRead::State::unreadable);
  EXPECT_NE(read.error.find("too deeply nested"), std::string::npos) << read.error;

  const std::string object = "{\"a\": " + deep + "}";
  for (const char* name : {".velkor_snippets.json", ".velkor_custom_models.json", ".velkor_keys"})
    write_text(home / name, object);
  EXPECT_EQ(_load_snippets(), Json::object());
  EXPECT_EQ(_load_custom_models(), Json::object());
  EXPECT_EQ(_load_keys(), Json::object());
}

// Every writer of the program's own home files refuses a link put in the file's place, and the
// file it points to keeps its content.
TEST_F(Sessions, HomeFilesAreNeverWrittenThroughALink) {
  std::filesystem::create_directories(sessions_dir());
  agent.messages = Json::array({message("assistant", "a reply")});
  struct Case {
    std::string path;
    std::function<void()> write;
  };
  const Case cases[] = {
      {home / ".velkor_keys",
       [] {
         _save_keys(Json{{"openai", "sk"}});
       }},
      {home / ".velkor_custom_models.json",
       [] {
         _save_custom_models(Json{{"groq", {"m"}}});
       }},
      {home / ".velkor_snippets.json", [] { _save_snippets(Json::object()); }},
      {home / ".velkorrc", [&] { run(cmd_config, "model=x"); }},
      {session_file("kept"), [&] { run(cmd_save, "kept"); }},
      {autosave_path(work.path(), agent.ensure_session_id()),
       [&] {
         write_autosave(autosave_path(work.path(), agent.session_id), work.path(), agent.session_id,
                        agent.messages);
       }},
  };
  write_text(cwd / "precious.txt", "precious");
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.path);
    std::filesystem::create_directories(std::filesystem::path(tc.path).parent_path());
    ASSERT_EQ(::symlink((cwd / "precious.txt").c_str(), tc.path.c_str()), 0);
    try {
      tc.write();
    } catch (const OsError& e) {
      EXPECT_NE(std::string(e.what()).find("Not written through a symbolic link"),
                std::string::npos);
    }
    EXPECT_TRUE(std::filesystem::is_symlink(tc.path));
    EXPECT_EQ(read_text(cwd / "precious.txt"), "precious");
  }
  // The commands report it on their own line.
  EXPECT_EQ(run(cmd_save, "kept"), error_line("[Errno 40] Not written through a symbolic link: '" +
                                              session_file("kept") + "'"));
}

// Sessions, snippets, custom models and settings can hold what the owner-only autosave holds: new
// ones are owner-only in an owner-only folder, whatever the umask; an existing file keeps its bits.
TEST_F(Sessions, NewHomeFilesAreOwnerOnlyAndExistingOnesKeepTheirMode) {
  const mode_t old_mask = ::umask(022);
  agent.messages = Json::array({message("assistant", "a reply")});
  const auto mode_of = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  };
  struct Case {
    std::string path;
    std::function<void()> write;
  };
  const Case cases[] = {
      {session_file("mine"), [&] { run(cmd_save, "mine"); }},
      {home / ".velkor_snippets.json", [&] { run(cmd_snippet, "save s"); }},
      {home / ".velkor_custom_models.json",
       [] {
         _save_custom_models(Json{{"groq", {"m"}}});
       }},
      {home / ".velkorrc", [&] { run(cmd_config, "model=x"); }},
  };
  for (const auto& tc : cases) {
    tc.write();
    EXPECT_EQ(mode_of(tc.path), 0600u) << tc.path;
    ::chmod(tc.path.c_str(), 0640);
    tc.write();
    EXPECT_EQ(mode_of(tc.path), 0640u) << tc.path;
  }
  EXPECT_EQ(mode_of(sessions_dir()), 0700u);
  ::umask(old_mask);
}

// Every command that changes the conversation writes the autosave, so --continue brings back the
// conversation as it was last seen (a cleared secret stays cleared).
TEST_F(Sessions, EveryChangeOfTheConversationIsAutosaved) {
  agent.autosave_file = autosave_path(work.path(), agent.ensure_session_id());
  const std::string answer = "An answer long enough that the turn takes it without a nudge.";
  write_text(work / "notes.md", "# notes\n");
  _save_snippets(Json{{"s", {{"content", "snippet text"}, {"lang", ""}, {"saved", "x"}}}});
  write_text(session_file("other"),
             dump_indented(Json{{"name", "other"}, {"messages", {message("user", "from open")}}}));
  write_text(cwd / "quick.json", dump_indented(Json::array({message("user", "from load")})));
  struct Step {
    const char* name;
    std::function<void()> act;
  };
  const Step steps[] = {
      {"a turn",
       [&] {
         fake.client->push(test::ScriptedReply::text(answer));
         agent.chat("my secret is hunter2");
       }},
      {"/add", [&] { run(cmd_add, "notes.md"); }},
      {"/snippet", [&] { run(cmd_snippet, "s"); }},
      {"/undo", [&] { run(cmd_undo, ""); }},
      {"/retry",
       [&] {
         fake.client->push(test::ScriptedReply::text(answer));
         run(cmd_retry, "");
       }},
      {"/redo",
       [&] {
         fake.client->push(test::ScriptedReply::text(answer));
         run(cmd_redo, "");
       }},
      {"/compact",
       [&] {
         fake.client->push(test::ScriptedReply::text("A summary of everything so far."));
         run(cmd_compact, "");
       }},
      {"/open", [&] { run(cmd_open, "other"); }},
      {"/load", [&] { run(cmd_load, "quick.json"); }},
      {"/clear", [&] { run(cmd_clear, ""); }},
  };
  Json last = agent.messages;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    EXPECT_NE(agent.messages, last) << "the step changes nothing";
    last = agent.messages;
    AutosaveRead read = read_autosave(agent.autosave_file);
    ASSERT_EQ(read.state, AutosaveRead::State::loaded) << read.error;
    EXPECT_EQ(read.messages, agent.messages);
  }
  EXPECT_TRUE(agent.messages.empty());
}

// A saved session keeps the conversation's id; opening it goes on under that id, unless that
// would overwrite what happened since it was saved (a newer copy, or a live process that has it
// open), and a bare list loaded is a conversation of its own.
TEST_F(Sessions, OpeningKeepsTheSavedIdOnlyWhereNothingLaterIsOverwritten) {
  agent.messages = Json::array({message("user", "kept")});
  run(cmd_save, "s");
  const std::string id = agent.session_id;
  ASSERT_TRUE(is_uuid_text(id));
  EXPECT_EQ(parse_json(read_text(session_file("s")))["id"], id);

  agent.session_id = test::kIdC;
  run(cmd_open, "s");
  EXPECT_EQ(agent.session_id, id);

  // The conversation went on after the save: its autosave is newer.
  test::put_autosave(work.path(), id,
                     Json::array({message("user", "kept"), message("user", "more")}));
  test::age_file(session_file("s"), std::chrono::seconds{60});
  run(cmd_open, "s");
  EXPECT_TRUE(is_uuid_text(agent.session_id));
  EXPECT_NE(agent.session_id, id);
  std::filesystem::remove(autosave_path(work.path(), id));

  test::LiveProcess other;
  other.mark_open(id);
  run(cmd_open, "s");
  EXPECT_NE(agent.session_id, id);
  other.kill();
  run(cmd_open, "s");
  EXPECT_EQ(agent.session_id, id);

  // A session saved before ids: the id of its path, the same each time.
  write_text(session_file("old"), "{\"messages\": []}");
  run(cmd_open, "old");
  EXPECT_EQ(agent.session_id, path_session_id(session_file("old")));

  write_text(cwd / "quick.json", dump_indented(Json::array({message("user", "q")})));
  run(cmd_load, "quick.json");
  const std::string loaded = agent.session_id;
  EXPECT_TRUE(is_uuid_text(loaded));
  run(cmd_load, "quick.json");
  EXPECT_NE(agent.session_id, loaded);
}

// /open makes the folder even when the lookup fails, whereas saved_session_names, tested further
// down, does not.
TEST_F(Sessions, OpenOfAMissingSessionSaysSoAndCreatesTheFolder) {
  EXPECT_EQ(run(cmd_open, "nope"), red_line("Session 'nope' not found."));
  EXPECT_TRUE(is_directory(sessions_dir()));
}

// A missing "messages" member counts as an empty list, unlike one of the wrong type, which is
// refused. The old conversation is replaced, not kept.
TEST_F(Sessions, MessagesAbsentOpenAsAnEmptyConversation) {
  agent.messages = Json::array({message("user", "old")});
  write_text(session_file("bare"), "{\"name\": \"bare\"}");
  EXPECT_EQ(run(cmd_open, "bare"), ok_line("Loaded 'bare'  (0 messages)"));
  EXPECT_EQ(agent.messages, Json::array());
}

TEST_F(Sessions, ListingShowsEachSessionInNameOrder) {
  EXPECT_EQ(run(cmd_open, ""), "\x1b[90m  No saved sessions.\x1b[0m\n");
  EXPECT_TRUE(is_directory(sessions_dir()));
  write_text(session_file("beta"),
             "{\"name\": \"beta\", \"saved\": \"2025-01-31T23:59:59.123456\", "
             "\"workdir\": \"/w/b\", \"messages\": [{}, {}, {}]}");
  write_text(session_file("a-twenty-chars-name!"),
             "{\"saved\": \"2024-12-01T08:00:00\", \"workdir\": \"/w\", \"messages\": []}");
  write_text(session_file("Zed"), "{}");
  write_text(session_file("quick"), "[{\"role\": \"user\", \"content\": \"x\"}]");
  write_text(session_file("broken"), "{\"name\": ");
  write_text(session_file("esc\x1b[31m"), "{\"workdir\": \"/a\\u001b[2J\"}");
  write_text(session_file("fake\nrow"), "{\"workdir\": \"/b\\nc\"}");  // no row of its own
  write_text(sessions_dir() + "/notes.txt", "not a session");
  const std::string out = run(cmd_open, "   ");
  EXPECT_EQ(
      out,
      "\n"
      "\x1b[96m\x1b[1m  Saved Sessions\x1b[0m\n"
      "\x1b[90m  ────────────────────────────────────────\x1b[0m\n"
      "  \x1b[93m\x1b[1mZed\x1b[0m              \x1b[90m?  0 msgs  ?\x1b[0m\n"
      "  \x1b[93m\x1b[1ma-twenty-chars-name!\x1b[0m\x1b[90m2024-12-01T08:00  0 msgs  /w\x1b[0m\n"
      "  \x1b[93m\x1b[1mbeta\x1b[0m             \x1b[90m2025-01-31T23:59  3 msgs  /w/b\x1b[0m\n"
      "  \x1b[93mbroken\x1b[0m\n"
      "  \x1b[93m\x1b[1mesc^[[31m\x1b[0m        \x1b[90m?  0 msgs  /a^[[2J\x1b[0m\n"
      "  \x1b[93m\x1b[1mfake^Jrow\x1b[0m        \x1b[90m?  0 msgs  /b^Jc\x1b[0m\n"
      "  \x1b[93mquick\x1b[0m\n"
      "\x1b[90m\n  Usage: /open <name>\x1b[0m\n"
      "\n");
}

TEST_F(Sessions, LoadReadsAListRelativeToTheProcessDirectory) {
  EXPECT_EQ(run(cmd_load, "  "), red_line("Usage: /load <file>"));
  write_text(cwd / "velkor_20250131_235959.json",
             "[{\"role\": \"user\", \"content\": \"a\"}, {\"role\": \"assistant\", \"content\": "
             "null, \"tool_calls\": [], \"mine\": true}]");
  test::TempDir stored;
  // The workdir now points to an empty directory while the file lies in cwd. The load therefore
  // succeeds only if the relative name is resolved against the process directory, and the later
  // check shows that /load leaves the workdir alone.
  agent.workdir = stored.path();
  EXPECT_EQ(run(cmd_load, "velkor_20250131_235959.json"), ok_line("Loaded 2 messages"));
  EXPECT_EQ(agent.messages[1]["mine"], true);  // unknown members are kept
  EXPECT_EQ(agent.workdir, stored.path());
  EXPECT_EQ(run(cmd_load, cwd / "velkor_20250131_235959.json"), ok_line("Loaded 2 messages"));
  agent.messages = Json::array();
  EXPECT_EQ(run(cmd_load, "missing.json"),
            error_line("[Errno 2] No such file or directory: 'missing.json'"));
  EXPECT_EQ(agent.messages, Json::array());
}

TEST_F(Sessions, RenameMovesOnlyTheFile) {
  struct Case {
    std::string rest;
    std::string out;
  } usage[] = {
      {"", red_line("Usage: /rename <old_name> <new_name>")},
      {"  one  ", red_line("Usage: /rename <old_name> <new_name>")},
      {"ghost new", red_line("Session 'ghost' not found.")},
  };
  for (const auto& tc : usage) EXPECT_EQ(run(cmd_rename, tc.rest), tc.out) << tc.rest;

  agent.messages = Json::array({message("user", "x")});
  run(cmd_save, "old");
  run(cmd_save, "taken");
  const std::string old_bytes = read_text(session_file("old"));
  // A plain POSIX rename would silently replace taken.json, so an existing target has to be caught
  // before the move.
  EXPECT_EQ(run(cmd_rename, "old taken"), red_line("Session 'taken' already exists."));
  EXPECT_EQ(read_text(session_file("old")), old_bytes);
  // The first word is the old name and the stripped remainder is the new one, so a new name may
  // hold blanks.
  EXPECT_EQ(run(cmd_rename, " old   new name  "), ok_line("Renamed 'old' → 'new name'"));
  EXPECT_FALSE(test::exists(session_file("old")));
  EXPECT_EQ(read_text(session_file("new name")), old_bytes);  // "name" keeps the old name
}

TEST_F(Sessions, AFailedSaveReportsAndKeepsTheOldFile) {
  agent.messages = Json::array({message("user", "first")});
  run(cmd_save, "keep");
  const std::string old_bytes = read_text(session_file("keep"));
  agent.messages = Json::array({message("user", std::string(4096, 'x'))});
  {
    // 4096 characters cannot fit under a limit of 1024 bytes, so the write fails before the file
    // is complete. The block keeps the limit object alive for this one save.
    test::FileSizeLimit full_disk(1024);
    // The error names the session file the user asked for, not the temporary file.
    EXPECT_EQ(run(cmd_save, "keep"),
              error_line("[Errno 27] File too large: '" + session_file("keep") + "'"));
  }
  EXPECT_EQ(read_text(session_file("keep")), old_bytes);
  EXPECT_EQ(list_directory(sessions_dir()).size(), 1u);  // no temporary file left behind

  // A home where the folder cannot be made: a file stands in its place.
  write_text(home / "blocked/.velkor_sessions", "");
  // The sessions folder is worked out from HOME when the command runs, so changing the variable is
  // enough to point it at the blocked home.
  test::ScopedEnv blocked("HOME", home / "blocked");
  EXPECT_EQ(run(cmd_save, "x"),
            error_line("[Errno 17] File exists: '" + home / "blocked/.velkor_sessions'"));
}

TEST_F(Sessions, CompletionOffersSessionNamesAfterOpenAndRename) {
  EXPECT_TRUE(saved_session_names().empty());  // no folder yet, and none is made
  EXPECT_FALSE(test::exists(sessions_dir()));
  // The result must be sorted and stripped of .json, and other.txt must be left out, which gives
  // "a b" and then "b".
  write_text(session_file("b"), "{}");
  write_text(session_file("a b"), "{}");
  write_text(sessions_dir() + "/other.txt", "");
  EXPECT_EQ(saved_session_names(), (std::vector<std::string>{"a b", "b"}));
  EXPECT_EQ(argument_kind_for_line("/open "), ArgKind::session_name);
  // /rename goes on offering session names after its first argument has been typed.
  EXPECT_EQ(argument_kind_for_line("/rename a "), ArgKind::session_name);
  EXPECT_EQ(argument_candidates(ArgKind::session_name), saved_session_names());
}

// The autosave shares the sessions folder but is not one of the saved sessions.
TEST_F(Sessions, TheAutosaveIsNeitherListedNorOffered) {
  write_autosave(autosave_path(work.path(), agent.ensure_session_id()), work.path(),
                 agent.session_id, Json::array({message("user", "kept for --continue")}));
  write_text(session_file("demo"), "{\"messages\": []}");
  const std::string listing = strip_ansi(run(cmd_open, ""));
  EXPECT_NE(listing.find("demo"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("autosave"), std::string::npos) << listing;
  EXPECT_EQ(saved_session_names(), std::vector<std::string>{"demo"});
  EXPECT_EQ(argument_candidates(ArgKind::session_name), std::vector<std::string>{"demo"});
  EXPECT_EQ(run(cmd_open, ".autosave"), red_line("Session '.autosave' not found."));
}

}  // namespace
}  // namespace velkor
