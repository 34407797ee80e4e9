// Work spread over a few threads whose results are taken in the order the work was handed in.
//
// The owner hands in jobs with `push` and ends with `finish`; each call also takes, on the owner's
// thread and in submission order, every result that is ready at its head (`take`). At most
// `window` jobs are in flight (handed in and not yet taken): `push` waits while the window is
// full, so memory follows the jobs in flight, not the whole stream. With `threads` 0 every job runs
// at once on the owner's thread, which gives the same results one at a time (for comparison and
// for machines with one core).
//
// Each thread gets its own worker from `make_worker` (called on the owner's thread before any
// work starts), so per-thread buffers and match state need no locking. A thread is started with
// each job handed in until all have started: work of two jobs (a search of a small tree) starts
// two threads, not one per core. A worker calls the
// checkpoint it was made with at its waiting points: on a pool thread it raises Interrupted when
// Ctrl+C is pending or the pool is being torn down, without taking the interrupt (only the owner
// takes it); on the owner's thread it is `check_interrupt`. An exception from a job is raised by
// `push`/`finish` when that job's turn comes, after the results before it were taken.
//
// Ctrl+C: the owner's waits raise Interrupted at once; the destructor stops handing out jobs and
// joins the threads, which leave their current job at its next checkpoint.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/interrupt.h"

namespace velkor {

// The number of threads worth starting for work that keeps every core busy: the CPUs this process
// may run on (its affinity mask), at least 1.
std::size_t worker_thread_count();

template <class Job, class Result>
class OrderedWork {
 public:
  using Checkpoint = std::function<void()>;
  using Worker = std::function<Result(Job&)>;

  OrderedWork(std::size_t threads, std::size_t window,
              const std::function<Worker(Checkpoint)>& make_worker,
              std::function<void(Result&)> take)
      : window_(window == 0 ? 1 : window), take_(std::move(take)) {
    if (threads == 0) {
      inline_worker_ = make_worker([] { check_interrupt(); });
      return;
    }
    workers_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
      workers_.push_back(make_worker([this] {
        if (stopping_ || interrupt_pending()) throw Interrupted();
      }));
    }
    threads_.reserve(threads);
  }

  ~OrderedWork() { stop_and_join(); }

  OrderedWork(const OrderedWork&) = delete;
  OrderedWork& operator=(const OrderedWork&) = delete;

  void push(Job job) {
    if (inline_worker_) {
      Result r = inline_worker_(job);
      take_(r);
      return;
    }
    {
      std::unique_lock<std::mutex> lock(mu_);
      wait_for_head(lock, [&] { return slots_.size() < window_; });
      slots_.push_back(Slot{std::move(job), std::nullopt, nullptr, false});
    }
    if (threads_.size() < workers_.size()) start_thread();
    work_cv_.notify_one();
    take_ready();
  }

  // Waits for every job handed in and takes its result.
  void finish() {
    if (inline_worker_) return;
    std::unique_lock<std::mutex> lock(mu_);
    wait_for_head(lock, [&] { return slots_.empty(); });
  }

 private:
  struct Slot {
    Job job;
    std::optional<Result> result;
    std::exception_ptr error;
    bool done = false;
  };

  void start_thread() {
    Worker& worker = workers_[threads_.size()];  // workers_ never grows: the reference stays
    try {
      threads_.emplace_back([this, &worker] { run(worker); });
    } catch (...) {
      stop_and_join();
      throw;
    }
  }

  void stop_and_join() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    work_cv_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

  void run(Worker& worker) {
    std::unique_lock<std::mutex> lock(mu_);
    while (true) {
      work_cv_.wait(lock, [&] { return stopping_ || next_ < base_ + slots_.size(); });
      if (stopping_) return;
      std::size_t index = next_++;
      Job job = std::move(slots_[index - base_].job);
      lock.unlock();
      std::optional<Result> result;
      std::exception_ptr error;
      try {
        result.emplace(worker(job));
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      // The slot is still there: only the owner removes slots, and only finished ones.
      Slot& s = slots_[index - base_];
      s.result = std::move(result);
      s.error = error;
      s.done = true;
      if (index == base_) head_cv_.notify_one();
    }
  }

  // Takes finished results at the head until `ready` holds, waiting for the head as needed.
  template <class Pred>
  void wait_for_head(std::unique_lock<std::mutex>& lock, Pred ready) {
    while (true) {
      take_head(lock);
      if (ready()) return;
      interruptible_wait_until(head_cv_, lock, std::chrono::steady_clock::now() + kWaitSlice,
                               [&] { return !slots_.empty() && slots_.front().done; });
    }
  }

  void take_ready() {
    std::unique_lock<std::mutex> lock(mu_);
    take_head(lock);
  }

  // Takes every finished result at the head, in order; the lock is let go while `take_` runs.
  void take_head(std::unique_lock<std::mutex>& lock) {
    while (!slots_.empty() && slots_.front().done) {
      Slot s = std::move(slots_.front());
      slots_.pop_front();
      ++base_;
      lock.unlock();
      if (s.error) {
        // A worker that left because of Ctrl+C did not take the interrupt; take it here.
        check_interrupt();
        std::rethrow_exception(s.error);
      }
      take_(*s.result);
      lock.lock();
    }
  }

  static constexpr std::chrono::seconds kWaitSlice{3600};

  std::size_t window_;
  std::function<void(Result&)> take_;
  Worker inline_worker_;         // with no threads: the owner runs every job
  std::vector<Worker> workers_;  // one per thread, made before any work
  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::condition_variable work_cv_;    // a job was handed in, or the pool stops
  std::condition_variable head_cv_;    // the job at the head finished
  std::deque<Slot> slots_;             // jobs in flight, the head first
  std::size_t base_ = 0;               // submission index of slots_.front()
  std::size_t next_ = 0;               // submission index of the next job to start
  std::atomic<bool> stopping_{false};  // read by checkpoints without the lock
};

}  // namespace velkor
