#include "platform/line_splitter.h"

#include <algorithm>
#include <cstring>

namespace velkor {

void LineSplitter::hand_on(bool cut, std::vector<SplitLine>& lines) {
  if (cut) partial_.resize(max_line_);
  lines.push_back({std::move(partial_), cut});
  partial_.clear();
}

void LineSplitter::feed(std::string_view piece, std::vector<SplitLine>& lines) {
  while (!piece.empty()) {
    std::size_t lf = piece.find('\n');
    bool ended = lf != std::string_view::npos;
    std::string_view part = piece.substr(0, lf);
    piece.remove_prefix(ended ? lf + 1 : piece.size());
    if (dropping_) {
      dropping_ = !ended;
      continue;
    }
    if (max_line_ == kNoCap) {
      partial_.append(part);
      if (ended) {
        partial_.push_back('\n');
        hand_on(false, lines);
      }
      continue;
    }
    std::size_t room = max_line_ + 1 - partial_.size();
    bool overflow = part.size() > room;
    partial_.append(part.substr(0, std::min(part.size(), room)));
    if (ended) {
      bool crlf = !overflow && !partial_.empty() && partial_.back() == '\r';
      if (overflow || partial_.size() - (crlf ? 1 : 0) > max_line_) {
        hand_on(true, lines);
      } else {
        partial_.push_back('\n');
        hand_on(false, lines);
      }
    } else if (overflow || (partial_.size() > max_line_ && partial_.back() != '\r')) {
      // Past the cap with no CR LF that could still bring it back under: cut it now.
      hand_on(true, lines);
      dropping_ = true;
    }
  }
}

void LineSplitter::feed(std::string_view piece, std::string& block) {
  if (dropping_) {
    std::size_t lf = piece.find('\n');
    if (lf == std::string_view::npos) return;
    dropping_ = false;
    piece.remove_prefix(lf + 1);
  }
  const std::size_t first = piece.find('\n');
  const std::size_t last = piece.rfind('\n');
  // Whole lines go over as they stand when none of them can be over the cap: the pending line
  // with the piece's first line, and the lines between the first and the last LF, which are no
  // longer than that stretch. Only a cap smaller than a piece makes the slow way necessary.
  const bool small = max_line_ == kNoCap ||
                     (first == std::string_view::npos ? partial_.size() + piece.size()
                                                      : partial_.size() + first) <= max_line_;
  if (small && (first == last || last - first <= max_line_ + 1)) {
    feed_block(piece, block);
    return;
  }
  feed_slowly(piece, block);
}

void LineSplitter::feed_slowly(std::string_view piece, std::string& block) {
  std::vector<SplitLine> lines;
  feed(piece, lines);
  for (auto& line : lines) block += line.cut ? cut_stand_in_ : line.text;
}

void LineSplitter::feed_block(std::string_view piece, std::string& block) {
  std::size_t last = piece.rfind('\n');
  if (last == std::string_view::npos) {
    partial_.append(piece);
    return;
  }
  block.append(partial_);
  partial_.clear();
  block.append(piece.substr(0, last + 1));
  std::string_view rest = piece.substr(last + 1);
  if (max_line_ != kNoCap && rest.size() > max_line_) {
    feed_slowly(rest, block);  // nothing is pending now: the cut comes out as the other form cuts
    return;
  }
  partial_.assign(rest);
}

bool next_line(std::string_view block, std::size_t& pos, std::string_view& line) {
  if (pos >= block.size()) return false;
  const void* lf = std::memchr(block.data() + pos, '\n', block.size() - pos);
  std::size_t end =
      lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - block.data()) + 1 : block.size();
  line = block.substr(pos, end - pos);
  pos = end;
  return true;
}

void LineSplitter::finish(std::vector<SplitLine>& lines) {
  if (!dropping_ && !partial_.empty()) hand_on(partial_.size() > max_line_, lines);
  partial_.clear();
  dropping_ = false;
}

}  // namespace velkor
