#include "platform/interrupt.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

namespace velkor {
namespace {

TEST(Interrupt, SigintSetsTheFlagAndEndsAnInterruptibleSleep) {
  install_interrupt_handlers();
  take_interrupt();
  std::thread sender([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(getpid(), SIGINT);
  });
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_THROW(interruptible_sleep(10), Interrupted);
  sender.join();
  // Far below the ten seconds asked for, so the sleep was cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_FALSE(interrupt_pending());
}

TEST(Interrupt, WaitReturnsThePredicateOrRaises) {
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock lock(m);
  auto soon = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
  EXPECT_FALSE(interruptible_wait_until(cv, lock, soon, [] { return false; }));
  // The deadline has already passed, but the predicate is tested before the clock.
  EXPECT_TRUE(interruptible_wait_until(cv, lock, soon, [] { return true; }));
  raise_interrupt();
  EXPECT_THROW(
      interruptible_wait_until(cv, lock, soon + std::chrono::seconds(5), [] { return false; }),
      Interrupted);
  check_interrupt();  // the flag was taken
}

// Run in a child process each: deferring is for the rest of the process.
TEST(InterruptDeathTest, ADeferredTerminateSignalActsAsCtrlCOnceThenEndsTheProcess) {
  EXPECT_EXIT(
      {
        install_interrupt_handlers();
        take_interrupt();
        defer_terminate_signals();
        if (deferred_terminate_signal() != 0) _exit(1);
        kill(getpid(), SIGTERM);
        try {
          interruptible_sleep(10);
          _exit(2);
        } catch (const Interrupted&) {
        }
        if (deferred_terminate_signal() != SIGTERM) _exit(3);
        kill(getpid(), SIGHUP);  // the second ends the process, with the status of its own
        _exit(4);
      },
      ::testing::ExitedWithCode(128 + SIGHUP), "");
  // Without deferring, the signal ends the process at once.
  EXPECT_EXIT(
      {
        install_interrupt_handlers();
        kill(getpid(), SIGTERM);
        _exit(5);
      },
      ::testing::ExitedWithCode(128 + SIGTERM), "");
}

}  // namespace
}  // namespace velkor
