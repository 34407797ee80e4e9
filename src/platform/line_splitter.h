// Cuts a byte stream that arrives in pieces of any size into lines ending at LF; a stream gives the
// same lines however it is cut. Lines are raw: each keeps its terminator (LF, or CR LF) so callers
// that care can tell them apart; a lone CR is data.
//
// With a cap (`max_line`, for streams from programs that may never end a line), memory stays
// bounded: a line whose bytes before its terminator exceed the cap is handed on at once with its
// first `max_line` bytes, no terminator and `cut` set, and the rest of it, up to its LF, is
// dropped. The splitter then holds at most `max_line` + 1 bytes. Without a cap a line waits whole.
// One owner, no threads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velkor {

struct SplitLine {
  std::string text;  // raw, with its terminator; a cut line and a last unfinished line have none
  bool cut = false;  // longer than the cap: `text` is its beginning
};

class LineSplitter {
 public:
  static constexpr std::size_t kNoCap = static_cast<std::size_t>(-1);
  // `cut_stand_in`: what the block form writes in place of a line the cap cuts (see below).
  explicit LineSplitter(std::size_t max_line = kNoCap, std::string cut_stand_in = "")
      : max_line_(max_line > 0 ? max_line : 1), cut_stand_in_(std::move(cut_stand_in)) {}

  // Appends the lines that `piece` completes (or cuts) to `lines`.
  void feed(std::string_view piece, std::vector<SplitLine>& lines);
  // The same lines appended to one `block`, one after another, without a string per line: for a
  // fast stream read in place (see next_line). A line that the cap cuts is replaced whole by the
  // stand-in given at construction (which should end with its own LF), so that nothing of it is
  // mistaken for a line of its own.
  void feed(std::string_view piece, std::string& block);
  // At the end of the stream: appends the unfinished last line, if there is one, and keeps none.
  void finish(std::vector<SplitLine>& lines);

 private:
  void hand_on(bool cut, std::vector<SplitLine>& lines);
  // The block form once the pending line is known to be within the cap.
  void feed_block(std::string_view piece, std::string& block);
  void feed_slowly(std::string_view piece, std::string& block);

  std::size_t max_line_;
  std::string cut_stand_in_;
  // The line so far, without its LF: at most max_line_ bytes, or max_line_ + 1 when the last is a
  // CR that may begin a CR LF.
  std::string partial_;
  bool dropping_ = false;  // the current line was cut: skip to its LF
};

// The line of `block` at `pos` (up to and with its LF, or the rest when there is none), moving
// `pos` past it; false at the end of the block.
bool next_line(std::string_view block, std::size_t& pos, std::string_view& line);

}  // namespace velkor
