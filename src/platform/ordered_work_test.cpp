#include "platform/ordered_work.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velkor {
namespace {

using Work = OrderedWork<int, int>;

// Jobs that take longer the earlier they come, so later ones finish first.
Work::Worker slow_square(Work::Checkpoint checkpoint) {
  return [checkpoint](int& n) {
    checkpoint();
    std::this_thread::sleep_for(std::chrono::microseconds((50 - n % 50) * 20));
    return n * n;
  };
}

TEST(OrderedWork, ResultsComeInSubmissionOrderOnAnyNumberOfThreads) {
  for (std::size_t threads : {0u, 1u, 3u, 8u}) {
    SCOPED_TRACE(threads);
    std::vector<int> got;
    Work work(threads, 5, slow_square, [&](int& r) { got.push_back(r); });
    for (int i = 0; i < 200; ++i) work.push(i);
    work.finish();
    ASSERT_EQ(got.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(got[i], i * i);
  }
}

TEST(OrderedWork, NoMoreJobsInFlightThanTheWindow) {
  std::atomic<int> running{0}, most{0};
  std::size_t submitted = 0, taken = 0, most_ahead = 0;
  {
    Work work(
        4, 6,
        [&](Work::Checkpoint) -> Work::Worker {
          return [&](int& n) {
            int now = ++running;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            --running;
            return n;
          };
        },
        [&](int&) { ++taken; });
    for (int i = 0; i < 100; ++i) {
      work.push(i);
      ++submitted;
      most_ahead = std::max(most_ahead, submitted - taken);
    }
    work.finish();
  }
  EXPECT_EQ(taken, 100u);
  EXPECT_LE(most_ahead, 6u);
  EXPECT_LE(most.load(), 4);
}

// Threads start as jobs are handed in: two jobs on a pool of eight run on at most two threads of
// their own, and nothing handed in starts none.
TEST(OrderedWork, StartsNoMoreThreadsThanJobsHandedIn) {
  for (int jobs : {0, 2, 20}) {
    SCOPED_TRACE(jobs);
    std::mutex mu;
    std::set<std::thread::id> ran_on;
    std::vector<int> got;
    {
      Work work(
          8, 8,
          [&](Work::Checkpoint) -> Work::Worker {
            return [&](int& n) {
              std::lock_guard<std::mutex> lock(mu);
              ran_on.insert(std::this_thread::get_id());
              return n;
            };
          },
          [&](int& r) { got.push_back(r); });
      for (int i = 0; i < jobs; ++i) work.push(i);
      work.finish();
    }
    EXPECT_EQ(got.size(), static_cast<std::size_t>(jobs));
    EXPECT_LE(ran_on.size(), static_cast<std::size_t>(std::min(jobs, 8)));
    EXPECT_EQ(ran_on.count(std::this_thread::get_id()), 0u);
  }
}

TEST(OrderedWork, AFailingJobRaisesAtItsTurnAfterTheResultsBeforeIt) {
  for (std::size_t threads : {0u, 2u}) {
    SCOPED_TRACE(threads);
    std::vector<int> got;
    auto run = [&] {
      Work work(
          threads, 4,
          [](Work::Checkpoint) -> Work::Worker {
            return [](int& n) {
              if (n == 7) throw std::runtime_error("job 7 failed");
              return n;
            };
          },
          [&](int& r) { got.push_back(r); });
      for (int i = 0; i < 20; ++i) work.push(i);
      work.finish();
    };
    try {
      run();
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "job 7 failed");
    }
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
  }
}

TEST(OrderedWork, CtrlCStopsTheThreadsAndIsTakenOnce) {
  take_interrupt();
  std::atomic<int> started{0};
  auto endless = [&](Work::Checkpoint checkpoint) -> Work::Worker {
    return [&, checkpoint](int& n) {
      ++started;
      while (true) {
        checkpoint();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return n;
    };
  };
  std::thread ctrl_c([&] {
    while (started.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    raise_interrupt();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(
      {
        Work work(2, 4, endless, [](int&) {});
        for (int i = 0; i < 10; ++i) work.push(i);
        work.finish();
      },
      Interrupted);
  ctrl_c.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(interrupt_pending());
}

}  // namespace
}  // namespace velkor

namespace velkor {
namespace {

// The mask of the calling thread is what sched_getaffinity(0) reads, so narrowing it here is
// enough; it is put back at the end.
TEST(WorkerThreadCount, FollowsTheCpusThisProcessMayUse) {
  cpu_set_t saved;
  CPU_ZERO(&saved);
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &saved)) cpus.push_back(c);
  }
  EXPECT_EQ(worker_thread_count(), cpus.size());
  for (std::size_t want : {std::size_t{1}, std::size_t{2}}) {
    if (cpus.size() < want) continue;
    cpu_set_t narrow;
    CPU_ZERO(&narrow);
    for (std::size_t i = 0; i < want; ++i) CPU_SET(cpus[i], &narrow);
    ASSERT_EQ(sched_setaffinity(0, sizeof narrow, &narrow), 0);
    EXPECT_EQ(worker_thread_count(), want);
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
}

}  // namespace
}  // namespace velkor
