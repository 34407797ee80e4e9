#include "term/wrap.h"

#include <cstdint>

#include "platform/text.h"
#include "term/charclass.h"

namespace velkor {
namespace {

struct Chunk {
  std::size_t b, e;  // code-point range
  std::size_t len() const { return e - b; }
};

class Wrapper {
 public:
  Wrapper(std::string_view text, std::size_t width) : width_(width) {
    munge(text);
    split();
    find_escapes();
  }

  std::vector<std::string> wrap() {
    std::vector<std::string> lines;
    std::size_t k = 0;
    while (k < chunks_.size()) {
      std::vector<Chunk> cur;
      std::size_t cur_len = 0;
      if (!lines.empty() && blank(chunks_[k])) ++k;
      while (k < chunks_.size() && cur_len + chunks_[k].len() <= width_) {
        cur.push_back(chunks_[k]);
        cur_len += chunks_[k++].len();
      }
      if (k < chunks_.size() && chunks_[k].len() > width_)
        split_long_word(chunks_[k], cur, cur_len);
      if (!cur.empty() && blank(cur.back())) cur.pop_back();
      if (!cur.empty()) {
        std::string line;
        for (const Chunk& ch : cur) line.append(text_, off_[ch.b], off_[ch.e] - off_[ch.b]);
        lines.push_back(std::move(line));
      }
    }
    return lines;
  }

 private:
  // Tabs to the next multiple of 8 (the column restarts after LF and CR), then LF, VT, FF and CR
  // to blanks. Keeps the bytes of every other character as they are.
  void munge(std::string_view in) {
    cps_.reserve(in.size());
    off_.reserve(in.size() + 1);
    bool plain = true;
    for (char ch : in)
      plain &= !(ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f');
    if (plain) {
      // Nothing to expand or replace: keep the text and index its characters.
      text_.assign(in);
      for (std::size_t i = 0; i < in.size();) {
        std::size_t n = 1;
        unsigned char ch = static_cast<unsigned char>(in[i]);
        cps_.push_back(ch < 0x80 ? ch : cp_at(in, i, n));
        off_.push_back(i);
        i += n;
      }
      off_.push_back(in.size());
      return;
    }
    text_.reserve(in.size());
    std::size_t col = 0;
    for (std::size_t i = 0; i < in.size();) {
      unsigned char ch = static_cast<unsigned char>(in[i]);
      std::size_t n = ch < 0x80 ? 1 : cp_byte_offset(in.substr(i), 1);
      if (ch == '\t') {
        std::size_t pad = 8 - col % 8;
        for (std::size_t k = 0; k < pad; ++k) push(' ', " ");
        col += pad;
      } else if (ch == '\n' || ch == '\r') {
        push(' ', " ");
        col = 0;
      } else if (ch == '\v' || ch == '\f') {
        push(' ', " ");
        ++col;
      } else {
        push(decode(in.substr(i, n)), in.substr(i, n));
        ++col;
      }
      i += n;
    }
    off_.push_back(text_.size());
  }

  // One character's bytes to its code point; a stray byte stands for itself.
  static char32_t decode(std::string_view b) {
    unsigned char c0 = static_cast<unsigned char>(b[0]);
    if (b.size() == 1) return c0;
    char32_t cp = c0 & (0x7F >> b.size());
    for (std::size_t k = 1; k < b.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(b[k]) & 0x3F);
    return cp;
  }

  void push(char32_t cp, std::string_view bytes) {
    cps_.push_back(cp);
    off_.push_back(text_.size());
    text_.append(bytes);
  }

  char32_t at(std::size_t i) const { return i < cps_.size() ? cps_[i] : 0; }
  bool word(std::size_t i) const { return i < cps_.size() && is_word_cp(cps_[i]); }
  bool letter(std::size_t i) const { return i < cps_.size() && is_letter_cp(cps_[i]); }
  bool word_punct(std::size_t i) const {
    char32_t cp = at(i);
    return word(i) || cp == '!' || cp == '"' || cp == '\'' || cp == '&' || cp == '.' || cp == ',' ||
           cp == '?';
  }
  std::size_t hyphen_run(std::size_t i) const {
    std::size_t j = i;
    while (j < cps_.size() && cps_[j] == '-') ++j;
    return j - i;
  }
  // Two or more hyphens at i followed by a word character.
  bool dash_before_word(std::size_t i) const {
    std::size_t r = hyphen_run(i);
    return r >= 2 && word(i + r);
  }

  // Divides the text into blank runs, words and word pieces ending in a break hyphen.
  void split() {
    const std::size_t n = cps_.size();
    std::size_t i = 0;
    while (i < n) {
      if (cps_[i] == ' ') {
        std::size_t j = i;
        while (j < n && cps_[j] == ' ') ++j;
        chunks_.push_back({i, j});
        i = j;
        continue;
      }
      if (cps_[i] == '-' && i > 0 && word_punct(i - 1) && dash_before_word(i)) {
        std::size_t r = hyphen_run(i);
        chunks_.push_back({i, i + r});
        i += r;
        continue;
      }
      std::size_t j = i + 1;
      while (true) {
        if (j < n && cps_[j] == '-') {
          bool behind = (j >= 2 && letter(j - 2) && letter(j - 1)) ||
                        (j >= 3 && letter(j - 3) && at(j - 2) == '-' && letter(j - 1));
          bool ahead = letter(j + 1) && (letter(j + 2) || (at(j + 2) == '-' && letter(j + 3)));
          if (behind && ahead) {
            ++j;
            break;
          }
        }
        if (j == n || cps_[j] == ' ') break;
        if (cps_[j] == '-' && word_punct(j - 1) && dash_before_word(j)) break;
        ++j;
      }
      chunks_.push_back({i, j});
      i = j;
    }
  }

  // Marks each character inside an escape sequence (ESC "[" digits/;/? letter) with the
  // sequence's start and end.
  void find_escapes() {
    if (text_.find('\x1b') == std::string::npos) return;
    esc_start_.assign(cps_.size(), SIZE_MAX);
    esc_end_.assign(cps_.size(), 0);
    for (std::size_t i = 0; i + 1 < cps_.size(); ++i) {
      if (cps_[i] != 0x1b || cps_[i + 1] != '[') continue;
      std::size_t j = i + 2;
      while (j < cps_.size() &&
             ((cps_[j] >= '0' && cps_[j] <= '9') || cps_[j] == ';' || cps_[j] == '?'))
        ++j;
      if (j < cps_.size() && ((cps_[j] | 0x20) >= 'a' && (cps_[j] | 0x20) <= 'z')) {
        for (std::size_t k = i + 1; k <= j; ++k) esc_start_[k] = i, esc_end_[k] = j + 1;
        i = j;
      }
    }
  }

  bool blank(const Chunk& ch) const {
    for (std::size_t i = ch.b; i < ch.e; ++i)
      if (!is_space_cp(cps_[i])) return false;
    return true;
  }

  // Puts as much of a word too long for any line onto the current line as fits, breaking after
  // the last hyphen in that room when one follows other characters.
  void split_long_word(Chunk& ch, std::vector<Chunk>& cur, std::size_t cur_len) {
    std::size_t room = width_ - cur_len;
    std::size_t end = room;
    if (ch.len() > room) {
      std::size_t hyphen = SIZE_MAX;
      for (std::size_t k = room; k-- > 0;)
        if (cps_[ch.b + k] == '-') {
          hyphen = k;
          break;
        }
      if (hyphen != SIZE_MAX && hyphen > 0) {
        for (std::size_t k = 0; k < hyphen; ++k)
          if (cps_[ch.b + k] != '-') {
            end = hyphen + 1;
            break;
          }
      }
    }
    // Never split an escape sequence: break before it, or after it when it opens the word and
    // nothing else is on the line.
    std::size_t pos = ch.b + end;
    if (!esc_start_.empty() && pos < cps_.size() && esc_start_[pos] != SIZE_MAX) {
      bool line_has_text = false;
      for (const Chunk& c : cur) line_has_text |= c.len() > 0;
      if (esc_start_[pos] > ch.b || line_has_text)
        end = esc_start_[pos] > ch.b ? esc_start_[pos] - ch.b : 0;
      else
        end = esc_end_[pos] - ch.b;
    }
    // Like the classic wrapper, an empty piece is added too: it is what the trailing-blank drop
    // then removes, so a blank before it stays.
    cur.push_back({ch.b, ch.b + end});
    ch.b += end;
  }

  std::size_t width_;
  std::string text_;
  std::vector<char32_t> cps_;
  std::vector<std::size_t> off_;  // byte offset of each code point, and of the end
  std::vector<Chunk> chunks_;
  std::vector<std::size_t> esc_start_, esc_end_;
};

}  // namespace

std::vector<std::string> wrap_text(std::string_view text, int width) {
  return Wrapper(text, static_cast<std::size_t>(width < 1 ? 1 : width)).wrap();
}

}  // namespace velkor
