// The terminal style kit: SGR codes, styling and measuring of text with escape sequences, and the
// one output sink through which everything the program prints passes (tests capture it).
// Styling functions are pure apart from reading the output style; only `p`, `out_write` and
// `out_flush` perform output.
//
// The output style is one process-wide setting, chosen once at start-up (`choose_output_style`)
// before anything is printed or any thread starts: at a terminal everything is drawn; with
// colours only (FORCE_COLOR into a file or pipe) text is coloured but no cursor control is
// written; plain output has neither. `c`, `gradient` and `sgr` honour it, so text built from the
// kit is plain when colours are off; `terminal_control` guards the cursor controls. Tests start
// with the terminal style.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>

namespace velkor {

inline const std::string R = "\x1b[0m";
inline const std::string BOLD = "\x1b[1m";
inline const std::string DIM = "\x1b[2m";
inline const std::string ITALIC = "\x1b[3m";
inline const std::string UL = "\x1b[4m";
inline const std::string BLK = "\x1b[30m";
inline const std::string RED = "\x1b[31m";
inline const std::string GRN = "\x1b[32m";
inline const std::string YLW = "\x1b[33m";
inline const std::string BLU = "\x1b[34m";
inline const std::string MAG = "\x1b[35m";
inline const std::string CYN = "\x1b[36m";
inline const std::string WHT = "\x1b[37m";
inline const std::string bBLK = "\x1b[90m";
inline const std::string bRED = "\x1b[91m";
inline const std::string bGRN = "\x1b[92m";
inline const std::string bYLW = "\x1b[93m";
inline const std::string bBLU = "\x1b[94m";
inline const std::string bMAG = "\x1b[95m";
inline const std::string bCYN = "\x1b[96m";
inline const std::string bWHT = "\x1b[97m";
inline const std::string BG_BLK = "\x1b[40m";
inline const std::string BG_RED = "\x1b[41m";
inline const std::string BG_GRN = "\x1b[42m";
inline const std::string BG_YLW = "\x1b[43m";
inline const std::string BG_BLU = "\x1b[44m";
inline const std::string BG_MAG = "\x1b[45m";
inline const std::string BG_CYN = "\x1b[46m";
inline const std::string BG_WHT = "\x1b[47m";
inline const std::string BG_bBLK = "\x1b[100m";
inline const std::string BG_bBLU = "\x1b[104m";
inline const std::string HIDE = "\x1b[?25l";
inline const std::string SHOW = "\x1b[?25h";
inline const std::string CL = "\r\x1b[2K";
inline const std::string UP1 = "\x1b[1A";

enum class OutputStyle { terminal, colours_only, plain };

// FORCE_COLOR set to anything non-empty keeps colours (it wins over NO_COLOR); else NO_COLOR set
// to anything non-empty gives plain output; else the terminal style when the output is a
// terminal, plain output when it is not. Cursor control is kept for a terminal only.
OutputStyle choose_output_style(const char* no_color, const char* force_color, bool terminal);

namespace detail {
inline std::atomic<OutputStyle> output_style{OutputStyle::terminal};
}  // namespace detail

inline void set_output_style(OutputStyle style) { detail::output_style.store(style); }
inline OutputStyle output_style() { return detail::output_style.load(std::memory_order_relaxed); }
// Whether SGR codes are written.
inline bool styled() { return output_style() != OutputStyle::plain; }
// Whether the output is a terminal drawn on live (spinner frames, the echo and its erase).
inline bool live_output() { return output_style() == OutputStyle::terminal; }
// `code` (SGR codes) when colours are on, else nothing: for text styled without c().
inline const std::string& sgr(const std::string& code) {
  static const std::string none;
  return styled() ? code : none;
}
// `control` (HIDE, SHOW, CL, UP1) when the output is a live terminal, else nothing.
inline const std::string& terminal_control(const std::string& control) {
  static const std::string none;
  return live_output() ? control : none;
}

// Length in bytes of the escape sequence (ESC "[", digits, ";" or "?", one letter) starting at
// s[i], or 0 when none starts there.
std::size_t ansi_escape_len(std::string_view s, std::size_t i);

namespace detail {
inline std::string to_text(const std::string& s) { return s; }
inline std::string to_text(std::string_view s) { return std::string(s); }
inline std::string to_text(const char* s) { return s; }
inline std::string to_text(char ch) { return std::string(1, ch); }
inline std::string to_text(bool b) { return b ? "True" : "False"; }
template <class T>
std::string to_text(const T& v) {
  std::ostringstream os;
  os << v;
  return os.str();
}
// Appends without a temporary copy for the text types (c() is called for every styled token).
inline void append_text(std::string& out, const std::string& s) { out += s; }
inline void append_text(std::string& out, std::string_view s) { out += s; }
inline void append_text(std::string& out, const char* s) { out += s; }
template <class T>
void append_text(std::string& out, const T& v) {
  out += to_text(v);
}
// Whether `s` is nothing but escape sequences: a code (or codes) given to c().
inline bool only_codes(std::string_view s) {
  if (s.empty()) return false;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = ansi_escape_len(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}
inline bool only_codes(const std::string& s) { return only_codes(std::string_view(s)); }
inline bool only_codes(const char* s) { return only_codes(std::string_view(s)); }
template <class T>
bool only_codes(const T&) {
  return false;
}
// Without colours the codes are left out and the text stays.
template <class T>
void append_unstyled(std::string& out, const T& v) {
  if (!only_codes(v)) append_text(out, v);
}
}  // namespace detail

// c(codes..., text): the codes, then the text, then R; only the text when colours are off.
// c() is the empty string.
inline std::string c() { return ""; }
template <class... Args>
std::string c(const Args&... args) {
  std::string out;
  if (!styled()) {
    (detail::append_unstyled(out, args), ...);
    return out;
  }
  (detail::append_text(out, args), ...);
  out += R;
  return out;
}

// Output sink. The default writes to standard output; tests install a capturing sink.
using OutputSink = std::function<void(std::string_view)>;
void out_write(std::string_view s);
void out_flush();
// The error number of the first write or flush to standard output that failed (ENOSPC, EFBIG,
// EPIPE...), 0 while none has. Main thread only.
int stdout_write_error();
// Installs `sink` (an empty function restores standard output); returns the previous one.
OutputSink set_output_sink(OutputSink sink);

// RAII capture of everything written through the sink, for tests.
class CaptureOutput {
 public:
  CaptureOutput();
  ~CaptureOutput();
  CaptureOutput(const CaptureOutput&) = delete;
  CaptureOutput& operator=(const CaptureOutput&) = delete;
  const std::string& text() const { return text_; }
  void clear() { text_.clear(); }

 private:
  std::string text_;
  OutputSink previous_;
};

// p(args...): the arguments separated by single blanks, a line feed, then a flush.
inline void p() {
  out_write("\n");
  out_flush();
}
template <class... Args>
void p(const Args&... args) {
  std::string parts[] = {detail::to_text(args)...};
  std::string line;
  for (std::size_t i = 0; i < sizeof...(Args); ++i) {
    if (i) line += ' ';
    line += parts[i];
  }
  line += '\n';
  out_write(line);
  out_flush();
}

// Terminal width: a positive COLUMNS value (at most 1000), else the width of standard output's
// terminal, else 100.
int COLS();

std::string strip_ansi(std::string_view s);
std::size_t vlen(std::string_view s);
std::string pad_to(std::string_view s, std::size_t w, std::string_view ch = " ");
std::string center_ansi(std::string_view s, std::size_t w);
// A colour run across the text (the text alone without colours); empty text becomes a rule of
// "─" (width 0 means COLS()).
std::string gradient(std::string_view text, int width = 0);
std::string prog_bar(double ratio, int width = 20, const std::string& on = bCYN,
                     const std::string& off = bBLK);

// Byte counts for people: "512 B", "2 KB", "1024 KB", "3 GB".
std::string _hsize(double n);
// Whole numbers with commas between groups of three digits.
std::string fmt_thousands(long long n);
// H:MM:SS, with "1 day, " or "<n> days, " before it from 24 hours on.
std::string fmt_duration(double seconds);

}  // namespace velkor
