#include "platform/system_info.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velkor {
namespace {

// A child that waits to be killed, and after it is reaped a pid that no process holds.
TEST(ProcessFacts, RunningAndStartTimeTellALiveProcessFromAGoneOne) {
  EXPECT_TRUE(process_running(process_id()));
  const std::string own = process_start_time(process_id());
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(own.find_first_not_of("0123456789"), std::string::npos) << own;
  EXPECT_EQ(process_start_time(process_id()), own);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  EXPECT_TRUE(process_running(child));
  const std::string started = process_start_time(child);
  EXPECT_FALSE(started.empty());
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(process_running(child));
  EXPECT_EQ(process_start_time(child), "");

  for (long bad : {0L, -1L, 1L << 40}) {
    EXPECT_FALSE(process_running(bad)) << bad;
    EXPECT_EQ(process_start_time(bad), "") << bad;
  }
}

}  // namespace
}  // namespace velkor
