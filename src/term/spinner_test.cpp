#include "term/spinner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "ansi_template.h"
#include "platform/cursor.h"
#include "term/columns.h"
#include "test_support.h"

namespace velkor {
namespace {

using test::ansi;

// Records every out_write call separately; safe against the drawing thread.
class WriteLog {
 public:
  // The sink refers to this object, so the log must outlive the spinners that write to it; the
  // tests declare it before the spinner for that reason.
  WriteLog() {
    previous_ = set_output_sink([this](std::string_view s) {
      std::lock_guard lock(mu_);
      // Copied into a string, since the view need not stay valid after the call.
      writes_.emplace_back(s);
    });
  }
  ~WriteLog() { set_output_sink(std::move(previous_)); }
  std::vector<std::string> writes() {
    std::lock_guard lock(mu_);
    // Returns a copy made under the lock, so a test can examine it while the drawing thread adds
    // more.
    return writes_;
  }
  // Waits (up to 5 s) until at least n writes have arrived.
  bool wait_for(std::size_t n) {
    for (int i = 0; i < 500; ++i) {
      if (writes().size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> writes_;
  OutputSink previous_;
};

// A clock that gives the scripted times in turn and then stays at the last one.
SpinnerClock scripted_clock(std::vector<double> times) {
  // std::function needs a copyable target and a mutex cannot be copied, so the state is held by
  // shared_ptr. Copies of the clock then advance together.
  auto shared = std::make_shared<std::pair<std::mutex, std::vector<double>>>();
  shared->second = std::move(times);
  auto index = std::make_shared<std::size_t>(0);
  return [shared, index] {
    std::lock_guard lock(shared->first);
    auto& t = shared->second;
    // The index stops at the last entry, so the list must hold at least one time.
    double v = t[std::min(*index, t.size() - 1)];
    ++*index;
    return v;
  };
}

TEST(Spinner, FrameAndFinalLineBytes) {
  EXPECT_EQ(Spinner::render_frame(3, 3.4, "Velkor", "", 15),
            ansi("«CL»«95»«1» ⠸ «0»«96»Velkor«0»«90»  3.4s«0»"));
  EXPECT_EQ(Spinner::render_frame(5, 17.0, "Velkor", "", 15),
            ansi("«CL»«95»«1» ⠴ «0»«96»Velkor«0»«90»  17.0s«0»"
                 "«93»  Velkor is working hard on your request, be patient!«0»"));
  // 0.04 shows as 0.0 with one decimal, and the leading blanks of the label are kept.
  EXPECT_EQ(Spinner::render_frame(0, 0.04, "  Read", "reading", 999),
            ansi("«CL»«95»«1» ⠋ «0»«96»  Read«0»«90»  0.0s«0»«90»  reading«0»"));
  EXPECT_EQ(Spinner::render_final("done", bGRN, "Velkor", 2.314),
            ansi("«SHOW»«CL»«92»«1» ✓ «0»«97»Velkor«0»«90»  done«0»«90»  2.31s«0»\n"));
}

TEST(Spinner, FinalIconFollowsColour) {
  struct Case {
    // GRN is included to show that a colour resembling bGRN does not earn the tick.
    std::string col, icon;
  } cases[] = {{bGRN, "✓"}, {bRED, "✗"}, {bYLW, "⚠"}, {bCYN, "⚠"}, {GRN, "⚠"}};
  for (const auto& k : cases) {
    std::string line = Spinner::render_final("x", k.col, "L", 0);
    EXPECT_NE(line.find(k.col + BOLD + " " + k.icon + " " + R), std::string::npos) << k.icon;
  }
}

TEST(Spinner, FramesCycleThroughAllTenGlyphs) {
  const char* glyphs[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏", "⠋", "⠙"};
  // Twelve frames go two past the ten glyphs, so the return to the first is seen as well.
  for (std::size_t i = 0; i < 12; ++i) {
    std::string f = Spinner::render_frame(i, 1, "V", "", 15);
    // The glyph part must follow CL directly, so it is expected at the position equal to CL's
    // length.
    EXPECT_EQ(f.find(bMAG + BOLD + " " + glyphs[i] + " "), CL.size()) << i;
  }
}

TEST(Spinner, TailBeforeAndAfterPatience) {
  const std::string sub = "thinking";
  struct Case {
    double elapsed, patience;
    std::string tail;  // the expected tail text, without styling
    bool patience_msg;
  } cases[] = {
      {0.0, 15, sub, false},
      {14.99, 15, sub, false},
      {15.0, 15, Spinner::PATIENCE_MSGS[0], true},  // the test is "greater than or equal"
      {22.99, 15, Spinner::PATIENCE_MSGS[0], true},
      {23.0, 15, Spinner::PATIENCE_MSGS[1], true},
      {31.0, 15, Spinner::PATIENCE_MSGS[2], true},
      {39.0, 15, Spinner::PATIENCE_MSGS[3], true},
      {47.0, 15, Spinner::PATIENCE_MSGS[4], true},
      {55.0, 15, Spinner::PATIENCE_MSGS[0], true},
      {600.0, 999, sub, false},
  };
  for (const auto& k : cases) {
    std::string frame = Spinner::render_frame(0, k.elapsed, "V", sub, k.patience);
    std::string want = c(k.patience_msg ? bYLW : bBLK, "  " + k.tail);
    // Comes first because the subtraction in the next check would wrap around if the frame were
    // shorter than the tail.
    ASSERT_GE(frame.size(), want.size());
    EXPECT_EQ(frame.substr(frame.size() - want.size()), want) << k.elapsed;
  }
  // No tail at all without a sub text.
  EXPECT_EQ(Spinner::render_frame(0, 1, "V", "", 15),
            ansi("«CL»«95»«1» ⠋ «0»«96»V«0»«90»  1.0s«0»"));
}

TEST(Spinner, PatienceScheduleFromInjectedClock) {
  WriteLog log;
  test::ScopedEnv cols("COLUMNS", "100");
  Spinner sp;
  sp.set_frames(true);
  // The first reading is the start, so the frames see 14.9, 15.0, 22.9, 23.0, 54.9 and 55.0 s:
  // both sides of the patience limit and of two message changes. Further frames stay at 55.0.
  sp.set_clock(scripted_clock({1000.0, 1014.9, 1015.0, 1022.9, 1023.0, 1054.9, 1055.0}));
  sp.set_sub("waiting");
  sp.start();
  ASSERT_TRUE(log.wait_for(7));  // HIDE and six frames
  sp.stop();
  auto w = log.writes();
  // Seven awaited writes and the final line; the thread may have added more frames before stop.
  ASSERT_GE(w.size(), 8u);
  EXPECT_EQ(w[0], HIDE);
  const std::string* msgs = Spinner::PATIENCE_MSGS;
  struct Want {
    std::string secs, tail;
  } want[] = {{"14.9", c(bBLK, "  waiting")},    {"15.0", c(bYLW, "  " + msgs[0])},
              {"22.9", c(bYLW, "  " + msgs[0])}, {"23.0", c(bYLW, "  " + msgs[1])},
              {"54.9", c(bYLW, "  " + msgs[4])}, {"55.0", c(bYLW, "  " + msgs[0])}};
  for (std::size_t i = 0; i < 6; ++i) {
    // Frame i is at i + 1 because HIDE comes first. 1014.9 - 1000.0 is not exactly 14.9 in binary,
    // but one decimal hides the difference.
    EXPECT_EQ(w[i + 1], Spinner::render_frame(i, std::stod(want[i].secs), "Velkor", "waiting", 15));
    // Checks the text against the table too, since the comparison above would hold even if
    // render_frame chose the wrong message.
    EXPECT_NE(w[i + 1].find("  " + want[i].secs + "s" + R + want[i].tail), std::string::npos) << i;
  }
  // The final line carries the last frame's elapsed time.
  EXPECT_EQ(w.back(), Spinner::render_final("done", bGRN, "Velkor", 55.0));
  EXPECT_DOUBLE_EQ(sp.elapsed(), 55.0);
}

TEST(Spinner, StopRightAfterStartWritesZeroTime) {
  WriteLog log;
  {
    Spinner sp("Planning");
    sp.set_frames(true);
    sp.start();
    sp.stop();
    auto w = log.writes();
    // HIDE and the final line are certain. Whether a frame lies between them depends on the thread
    // getting to run before stop.
    ASSERT_GE(w.size(), 2u);
    EXPECT_EQ(w.front(), HIDE);
    EXPECT_EQ(w.back(),
              ansi("«SHOW»«CL»«92»«1» ✓ «0»«97»Planning«0»«90»  done«0»«90»  0.00s«0»\n"));
    EXPECT_FALSE(cursor_hidden());
  }
  // Nothing is drawn after the final line, not even when the spinner goes away.
  std::size_t n = log.writes().size();
  // 200 ms is two and a half frame periods, time enough for a leftover thread to show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(log.writes().size(), n);
}

TEST(Spinner, StopWithoutStartWritesFinalLineAtOnce) {
  WriteLog log;
  Spinner sp("Profiling");
  sp.set_frames(true);
  sp.stop("error", bRED);
  auto w = log.writes();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0], ansi("«SHOW»«CL»«91»«1» ✗ «0»«97»Profiling«0»«90»  error«0»«90»  0.00s«0»\n"));
}

TEST(Spinner, EachFrameIsOneWriteAndSubTakesEffect) {
  WriteLog log;
  // A patience of 999 s keeps the patience message from taking the place of the sub text.
  Spinner sp("  Bash", 999);
  sp.set_frames(true);
  sp.start();
  ASSERT_TRUE(log.wait_for(2));
  sp.set_sub("npm test");
  // Two more writes are needed: the first may be a frame that copied its tail before set_sub, the
  // second must have the new text.
  std::size_t before = log.writes().size();
  ASSERT_TRUE(log.wait_for(before + 2));
  sp.stop("0.42s", bGRN);
  auto w = log.writes();
  for (std::size_t i = 1; i + 1 < w.size(); ++i) {
    EXPECT_EQ(w[i].rfind(CL, 0), 0u) << i;  // every frame starts with CL
    // A second CL would mean that two frames had been joined in one write.
    EXPECT_EQ(w[i].find(CL, 1), std::string::npos) << i;
  }
  EXPECT_NE(w[w.size() - 2].find(c(bBLK, "  npm test")), std::string::npos);
}

TEST(Spinner, DestroyingRunningSpinnerStopsThreadAndShowsCursor) {
  WriteLog log;
  {
    Spinner sp;
    sp.set_frames(true);
    sp.start();
    ASSERT_TRUE(log.wait_for(2));
    EXPECT_TRUE(cursor_hidden());
  }
  auto w = log.writes();
  EXPECT_EQ(w.back(), CL + SHOW);
  EXPECT_FALSE(cursor_hidden());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(log.writes().size(), w.size());
}

TEST(Spinner, WithoutFramesWritesOnlyTheFinalLine) {
  WriteLog log;
  {
    Spinner sp("Velkor");
    sp.set_frames(false);
    sp.set_clock(scripted_clock({100.0, 102.5}));
    sp.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    sp.stop();
    EXPECT_FALSE(cursor_hidden());
  }
  auto w = log.writes();
  ASSERT_EQ(w.size(), 1u);
  // No cursor control where no frame was drawn.
  EXPECT_EQ(w[0], ansi("«92»«1» ✓ «0»«97»Velkor«0»«90»  done«0»«90»  2.50s«0»\n"));
}

TEST(Spinner, PlainOutputDrawsNoFramesAndWritesTheLineAlone) {
  test::ScopedOutputStyle plain(OutputStyle::plain);
  WriteLog log;
  Spinner sp("Planning");
  EXPECT_FALSE(sp.draws_frames());
  sp.set_clock([] { return 7.0; });
  sp.start();
  sp.stop("error", bRED);
  auto w = log.writes();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0], " ✗ Planning  error  0.00s\n");
}

TEST(Spinner, FramesAreCutToTheTerminalWidth) {
  test::ScopedEnv cols("COLUMNS", "30");
  WriteLog log;
  Spinner sp("Velkor", 0);  // the long patience message from the first frame
  sp.set_frames(true);
  sp.start();
  ASSERT_TRUE(log.wait_for(3));
  sp.stop();
  auto w = log.writes();
  ASSERT_GE(w.size(), 3u);
  for (std::size_t i = 1; i + 1 < w.size(); ++i) {
    // 29 is the 30 columns less the one that draw_loop keeps free.
    EXPECT_LE(text_columns(w[i]), 29u) << i;
    EXPECT_NE(w[i].find("Velkor"), std::string::npos) << i;
  }
}

}  // namespace
}  // namespace velkor
