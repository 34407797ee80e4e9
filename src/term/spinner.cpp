#include "term/spinner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "platform/cursor.h"
#include "platform/terminal.h"
#include "term/columns.h"

namespace velkor {

const std::string Spinner::PATIENCE_MSGS[5] = {
    "Velkor is working hard on your request, be patient!",
    "Still thinking… this one's a thinker.",
    "Hang tight — Velkor is deep in thought.",
    "Almost there… probably.",
    "Crunching code. Please hold.",
};

struct Spinner::State {
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;  // the stop event
  bool done = false;  // the drawing thread has returned
  std::string sub;
  CountdownText countdown;   // empty when none runs
  double countdown_end = 0;  // on `clock`
  std::atomic<double> elapsed{0.0};
  SpinnerClock clock;

  // The countdown's text at `now` (under mu); a countdown that has run out is dropped.
  std::string countdown_at(double now) {
    if (!countdown) return "";
    const double left = std::ceil(countdown_end - now);
    if (!(left >= 1)) {
      countdown = nullptr;
      return "";
    }
    return countdown(static_cast<long>(std::min(left, 1e9)));
  }
};

namespace {

double steady_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

}  // namespace

void Spinner::draw_loop(std::shared_ptr<State> st, std::string label, double patience) {
  const double start = st->clock();
  std::size_t frame = 0;
  std::unique_lock lock(st->mu);
  while (!st->stop) {
    const double now = st->clock();
    double el = now - start;
    st->elapsed.store(el);
    std::string sub = st->sub;
    std::string notice = st->countdown_at(now);
    lock.unlock();
    // One column short of the width: a line that filled it would leave the cursor waiting to wrap.
    const auto width = static_cast<std::size_t>(std::max(1, COLS() - 1));
    out_write(
        cut_to_columns(Spinner::render_frame(frame, el, label, sub, patience, notice), width));
    out_flush();
    lock.lock();
    // Waiting on the event rather than sleeping lets `stop` end the thread at once.
    st->cv.wait_for(lock, std::chrono::duration<double>(Spinner::FRAME_PERIOD),
                    [&] { return st->stop; });
    ++frame;
  }
  st->done = true;
  st->cv.notify_all();
}

Spinner::Spinner(std::string label, double patience_secs)
    : label_(std::move(label)),
      patience_secs_(patience_secs),
      state_(std::make_shared<State>()),
      frames_(is_terminal(1) && live_output()) {
  state_->clock = steady_seconds;
}

Spinner::~Spinner() {
  // After stop the thread has been joined or detached, so joinable() is false and nothing more is
  // written.
  if (started_ && thread_.joinable()) {
    halt_thread();
    out_write(CL + SHOW);
    out_flush();
    note_cursor_hidden(false);
  }
}

void Spinner::set_clock(SpinnerClock clock) {
  std::lock_guard lock(state_->mu);
  // Calling an empty std::function would throw, so an empty clock selects the default.
  state_->clock = clock ? std::move(clock) : SpinnerClock(steady_seconds);
}

void Spinner::set_sub(std::string sub) {
  std::lock_guard lock(state_->mu);
  state_->sub = std::move(sub);
}

void Spinner::count_down(double seconds, CountdownText text) {
  std::lock_guard lock(state_->mu);
  state_->countdown = std::move(text);
  state_->countdown_end = state_->clock() + seconds;
}

void Spinner::start() {
  if (started_) return;
  started_ = true;
  if (!frames_) {
    std::lock_guard lock(state_->mu);
    quiet_start_ = state_->clock();
    return;
  }
  // The hook and the note come before HIDE, so that a process ending right after it still gets its
  // cursor back.
  install_cursor_restore();
  note_cursor_hidden(true);
  out_write(HIDE);
  out_flush();
  // The thread gets copies of label and patience plus the shared state. It needs nothing from this
  // object, which is what allows halt_thread to detach it.
  thread_ = std::thread(draw_loop, state_, label_, patience_secs_);
}

void Spinner::halt_thread() {
  std::unique_lock lock(state_->mu);
  state_->stop = true;
  state_->cv.notify_all();
  if (!thread_.joinable()) return;
  // Waiting releases the mutex, which draw_loop needs in order to see stop and set done.
  bool ended = state_->cv.wait_for(lock, std::chrono::seconds(1), [&] { return state_->done; });
  lock.unlock();
  // A thread stuck in a write past the wait keeps only the shared state alive, never `this`.
  if (ended)
    thread_.join();
  else
    thread_.detach();
}

void Spinner::stop(const std::string& status, const std::string& col) {
  halt_thread();
  if (started_ && !frames_) {
    std::lock_guard lock(state_->mu);
    state_->elapsed.store(state_->clock() - quiet_start_);
  }
  // The cursor controls are for a terminal that frames were drawn on; a file gets the line alone.
  out_write(frames_ ? render_final(status, col, label_, elapsed())
                    : final_text(status, col, label_, elapsed()));
  out_flush();
  note_cursor_hidden(false);
}

double Spinner::elapsed() const { return state_->elapsed.load(); }

std::string Spinner::render_frame(std::size_t frame, double elapsed, const std::string& label,
                                  const std::string& sub, double patience_secs,
                                  const std::string& notice) {
  std::string tail;
  if (!notice.empty()) {
    tail = c(bYLW, "  " + notice);
  } else if (elapsed >= patience_secs) {
    double period = std::floor((elapsed - patience_secs) / 8);
    auto index = std::isfinite(period) ? static_cast<std::size_t>(std::fmod(period, 5)) : 0;
    tail = c(bYLW, "  " + PATIENCE_MSGS[index]);
  } else if (!sub.empty()) {
    tail = c(bBLK, "  " + sub);
  }
  std::string glyph(F[frame % 10]);
  return CL + c(bMAG, BOLD, " " + glyph + " ") + c(bCYN, label) +
         c(bBLK, "  " + fixed(elapsed, 1) + "s") + tail;
}

std::string Spinner::final_text(const std::string& status, const std::string& col,
                                const std::string& label, double elapsed) {
  std::string icon = col == bGRN ? "✓" : col == bRED ? "✗" : "⚠";
  return c(col, BOLD, " " + icon + " ") + c(bWHT, label) + c(bBLK, "  " + status) +
         c(bBLK, "  " + fixed(elapsed, 2) + "s") + "\n";
}

std::string Spinner::render_final(const std::string& status, const std::string& col,
                                  const std::string& label, double elapsed) {
  return SHOW + CL + final_text(status, col, label, elapsed);
}

}  // namespace velkor
