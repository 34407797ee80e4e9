#include "agent/session_index.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "agent/session_file.h"
#include "conversation_files.h"
#include "platform/errors.h"
#include "platform/random_id.h"
#include "test_support.h"

namespace velkor {
namespace {

using std::chrono::seconds;
using test::kIdA;
using test::kIdB;
using test::kIdC;
using test::put_autosave;
using test::put_saved;
using test::user_and_reply;

class SessionIndex : public ::testing::Test {
 protected:
  test::TempDir home, here, elsewhere;
  test::ScopedEnv home_env{"HOME", home.path()};

  static std::vector<std::string> ids(const std::vector<ConversationEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.id);
    return out;
  }
  std::string legacy_path(const std::string& workdir) const {
    return AUTOSAVE_DIR() + "/" + autosave_key(workdir) + ".json";
  }
};

TEST_F(SessionIndex, ADirectoryListsItsAutosavesAndSavedSessionsNewestFirst) {
  put_autosave(here.path(), kIdA, user_and_reply("fix the parser\nand its tests"), seconds{300});
  put_autosave(here.path(), kIdB, user_and_reply("second"), seconds{100});
  put_saved("feature", kIdC, here.path(), user_and_reply("a saved one"), seconds{200});
  // Another directory's conversations, and a saved one without a head, are not this one's.
  put_autosave(elsewhere.path(), random_uuid(), user_and_reply("not here"));
  put_saved("theirs", random_uuid(), elsewhere.path(), user_and_reply("not here either"));
  test::write_text(SESSIONS_DIR() + "/quick.json", "[]");
  test::write_text(SESSIONS_DIR() + "/broken.json", "{\"name\": ");

  ConversationList list = conversations_of(here.path());
  EXPECT_EQ(ids(list.entries), (std::vector<std::string>{kIdB, kIdC, kIdA}));
  EXPECT_EQ(list.older, 0u);
  const ConversationEntry& a = list.entries[2];
  EXPECT_TRUE(a.summarized);
  EXPECT_EQ(a.source, ConversationEntry::Source::autosave);
  EXPECT_EQ(a.path, autosave_path(here.path(), kIdA));
  EXPECT_EQ(a.messages, 2u);
  EXPECT_EQ(a.first_task, "fix the parser\nand its tests");
  EXPECT_EQ(a.damage, "");
  EXPECT_EQ(a.open_in, std::nullopt);
  EXPECT_EQ(list.entries[1].source, ConversationEntry::Source::saved);
  EXPECT_EQ(list.entries[1].name, "feature");

  // At most `limit`, the rest counted and not read.
  list = conversations_of(here.path(), 2);
  EXPECT_EQ(ids(list.entries), (std::vector<std::string>{kIdB, kIdC}));
  EXPECT_EQ(list.older, 1u);
  EXPECT_TRUE(conversations_of(home / "empty").entries.empty());
}

// The same conversation autosaved and saved under a name is one entry, from its newest file, and
// keeps the name; the other way round the saved one is newer and stands for it.
TEST_F(SessionIndex, OneConversationInSeveralFilesIsOneEntry) {
  put_autosave(here.path(), kIdA, user_and_reply("went on", "after the save"), seconds{10});
  put_saved("snapshot", kIdA, here.path(), Json::array({Json{{"role", "user"}, {"content", "t"}}}),
            seconds{50});
  ConversationList list = conversations_of(here.path());
  ASSERT_EQ(list.entries.size(), 1u);
  EXPECT_EQ(list.entries[0].source, ConversationEntry::Source::autosave);
  EXPECT_EQ(list.entries[0].name, "snapshot");
  EXPECT_EQ(list.entries[0].messages, 2u);

  test::age_file(SESSIONS_DIR() + "/snapshot.json", seconds{1});
  list = conversations_of(here.path());
  ASSERT_EQ(list.entries.size(), 1u);
  EXPECT_EQ(list.entries[0].source, ConversationEntry::Source::saved);
  EXPECT_EQ(list.entries[0].messages, 1u);
}

// A damaged autosave is shown as such, next to the good ones, and left where it is; one put aside
// earlier has no id to resume it by. Files that are not autosaves are passed over.
TEST_F(SessionIndex, DamagedAutosavesAreEntriesOfTheirOwnAndNothingIsMoved) {
  put_autosave(here.path(), kIdA, user_and_reply("good"), seconds{100});
  const std::string damaged = autosave_path(here.path(), kIdB);
  test::write_text(damaged, "{\"messages\": [");
  const std::string aside =
      AUTOSAVE_DIR() + "/" + autosave_key(here.path()) + "-" + kIdC + ".unreadable-x.json";
  test::write_text(aside, "not json");
  test::age_file(aside, seconds{200});
  test::write_text(AUTOSAVE_DIR() + "/" + autosave_key(here.path()) + "-short.json", "{}");
  test::write_text(AUTOSAVE_DIR() + "/notes.txt", "");
  ASSERT_EQ(::symlink(damaged.c_str(), (autosave_path(here.path(), random_uuid())).c_str()), 0);

  ConversationList list = conversations_of(here.path());
  ASSERT_EQ(list.entries.size(), 3u);
  EXPECT_EQ(list.entries[0].id, kIdB);
  EXPECT_NE(list.entries[0].damage.find("is not valid JSON"), std::string::npos)
      << list.entries[0].damage;
  EXPECT_EQ(list.entries[1].id, kIdA);
  EXPECT_EQ(list.entries[1].damage, "");
  EXPECT_EQ(list.entries[2].id, "");
  EXPECT_EQ(list.entries[2].path, aside);
  EXPECT_NE(list.entries[2].damage, "");
  EXPECT_EQ(test::read_text(damaged), "{\"messages\": [");
  EXPECT_TRUE(test::exists(aside));
  EXPECT_EQ(ids(conversations_matching("")), (std::vector<std::string>{kIdB, kIdA}));
}

TEST_F(SessionIndex, IdsAreMatchedByTheirStartAcrossDirectoriesAndSources) {
  put_autosave(here.path(), kIdA, user_and_reply("a"), seconds{30});
  put_autosave(elsewhere.path(), kIdB, user_and_reply("b"), seconds{20});
  put_saved("c", kIdC, elsewhere.path(), user_and_reply("c"), seconds{10});
  struct Case {
    const char* prefix;
    std::vector<std::string> ids;
  } cases[] = {
      {"1b4e", {kIdB, kIdA}}, {"1B4E28", {kIdA}}, {kIdA.c_str(), {kIdA}},
      {"c0ff", {kIdC}},       {"ffff", {}},       {"1b4e28ba-2fa1-41d2-883f-0016d3cca4270", {}},
  };
  for (const auto& tc : cases)
    EXPECT_EQ(ids(conversations_matching(tc.prefix)), tc.ids) << tc.prefix;
  auto found = conversations_matching("c0ff");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_FALSE(found[0].summarized);
  EXPECT_EQ(found[0].source, ConversationEntry::Source::saved);
  EXPECT_EQ(found[0].name, "c");
}

// Files from before conversations had ids: an autosave named by the directory alone and a saved
// session without "id" are listed, found and read under an id made from their path.
TEST_F(SessionIndex, FilesWithoutIdsAreFoundUnderTheIdOfTheirPath) {
  const std::string old = legacy_path(here.path());
  test::write_text(old, dump_indented(Json{{"name", "autosave"},
                                           {"saved", "2025-01-01T00:00:00"},
                                           {"workdir", here.path()},
                                           {"messages", user_and_reply("from before ids")}}));
  const std::string saved = put_saved("old", "", here.path(), user_and_reply("saved before ids"));
  test::age_file(saved, seconds{60});
  ConversationList list = conversations_of(here.path());
  ASSERT_EQ(list.entries.size(), 2u);
  EXPECT_EQ(list.entries[0].id, path_session_id(old));
  EXPECT_EQ(list.entries[0].first_task, "from before ids");
  EXPECT_EQ(list.entries[1].id, path_session_id(saved));
  EXPECT_EQ(ids(conversations_matching(path_session_id(old).substr(0, 12))),
            std::vector<std::string>{path_session_id(old)});
  AutosaveRead read = read_conversation(list.entries[1]);
  ASSERT_EQ(read.state, AutosaveRead::State::loaded) << read.error;
  EXPECT_EQ(read.id, path_session_id(saved));
  EXPECT_EQ(latest_autosave(here.path())->path, old);
}

TEST_F(SessionIndex, TheLatestAutosaveIsTheNewestThatCanBeResumed) {
  EXPECT_EQ(latest_autosave(here.path()), std::nullopt);
  put_autosave(here.path(), kIdA, user_and_reply("older"), seconds{100});
  put_autosave(here.path(), kIdB, user_and_reply("newer"), seconds{50});
  put_autosave(elsewhere.path(), kIdC, user_and_reply("elsewhere"), seconds{1});
  test::write_text(AUTOSAVE_DIR() + "/" + autosave_key(here.path()) + ".unreadable-1.json", "x");
  ASSERT_TRUE(latest_autosave(here.path()));
  EXPECT_EQ(latest_autosave(here.path())->id, kIdB);
}

TEST_F(SessionIndex, ANewerCopyIsAnyOtherFileOfTheIdChangedLater) {
  const std::string saved = put_saved("s", kIdA, here.path(), user_and_reply("t"), seconds{100});
  EXPECT_FALSE(newer_copy_exists(kIdA, saved));
  put_autosave(elsewhere.path(), kIdA, user_and_reply("t", "more"), seconds{200});
  EXPECT_FALSE(newer_copy_exists(kIdA, saved));
  put_autosave(here.path(), kIdA, user_and_reply("t", "more"), seconds{10});
  EXPECT_TRUE(newer_copy_exists(kIdA, saved));
  EXPECT_FALSE(newer_copy_exists(kIdA, autosave_path(here.path(), kIdA)));
  EXPECT_FALSE(newer_copy_exists(kIdB, saved));
}

TEST_F(SessionIndex, AConversationOpenInALiveProcessIsMarkedInTheList) {
  put_autosave(here.path(), kIdA, user_and_reply("a"));
  test::LiveProcess other;
  other.mark_open(kIdA);
  EXPECT_EQ(conversations_of(here.path()).entries.at(0).open_in, other.pid());
  other.kill();
  EXPECT_EQ(conversations_of(here.path()).entries.at(0).open_in, std::nullopt);
}

// Reading to resume moves a damaged autosave aside, as --continue always did; a damaged saved
// session is the user's file and stays.
TEST_F(SessionIndex, ReadingToResumeKeepsADamagedAutosaveAsideButNeverASavedSession) {
  const std::string autosave = autosave_path(here.path(), kIdA);
  test::write_text(autosave, "{\"messages\": 1}");
  const std::string saved = SESSIONS_DIR() + "/s.json";
  test::write_text(saved, "{\"id\": \"" + kIdB + "\", \"messages\": 1}");
  ConversationEntry a, s;
  a.id = kIdA;
  a.path = autosave;
  s.source = ConversationEntry::Source::saved;
  s.id = kIdB;
  s.path = saved;
  AutosaveRead read = read_conversation(a);
  EXPECT_EQ(read.state, AutosaveRead::State::unreadable);
  EXPECT_NE(read.kept_as, "");
  EXPECT_FALSE(test::exists(autosave));
  read = read_conversation(s);
  EXPECT_EQ(read.state, AutosaveRead::State::unreadable);
  EXPECT_EQ(read.kept_as, "");
  EXPECT_TRUE(test::exists(saved));
}

TEST(SessionHead, TheMembersBeforeTheMessagesAreReadFromTheStartAlone) {
  test::TempDir dir;
  struct Case {
    std::string text;
    bool object;
    std::string name, workdir;
    bool own_id;
  } cases[] = {
      {"{\"name\": \"n\", \"id\": \"" + test::kIdA +
           "\", \"saved\": \"s\", \"workdir\": \"/w\", \"messages\": [" + std::string(200000, ' ') +
           "]}",
       true, "n", "/w", true},
      {"{\"workdir\": 7, \"name\": \"n\", \"messages\": [], \"id\": \"" + test::kIdA + "\"}", true,
       "n", "", false},
      {"{\"name\": \"n\", \"workdir\": \"" + std::string(70000, 'w') + "\"}", true, "n", "", false},
      {"[{\"role\": \"user\"}]", false, "", "", false},
      {"{\"name\": \"\\ud800x\", \"id\": \"bad\"}", true, "\xEF\xBF\xBDx", "", false},
      {"", false, "", "", false},
  };
  for (const auto& tc : cases) {
    const std::string path = dir / "s.json";
    test::write_text(path, tc.text);
    SessionHead head = read_session_head(path);
    SCOPED_TRACE(tc.text.substr(0, 80));
    EXPECT_EQ(head.object, tc.object);
    EXPECT_EQ(head.name, tc.name);
    EXPECT_EQ(head.workdir, tc.workdir);
    EXPECT_EQ(head.id, !tc.object ? "" : tc.own_id ? test::kIdA : path_session_id(path));
  }
  EXPECT_THROW(read_session_head(dir / "missing.json"), OsError);
}

}  // namespace
}  // namespace velkor
