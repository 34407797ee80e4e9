// A small model of the terminal screen for end-to-end tests: it replays the bytes a pty session
// wrote and answers what a row shows. It knows the subset of VT100 that the line editor and the
// program emit: printable UTF-8 (every character one column wide), CR, LF, BS, TAB, cursor moves
// (ESC[nA/B/C/D/G, ESC[r;cH with the first row as the screen's top), erasing (ESC[K, ESC[J) and
// inserting or deleting characters (ESC[n@, ESC[nP). Colours and every other sequence change
// nothing it models. The screen has no bottom: a line feed on the last row adds a row, so rows keep
// their numbers. Test code only.
#pragma once

#include <string>
#include <vector>

namespace velkor::test {

class ScreenModel {
 public:
  explicit ScreenModel(int cols) : cols_(cols) {}

  // Replays more output; a sequence or character cut at the end waits for the next call.
  void feed(const std::string& bytes);

  // What row `r` shows, without trailing blanks ("" for a row never written).
  std::string row(int r) const;
  // The row the cursor is on.
  std::string cursor_row() const { return row(row_); }
  int cursor_y() const { return row_; }
  int cursor_x() const { return col_; }
  int rows() const { return static_cast<int>(cells_.size()); }

 private:
  using Row = std::vector<std::string>;  // one UTF-8 character (or "") per column
  Row& current();
  void put(const std::string& ch);
  void control_sequence(const std::string& params, char final);

  int cols_;
  int row_ = 0, col_ = 0;
  bool wrap_pending_ = false;  // the last column was written: the next character starts a new row
  std::vector<Row> cells_;
  std::string pending_;
};

}  // namespace velkor::test
