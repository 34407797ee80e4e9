#include "hooks/hook_process.h"

#include <algorithm>
#include <chrono>

#include "platform/interrupt.h"
#include "platform/process.h"
#include "platform/process_runner.h"

namespace velkor {
namespace {

using Clock = std::chrono::steady_clock;

// After its exit, how long a hook's output may stay open and quiet before it counts as done.
constexpr double kQuietAfterExit = 0.1;
// SIGTERM to SIGKILL at a time-out.
constexpr double kKillGrace = 0.1;
// How long one wait lasts before every hook is looked at again: with one hook left it waits on
// that hook alone and wakes when it says something or ends; with several, the others are seen
// to end at most this late.
constexpr double kSoloSlice = 0.05;
constexpr double kSharedSlice = 0.005;
constexpr int kLinesPerLook = 4096;
constexpr int kLinesAtEnd = 65536;

double secs_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

struct Running {
  std::unique_ptr<Child> child;
  HookProcessResult* result = nullptr;
  Clock::time_point started, deadline;
  std::optional<Clock::time_point> exited_at;
  bool done = false;
};

void keep(std::string& into, std::string_view text, std::size_t cap, bool* over) {
  const std::size_t need = text.size() + (into.empty() ? 0 : 1);
  if (into.size() + need > cap) {
    if (over) *over = true;
    return;
  }
  if (!into.empty()) into += '\n';
  into.append(text);
}

void take(Running& r, const ChildLine& line) {
  if (line.stream == ChildStream::err) {
    keep(r.result->err, line.text, kMaxHookError, nullptr);
    return;
  }
  if (line.cut) r.result->out_over = true;
  keep(r.result->out, line.text, kMaxHookOutput, &r.result->out_over);
}

// A hook past the output limit has failed whatever it says next: it is not read to its end.
bool overflowed(const Running& r) { return r.result->out_over; }

// Takes the lines that are there, a batch at a time so that a hook writing as fast as they are
// taken still meets its time-out; one past the output limit is left at once.
void drain(Running& r) {
  for (int n = 0; n < kLinesPerLook && !overflowed(r); ++n)
    if (auto line = r.child->take_line(0))
      take(r, *line);
    else
      return;
}

void finish(Running& r, double grace) {
  const int status = r.child->end(grace);
  if (!r.result->timed_out && !r.result->status) r.result->status = status;
  // What it wrote before it ended, as far as it can matter.
  for (int n = 0; n < kLinesAtEnd && !overflowed(r); ++n)
    if (auto line = r.child->take_line(0))
      take(r, *line);
    else
      break;
  r.result->seconds = secs_between(r.started, Clock::now());
  r.done = true;
}

// Looks at one hook: takes what it said, notes its exit, ends it when it is done or overdue.
void look_at(Running& r, Clock::time_point now) {
  drain(r);
  if (overflowed(r)) {
    finish(r, 0);
    return;
  }
  if (!r.exited_at) {
    if (auto status = r.child->wait_exit(0)) {
      r.result->status = status;
      r.exited_at = now;
    }
  }
  if (r.exited_at) {
    if (r.child->output_ended() || secs_between(*r.exited_at, now) >= kQuietAfterExit) finish(r, 0);
  } else if (now >= r.deadline) {
    r.result->timed_out = true;
    finish(r, kKillGrace);
  }
}

// Waits for news from `r` for at most `secs`: a line, the end of its output, its exit.
void wait_on(Running& r, double secs, Clock::time_point now) {
  if (r.child->output_ended()) {
    r.child->wait_exit(secs);
    return;
  }
  if (r.exited_at)
    secs = std::min(secs, std::max(0.0, kQuietAfterExit - secs_between(*r.exited_at, now)));
  if (auto line = r.child->take_line(secs)) take(r, *line);
}

void start(Running& r, const HookJob& job, std::string_view input, const HookSpawn& spawn) {
  ChildOptions opts;
  opts.argv = shell_argv(job.command);
  opts.env = spawn.env;
  opts.cwd = spawn.cwd;
  opts.max_line = kMaxHookOutput + 1;
  opts.max_input_queued = std::max(opts.max_input_queued, input.size());
  opts.end_grace = kKillGrace;
  r.started = Clock::now();
  r.deadline = r.started + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(job.timeout_secs));
  try {
    r.child = spawn.start ? spawn.start(opts) : system_hook_starter()(opts);
  } catch (const Interrupted&) {
    throw;
  } catch (const std::exception& e) {
    r.result->start_error = e.what();
    r.done = true;
    return;
  }
  r.child->write(input);  // refused only when it has gone already: that shows in its status
  r.child->close_input();
}

}  // namespace

HookStarter system_hook_starter() {
  return [](const ChildOptions& opts) { return system_process_runner().start(opts); };
}

std::vector<HookProcessResult> run_hook_processes(const std::vector<HookJob>& jobs,
                                                  std::string_view input, const HookSpawn& spawn) {
  std::vector<HookProcessResult> results(jobs.size());
  std::vector<Running> running(jobs.size());
  try {
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      running[i].result = &results[i];
      start(running[i], jobs[i], input, spawn);
    }
    while (true) {
      const auto now = Clock::now();
      Running* next = nullptr;
      std::size_t left = 0;
      for (Running& r : running) {
        if (r.done) continue;
        look_at(r, now);
        if (r.done) continue;
        ++left;
        if (!next || r.deadline < next->deadline) next = &r;
      }
      if (!next) break;
      const auto after = Clock::now();
      const double until_deadline = std::max(0.0, secs_between(after, next->deadline));
      wait_on(*next, std::min(until_deadline, left == 1 ? kSoloSlice : kSharedSlice), after);
    }
  } catch (const Interrupted&) {
    // Pending again, so that each end below skips to SIGKILL at once.
    raise_interrupt();
    for (Running& r : running)
      if (r.child && !r.done) r.child->end(0);
    take_interrupt();
    throw;
  }
  return results;
}

}  // namespace velkor
