// The screen a pty session has drawn so far, replayed through the screen model and brought up to
// date on every question. Test code only.
#pragma once

#include <string>

#include "pty_session.h"
#include "screen_model.h"

namespace velkor::test {

class PtyScreen {
 public:
  PtyScreen(PtySession& session, int cols) : session_(session), model_(cols) {}

  // Waits until the cursor's row shows exactly `text`; false on time-out.
  bool wait_row(const std::string& text, double timeout_secs = 10) {
    return session_.wait_until(
        [&] {
          catch_up();
          return model_.cursor_row() == text;
        },
        timeout_secs);
  }
  std::string cursor_row() {
    catch_up();
    return model_.cursor_row();
  }
  const ScreenModel& model() {
    catch_up();
    return model_;
  }
  // Rows that show `needle` somewhere.
  int rows_showing(const std::string& needle) {
    catch_up();
    int n = 0;
    for (int r = 0; r < model_.rows(); ++r)
      if (model_.row(r).find(needle) != std::string::npos) ++n;
    return n;
  }
  // Every row, one per line, for a failure message.
  std::string dump() {
    catch_up();
    std::string out;
    for (int r = 0; r < model_.rows(); ++r) out += model_.row(r) + "\n";
    return out;
  }

 private:
  void catch_up() {
    model_.feed(session_.output().substr(seen_));
    seen_ = session_.output().size();
  }

  PtySession& session_;
  ScreenModel model_;
  std::size_t seen_ = 0;
};

}  // namespace velkor::test
