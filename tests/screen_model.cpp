#include "screen_model.h"

#include <algorithm>
#include <cstdlib>

namespace velkor::test {
namespace {

// Bytes in the UTF-8 character that starts with `lead` (1 for a stray continuation byte).
std::size_t utf8_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// The numbers of a parameter string such as "2;5"; an empty field reads as 0.
std::vector<int> numbers(const std::string& params) {
  std::vector<int> out;
  std::size_t start = 0;
  while (true) {
    std::size_t semi = params.find(';', start);
    out.push_back(std::atoi(params.substr(start, semi - start).c_str()));
    if (semi == std::string::npos) return out;
    start = semi + 1;
  }
}

}  // namespace

ScreenModel::Row& ScreenModel::current() {
  if (static_cast<int>(cells_.size()) <= row_) cells_.resize(static_cast<std::size_t>(row_) + 1);
  Row& r = cells_[static_cast<std::size_t>(row_)];
  r.resize(static_cast<std::size_t>(cols_));
  return r;
}

void ScreenModel::put(const std::string& ch) {
  if (wrap_pending_) {
    wrap_pending_ = false;
    col_ = 0;
    ++row_;
  }
  current()[static_cast<std::size_t>(col_)] = ch;
  if (col_ == cols_ - 1)
    wrap_pending_ = true;
  else
    ++col_;
}

void ScreenModel::control_sequence(const std::string& params, char final) {
  if (!params.empty() && params[0] == '?') return;  // modes: bracketed paste, cursor visibility
  std::vector<int> n = numbers(params);
  const int count = std::max(1, n[0]);  // a missing or zero count means one
  wrap_pending_ = false;
  Row& r = current();
  auto at = r.begin() + col_;
  switch (final) {
    case 'A':
      row_ = std::max(0, row_ - count);
      break;
    case 'B':
      row_ += count;
      break;
    case 'C':
      col_ = std::min(cols_ - 1, col_ + count);
      break;
    case 'D':
      col_ = std::max(0, col_ - count);
      break;
    case 'G':
      col_ = std::clamp(count - 1, 0, cols_ - 1);
      break;
    case 'H':  // the screen's top is the first row the model has
      row_ = std::max(0, n[0] - 1);
      col_ = std::clamp((n.size() > 1 ? n[1] : 1) - 1, 0, cols_ - 1);
      break;
    case 'K':
      if (n[0] == 0) std::fill(at, r.end(), "");
      if (n[0] == 1) std::fill(r.begin(), at + 1, "");
      if (n[0] == 2) std::fill(r.begin(), r.end(), "");
      break;
    case 'J':
      if (n[0] == 0) {
        std::fill(at, r.end(), "");
        for (std::size_t i = static_cast<std::size_t>(row_) + 1; i < cells_.size(); ++i)
          cells_[i].clear();
      } else if (n[0] == 2) {
        for (Row& each : cells_) each.clear();
      }
      break;
    case '@': {
      int k = std::min(count, cols_ - col_);
      r.insert(at, static_cast<std::size_t>(k), "");
      r.resize(static_cast<std::size_t>(cols_));
      break;
    }
    case 'P': {
      int k = std::min(count, cols_ - col_);
      r.erase(at, at + k);
      r.resize(static_cast<std::size_t>(cols_));
      break;
    }
    default:
      break;  // colours and anything else the model does not draw
  }
}

void ScreenModel::feed(const std::string& bytes) {
  pending_ += bytes;
  const std::string& s = pending_;
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char ch = static_cast<unsigned char>(s[i]);
    if (ch == 0x1b) {
      if (i + 1 >= s.size()) break;
      char kind = s[i + 1];
      if (kind == '[') {
        std::size_t j = i + 2;
        while (j < s.size() && (s[j] < 0x40 || s[j] > 0x7e)) ++j;
        if (j >= s.size()) break;
        control_sequence(s.substr(i + 2, j - i - 2), s[j]);
        i = j + 1;
      } else if (kind == ']') {  // OSC: up to BEL or ESC backslash
        std::size_t bel = s.find('\x07', i), st = s.find("\x1b\\", i + 2);
        std::size_t end = std::min(bel == std::string::npos ? bel : bel + 1,
                                   st == std::string::npos ? st : st + 2);
        if (end == std::string::npos) break;
        i = end;
      } else if (kind == '(' || kind == ')') {  // character set choice: one more byte
        if (i + 2 >= s.size()) break;
        i += 3;
      } else {
        i += 2;  // keypad modes, saved cursor and the like
      }
    } else if (ch == '\r') {
      col_ = 0;
      wrap_pending_ = false;
      ++i;
    } else if (ch == '\n') {
      ++row_;
      wrap_pending_ = false;
      ++i;
    } else if (ch == '\b') {
      if (col_ > 0) --col_;
      wrap_pending_ = false;
      ++i;
    } else if (ch == '\t') {
      col_ = std::min(cols_ - 1, (col_ / 8 + 1) * 8);
      ++i;
    } else if (ch < 0x20 || ch == 0x7f) {
      ++i;  // the bell and other controls draw nothing
    } else {
      std::size_t len = utf8_length(ch);
      if (i + len > s.size()) break;
      put(s.substr(i, len));
      i += len;
    }
  }
  pending_.erase(0, i);
}

std::string ScreenModel::row(int r) const {
  if (r < 0 || r >= static_cast<int>(cells_.size())) return "";
  std::string out;
  for (const std::string& cell : cells_[static_cast<std::size_t>(r)])
    out += cell.empty() ? " " : cell;
  out.erase(out.find_last_not_of(' ') + 1);
  return out;
}

}  // namespace velkor::test
