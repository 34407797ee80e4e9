#include "agent/session_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "conversation_files.h"
#include "platform/system_info.h"
#include "platform/text.h"
#include "test_support.h"

namespace velkor {
namespace {

using test::kIdA;
using test::kIdB;

class SessionLock : public ::testing::Test {
 protected:
  test::TempDir home;
  test::ScopedEnv home_env{"HOME", home.path()};
  std::string mark(const std::string& id) const { return LOCKS_DIR() + "/" + id + ".lock"; }
};

TEST_F(SessionLock, HoldingMarksTheConversationWithThisProcessAndReleasingTakesItAway) {
  {
    ConversationLock lock;
    lock.hold(kIdA);
    EXPECT_EQ(lock.id(), kIdA);
    const std::vector<std::string> words = split_ws(test::read_text(mark(kIdA)));
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0], std::to_string(::getpid()));
    EXPECT_EQ(words[1], process_start_time(::getpid()));
    EXPECT_EQ(test::mode_of(mark(kIdA)), 0600u);
    EXPECT_EQ(test::mode_of(LOCKS_DIR()), 0700u);
    // This process's own mark is no other process's.
    EXPECT_EQ(conversation_holder(kIdA), std::nullopt);

    // One mark at a time: the next conversation takes it over.
    lock.hold(kIdB);
    EXPECT_FALSE(test::exists(mark(kIdA)));
    EXPECT_TRUE(test::exists(mark(kIdB)));
    lock.hold("not-a-uuid/../../x");
    EXPECT_EQ(lock.id(), kIdB);
  }
  EXPECT_FALSE(test::exists(mark(kIdB)));
}

TEST_F(SessionLock, OnlyALiveProcessThatIsNotThisOneHolds) {
  test::LiveProcess other;
  other.mark_open(kIdA);
  EXPECT_EQ(conversation_holder(kIdA), other.pid());

  struct Case {
    const char* text;
    const char* what;
  } cases[] = {
      {"", "empty"},        {"abc 12", "no pid"},
      {"-5 1", "negative"}, {"99999999999999999999 1", "too long"},
      {"0", "zero"},
  };
  for (const auto& tc : cases) {
    test::write_text(mark(kIdB), tc.text);
    EXPECT_EQ(conversation_holder(kIdB), std::nullopt) << tc.what;
  }
  // A pid that a later process got: the start time in the mark is not that process's.
  test::write_text(mark(kIdB), std::to_string(other.pid()) + " 1\n");
  EXPECT_EQ(conversation_holder(kIdB), std::nullopt);
  // A mark without a start time (written elsewhere) is taken by its pid alone.
  test::write_text(mark(kIdB), std::to_string(other.pid()) + "\n");
  EXPECT_EQ(conversation_holder(kIdB), other.pid());
  // A mark too large to be one, and one that is a directory.
  test::write_text(mark(kIdB), std::to_string(other.pid()) + " " + std::string(300, '1'));
  EXPECT_EQ(conversation_holder(kIdB), std::nullopt);
  std::filesystem::remove(mark(kIdB));
  std::filesystem::create_directories(mark(kIdB));
  EXPECT_EQ(conversation_holder(kIdB), std::nullopt);
  EXPECT_EQ(conversation_holder("../" + kIdA), std::nullopt);

  // The mark of a killed process counts for nothing, and the next taker replaces it.
  other.kill();
  EXPECT_EQ(conversation_holder(kIdA), std::nullopt);
  ConversationLock lock;
  lock.hold(kIdA);
  EXPECT_EQ(split_ws(test::read_text(mark(kIdA))).at(0), std::to_string(::getpid()));
}

TEST_F(SessionLock, AMarkTakenOverByAnotherProcessIsLeftToIt) {
  test::LiveProcess other;
  ConversationLock lock;
  lock.hold(kIdA);
  other.mark_open(kIdA);  // the user answered yes in a second process
  lock.release();
  EXPECT_EQ(conversation_holder(kIdA), other.pid());
  EXPECT_EQ(lock.id(), "");
}

// A link in the mark's place is never written through; the conversation goes on unmarked.
TEST_F(SessionLock, ALinkAtTheMarkIsRefusedAndItsTargetKept) {
  test::write_text(home / "precious.txt", "precious");
  std::filesystem::create_directories(LOCKS_DIR());
  ASSERT_EQ(::symlink((home / "precious.txt").c_str(), mark(kIdA).c_str()), 0);
  ConversationLock lock;
  lock.hold(kIdA);
  EXPECT_EQ(lock.id(), "");
  EXPECT_EQ(test::read_text(home / "precious.txt"), "precious");
  EXPECT_TRUE(std::filesystem::is_symlink(mark(kIdA)));
}

}  // namespace
}  // namespace velkor
