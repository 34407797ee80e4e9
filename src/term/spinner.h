// Spinner: the one-line waiting indicator. A drawing thread redraws one terminal line every
// 0.08 s (frame glyph, label, seconds elapsed, tail text or a patience message) until `stop`
// replaces it with a final status line.
//
// Threads: `start` launches the drawing thread, owned by the Spinner. The caller's thread and the
// drawing thread share one stop event, the tail text and the countdown (under a mutex) and
// `elapsed` (atomic); the
// thread's state is shared-owned, so a thread that outlives the 1-second wait of `stop` never
// touches a destroyed Spinner. The caller writes nothing between `start` and `stop`.
// All output goes through out_write (one call per frame and one for the final line).
// The cursor is hidden from `start` to `stop` (or destruction); platform/cursor.h shows it again
// if the process ends in between. Each frame is cut to the terminal width so that it never wraps.
// When standard output is not a terminal drawn on live (a file, a pipe, or plain output chosen at
// start-up) no frames are drawn and the cursor is left alone: only the final line is written,
// without cursor controls.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "term/style.h"

namespace velkor {

// A monotonic clock in seconds from any fixed origin; injectable for tests.
using SpinnerClock = std::function<double()>;
// The text of a countdown with `secs_left` whole seconds to go (at least 1).
using CountdownText = std::function<std::string(long secs_left)>;

class Spinner {
 public:
  static constexpr std::string_view F[10] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
  static const std::string PATIENCE_MSGS[5];
  static constexpr double FRAME_PERIOD = 0.08;

  explicit Spinner(std::string label = "Velkor", double patience_secs = 15);
  // A running spinner is stopped without a final line: its line is erased and the cursor shown.
  ~Spinner();
  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;

  // Replaces the clock; call before `start`.
  void set_clock(SpinnerClock clock);
  // Whether `start` draws frames; by default whether standard output is a terminal drawn on live
  // (live_output()). Call before `start`.
  void set_frames(bool on) { frames_ = on; }
  // Replaces the tail text; takes effect at the next frame. Safe from any thread.
  void set_sub(std::string sub);
  // Shows `text` of the whole seconds left, counting down over `seconds` from now, in the place
  // of the tail (and of a patience message) until they have run out. Safe from any thread.
  void count_down(double seconds, CountdownText text);
  // Whether frames are drawn (standard output is a terminal, or set_frames(true)).
  bool draws_frames() const { return frames_; }
  // Hides the cursor and starts the drawing thread. A second call does nothing.
  void start();
  // Ends the drawing (waiting at most 1 s for the thread) and writes the final line. Each call
  // writes a final line; a spinner never started writes one at once, with "0.00s".
  void stop(const std::string& status = "done", const std::string& col = bGRN);
  // Seconds since the drawing thread started, as of the last frame drawn; 0.0 before the first.
  double elapsed() const;

  const std::string& label() const { return label_; }
  double patience_secs() const { return patience_secs_; }

  // The bytes of one frame (frame counter `frame`, `elapsed` seconds in): CL, glyph, label,
  // elapsed with one decimal, and the tail: `notice` in yellow when not empty, else a patience
  // message once `elapsed` >= patience, else `sub`.
  static std::string render_frame(std::size_t frame, double elapsed, const std::string& label,
                                  const std::string& sub, double patience_secs,
                                  const std::string& notice = "");
  // The final status line with its line feed, preceded by SHOW and CL.
  static std::string render_final(const std::string& status, const std::string& col,
                                  const std::string& label, double elapsed);
  // The final status line with its line feed alone, as a spinner without frames writes it.
  static std::string final_text(const std::string& status, const std::string& col,
                                const std::string& label, double elapsed);

 private:
  struct State;
  static void draw_loop(std::shared_ptr<State> st, std::string label, double patience);
  void halt_thread();

  std::string label_;
  double patience_secs_;
  std::shared_ptr<State> state_;
  std::thread thread_;
  bool started_ = false;
  bool frames_;
  double quiet_start_ = 0;  // the clock at `start` when no frames are drawn
};

}  // namespace velkor
