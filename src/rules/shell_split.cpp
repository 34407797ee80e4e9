#include "rules/shell_split.h"

#include <array>
#include <cctype>
#include <cstddef>
#include <string>

namespace velkor {
namespace {

bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool all_digits(std::string_view s) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}

// Words that shape the command list rather than run anything, at the start of a command.
constexpr std::array<std::string_view, 13> kStructureWords = {
    "if", "then", "elif", "else", "fi", "do", "done", "while", "until", "!", "{", "}", "time"};
// Words that start a construct the splitter does not model.
constexpr std::array<std::string_view, 5> kUnmodelledWords = {"case", "function", "coproc", "[[",
                                                              "esac"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& words, std::string_view w) {
  for (std::string_view x : words)
    if (x == w) return true;
  return false;
}

// A $'…' string's escapes.
std::size_t decode_ansi_c(std::string_view s, std::size_t i, std::string& out, bool& closed) {
  closed = false;
  while (i < s.size()) {
    char ch = s[i];
    if (ch == '\'') {
      closed = true;
      return i + 1;
    }
    if (ch != '\\' || i + 1 >= s.size()) {
      out += ch;
      ++i;
      continue;
    }
    char e = s[i + 1];
    i += 2;
    switch (e) {
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'e':
      case 'E':
        out += '\x1b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      case 'x': {
        int v = 0, k = 0;
        for (; k < 2 && i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i])); ++k, ++i)
          v = v * 16 + (is_digit(s[i]) ? s[i] - '0' : (s[i] | 0x20) - 'a' + 10);
        if (k == 0) {
          out += "\\x";
        } else {
          out += static_cast<char>(v);
        }
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          int v = e - '0';
          for (int k = 0; k < 2 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++k, ++i)
            v = v * 8 + (s[i] - '0');
          out += static_cast<char>(v & 0xff);
        } else if (e == '\\' || e == '\'' || e == '"' || e == '?') {
          out += e;
        } else {
          out += '\\';
          out += e;
        }
    }
  }
  return i;
}

// The end of a bracketed expansion that starts at `i` (at its "${" or "$(("): the index after
// its closing bracket, or npos. Quotes inside are skipped so that a bracket in them does not count.
std::size_t bracket_end(std::string_view s, std::size_t i, char open, char close) {
  int level = 0;
  for (std::size_t j = i; j < s.size(); ++j) {
    char ch = s[j];
    if (ch == '\\') {
      ++j;
    } else if (ch == '\'') {
      j = s.find('\'', j + 1);
      if (j == std::string_view::npos) return j;
    } else if (ch == open) {
      ++level;
    } else if (ch == close && --level == 0) {
      return j + 1;
    }
  }
  return std::string_view::npos;
}

bool holds_substitution(std::string_view s) {
  return s.find("$(") != std::string_view::npos || s.find('`') != std::string_view::npos;
}

struct Context {
  ShellSplit& out;
  bool abort = false;

  void incomplete(const char* why) {
    if (!out.incomplete && !out.unsupported) out.problem = why;
    out.incomplete = true;
    abort = true;
  }
  void unsupported(const char* why) {
    if (!out.incomplete && !out.unsupported) out.problem = why;
    out.unsupported = true;
  }
};

struct Heredoc {
  std::string delimiter;
  bool strip_tabs = false;
  bool literal = false;  // a quoted delimiter: no expansion in the body
};

// Reads one command list of `s` from `pos`: all of it, or (`closing`) up to the ")" that ends a
// substitution. Commands go to the context's result as they are completed.
class Parser {
 public:
  Parser(std::string_view s, std::size_t pos, int depth, Context& ctx)
      : s_(s), i_(pos), depth_(depth), ctx_(ctx) {}

  // False when `closing` and the input ended before the ")".
  bool parse(bool closing);
  std::size_t pos() const { return i_; }

 private:
  void start_word() {
    if (!in_word_) {
      in_word_ = true;
      word_ = ShellWord{};
      special_at_ = std::string::npos;
    }
  }
  // Notes that what follows in the word is quoted, escaped or expanded.
  void mark_special() {
    if (special_at_ == std::string::npos) special_at_ = word_.text.size();
  }
  void end_word();
  void end_command();
  bool is_assignment() const;
  void take_structure_word();

  void single_quoted();
  void double_quoted();
  void dollar(bool in_double_quotes);
  void backtick(bool in_double_quotes);
  void substitution_at(std::size_t open);  // `open` is the index after "$(" / "<(" / ">("
  void redirect(std::string op, int fd);
  void redirect_sign();
  void read_heredocs();

  std::string_view s_;
  std::size_t i_;
  int depth_;
  Context& ctx_;

  ShellCommand cmd_;
  ShellWord word_;
  bool in_word_ = false;
  std::size_t special_at_ = std::string::npos;
  bool redirect_pending_ = false;
  ShellRedirect redirect_;
  bool for_head_ = false;    // the words after "for NAME": not a command
  bool after_time_ = false;  // "time -p"
  int parens_ = 0;
  int cases_ = 0;  // open "case" constructs, whose patterns end in an unmatched ")"
  std::vector<Heredoc> heredocs_;
};

bool Parser::is_assignment() const {
  const std::string& t = word_.text;
  if (t.empty() || !is_name_start(t[0])) return false;
  std::size_t k = 1;
  while (k < t.size() && is_name_char(t[k])) ++k;
  if (k < t.size() && t[k] == '+') ++k;
  if (k >= t.size() || t[k] != '=') return false;
  return special_at_ == std::string::npos || special_at_ > k;
}

void Parser::end_word() {
  if (!in_word_) return;
  in_word_ = false;
  if (redirect_pending_) {
    redirect_pending_ = false;
    redirect_.target = std::move(word_);
    if (redirect_.op == "<<" || redirect_.op == "<<-")
      heredocs_.push_back({redirect_.target.text, redirect_.op == "<<-", redirect_.target.quoted});
    cmd_.redirects.push_back(std::move(redirect_));
    redirect_ = ShellRedirect{};
    return;
  }
  if (for_head_) return;
  const bool at_start = cmd_.words.empty() && cmd_.assignments.empty();
  if (at_start && after_time_) {
    after_time_ = false;
    if (word_.text == "-p" && !word_.quoted) return;
  }
  if (at_start && !word_.quoted && special_at_ == std::string::npos) {
    if (one_of(kStructureWords, word_.text)) {
      after_time_ = word_.text == "time";
      return;
    }
    if (word_.text == "for" || word_.text == "select") {
      for_head_ = true;
      return;
    }
    if (one_of(kUnmodelledWords, word_.text)) {
      ctx_.unsupported("a case, function or [[ construct");
      if (word_.text == "case") ++cases_;
      if (word_.text == "esac" && cases_ > 0) --cases_;
    }
  }
  if (cmd_.words.empty() && is_assignment()) {
    cmd_.assignments.push_back(std::move(word_));
    return;
  }
  cmd_.words.push_back(std::move(word_));
}

void Parser::end_command() {
  end_word();
  if (redirect_pending_) {
    ctx_.incomplete("a redirection without its file");
    redirect_pending_ = false;
  }
  for_head_ = false;
  after_time_ = false;
  if (cmd_.words.empty() && cmd_.assignments.empty() && cmd_.redirects.empty()) return;
  cmd_.depth = depth_;
  ctx_.out.commands.push_back(std::move(cmd_));
  cmd_ = ShellCommand{};
}

void Parser::single_quoted() {
  start_word();
  mark_special();
  word_.quoted = true;
  std::size_t end = s_.find('\'', i_ + 1);
  if (end == std::string_view::npos) {
    word_.text.append(s_.substr(i_ + 1));
    i_ = s_.size();
    ctx_.incomplete("an unclosed quote");
    return;
  }
  word_.text.append(s_.substr(i_ + 1, end - i_ - 1));
  i_ = end + 1;
}

void Parser::double_quoted() {
  start_word();
  mark_special();
  word_.quoted = true;
  ++i_;
  while (i_ < s_.size() && !ctx_.abort) {
    char ch = s_[i_];
    if (ch == '"') {
      ++i_;
      return;
    }
    if (ch == '\\' && i_ + 1 < s_.size()) {
      char e = s_[i_ + 1];
      if (e == '\n') {
        i_ += 2;
      } else if (e == '$' || e == '`' || e == '"' || e == '\\') {
        word_.text += e;
        i_ += 2;
      } else {
        word_.text += ch;
        ++i_;
      }
    } else if (ch == '$') {
      dollar(true);
    } else if (ch == '`') {
      backtick(true);
    } else {
      word_.text += ch;
      ++i_;
    }
  }
  if (!ctx_.abort) ctx_.incomplete("an unclosed quote");
}

void Parser::substitution_at(std::size_t open) {
  ctx_.out.substitution = true;
  if (depth_ + 1 > kMaxShellNesting) {
    ctx_.incomplete("substitutions nested too deep");
    return;
  }
  Parser inner(s_, open, depth_ + 1, ctx_);
  const bool closed = inner.parse(true);
  if (ctx_.abort) return;
  if (!closed) {
    ctx_.incomplete("an unclosed substitution");
    i_ = s_.size();
    return;
  }
  word_.text.append(s_.substr(i_, inner.pos() - i_));
  word_.expands = true;
  i_ = inner.pos();
}

void Parser::dollar(bool in_double_quotes) {
  start_word();
  const char next = i_ + 1 < s_.size() ? s_[i_ + 1] : '\0';
  if (next == '(' && i_ + 2 < s_.size() && s_[i_ + 2] == '(') {
    mark_special();
    std::size_t end = bracket_end(s_, i_ + 1, '(', ')');
    if (end == std::string_view::npos) return ctx_.incomplete("an unclosed $((");
    std::string_view expr = s_.substr(i_, end - i_);
    if (holds_substitution(expr.substr(1))) {
      ctx_.out.substitution = true;
      ctx_.unsupported("a substitution inside arithmetic");
    }
    word_.text.append(expr);
    word_.expands = true;
    i_ = end;
  } else if (next == '(') {
    mark_special();
    substitution_at(i_ + 2);
  } else if (next == '{') {
    mark_special();
    std::size_t end = bracket_end(s_, i_ + 1, '{', '}');
    if (end == std::string_view::npos) return ctx_.incomplete("an unclosed ${");
    std::string_view expr = s_.substr(i_, end - i_);
    if (holds_substitution(expr.substr(1))) {
      ctx_.out.substitution = true;
      ctx_.unsupported("a substitution inside ${…}");
    }
    word_.text.append(expr);
    word_.expands = true;
    i_ = end;
  } else if (next == '\'' && !in_double_quotes) {
    mark_special();
    word_.quoted = true;
    bool closed = false;
    i_ = decode_ansi_c(s_, i_ + 2, word_.text, closed);
    if (!closed) ctx_.incomplete("an unclosed quote");
  } else if (next == '"' && !in_double_quotes) {
    ++i_;  // $"…" is a double-quoted string as far as judging goes
    double_quoted();
  } else if (is_name_start(next)) {
    mark_special();
    std::size_t end = i_ + 1;
    while (end < s_.size() && is_name_char(s_[end])) ++end;
    word_.text.append(s_.substr(i_, end - i_));
    word_.expands = true;
    i_ = end;
  } else if (next != '\0' &&
             (is_digit(next) || std::string_view("@*#?$!-").find(next) != std::string_view::npos)) {
    mark_special();
    word_.text.append(s_.substr(i_, 2));
    word_.expands = true;
    i_ += 2;
  } else {
    word_.text += '$';
    ++i_;
  }
}

void Parser::backtick(bool in_double_quotes) {
  start_word();
  mark_special();
  ctx_.out.substitution = true;
  std::string inner;
  std::size_t j = i_ + 1;
  for (; j < s_.size() && s_[j] != '`'; ++j) {
    if (s_[j] == '\\' && j + 1 < s_.size()) {
      char e = s_[j + 1];
      if (e == '\\' || e == '`' || e == '$' || (in_double_quotes && e == '"')) {
        inner += e;
      } else {
        inner += '\\';
        inner += e;
      }
      ++j;
    } else {
      inner += s_[j];
    }
  }
  if (j >= s_.size()) return ctx_.incomplete("an unclosed `");
  if (depth_ + 1 > kMaxShellNesting) return ctx_.incomplete("substitutions nested too deep");
  Parser nested(inner, 0, depth_ + 1, ctx_);
  nested.parse(false);
  if (ctx_.abort) return;
  word_.text.append(s_.substr(i_, j + 1 - i_));
  word_.expands = true;
  i_ = j + 1;
}

void Parser::redirect(std::string op, int fd) {
  if (redirect_pending_) ctx_.incomplete("a redirection without its file");
  redirect_pending_ = true;
  redirect_ = ShellRedirect{};
  redirect_.op = std::move(op);
  redirect_.fd = fd;
}

// At "<" or ">": a redirection, or a process substitution "<(…)" / ">(…)".
void Parser::redirect_sign() {
  int fd = -1;
  if (in_word_) {
    if (special_at_ == std::string::npos && !word_.quoted && all_digits(word_.text)) {
      fd = std::stoi(word_.text);
      in_word_ = false;
    } else {
      end_word();
    }
  }
  const char ch = s_[i_];
  const char next = i_ + 1 < s_.size() ? s_[i_ + 1] : '\0';
  if (next == '(' && fd < 0) {
    start_word();
    mark_special();
    substitution_at(i_ + 2);
    return;
  }
  auto has = [&](std::string_view t) { return s_.substr(i_, t.size()) == t; };
  std::string op;
  if (ch == '>') {
    op = has(">>") ? ">>" : has(">|") ? ">|" : has(">&") ? ">&" : ">";
  } else {
    op = has("<<<")   ? "<<<"
         : has("<<-") ? "<<-"
         : has("<<")  ? "<<"
         : has("<>")  ? "<>"
         : has("<&")  ? "<&"
                      : "<";
  }
  i_ += op.size();
  redirect(std::move(op), fd);
}

void Parser::read_heredocs() {
  std::vector<Heredoc> pending = std::move(heredocs_);
  heredocs_.clear();
  for (const Heredoc& doc : pending) {
    bool ended = false;
    while (i_ < s_.size()) {
      std::size_t eol = s_.find('\n', i_);
      std::size_t end = eol == std::string_view::npos ? s_.size() : eol;
      std::string_view line = s_.substr(i_, end - i_);
      i_ = eol == std::string_view::npos ? s_.size() : eol + 1;
      if (doc.strip_tabs)
        while (!line.empty() && line.front() == '\t') line.remove_prefix(1);
      if (line == doc.delimiter) {
        ended = true;
        break;
      }
      if (!doc.literal && holds_substitution(line)) {
        ctx_.out.substitution = true;
        ctx_.unsupported("a substitution inside a here-document");
      }
    }
    if (!ended) return ctx_.incomplete("a here-document without its end line");
  }
}

bool Parser::parse(bool closing) {
  while (i_ < s_.size() && !ctx_.abort) {
    const char ch = s_[i_];
    const char next = i_ + 1 < s_.size() ? s_[i_ + 1] : '\0';
    switch (ch) {
      case '\0':
        ctx_.incomplete("a NUL byte");
        break;
      case '\\':
        if (next == '\n') {
          i_ += 2;
        } else if (i_ + 1 >= s_.size()) {
          start_word();
          word_.text += '\\';
          ++i_;
        } else {
          start_word();
          mark_special();
          word_.quoted = true;
          word_.text += next;
          i_ += 2;
        }
        break;
      case '\'':
        single_quoted();
        break;
      case '"':
        double_quoted();
        break;
      case '`':
        backtick(false);
        break;
      case '$':
        dollar(false);
        break;
      case ' ':
      case '\t':
      case '\r':
        end_word();
        ++i_;
        break;
      case '\n':
        end_command();
        ++i_;
        read_heredocs();
        break;
      case '#':
        if (in_word_) {
          word_.text += ch;
          ++i_;
        } else {
          std::size_t eol = s_.find('\n', i_);
          i_ = eol == std::string_view::npos ? s_.size() : eol;
        }
        break;
      case ';':
        end_command();
        if (next == ';' || next == '&') ctx_.unsupported("a case construct");
        ++i_;
        break;
      case '&':
        if (next == '>') {
          end_word();
          const bool append = i_ + 2 < s_.size() && s_[i_ + 2] == '>';
          i_ += append ? 3 : 2;
          redirect(append ? "&>>" : "&>", -1);
        } else {
          end_command();
          i_ += next == '&' ? 2 : 1;
        }
        break;
      case '|':
        end_command();
        i_ += next == '|' || next == '&' ? 2 : 1;
        break;
      case '<':
      case '>':
        redirect_sign();
        break;
      case '(':
        if (in_word_ || !cmd_.words.empty() || !cmd_.assignments.empty()) {
          ctx_.unsupported("a function definition or an array");
          end_word();
        } else if (next == '(') {
          ctx_.unsupported("an arithmetic command");
        }
        end_command();
        ++parens_;
        ++i_;
        break;
      case ')':
        end_command();
        ++i_;
        if (parens_ > 0) {
          --parens_;
        } else if (cases_ > 0) {
          // the end of a case pattern
        } else if (closing) {
          return true;
        } else if (!ctx_.out.incomplete) {
          // The shell refuses the line; what follows is still read and judged.
          ctx_.out.problem = "an unmatched )";
          ctx_.out.incomplete = true;
        }
        break;
      default:
        start_word();
        if (ch == '*' || ch == '?' || ch == '[' || ch == '{') word_.globs = true;
        if (ch == '~' && word_.text.empty() && special_at_ == std::string::npos) {
          mark_special();
          word_.expands = true;
        }
        word_.text += ch;
        ++i_;
    }
  }
  if (ctx_.abort) return false;
  end_command();
  if (!heredocs_.empty()) read_heredocs();
  if (parens_ > 0 && !closing) ctx_.incomplete("an unclosed (");
  return !closing;
}

}  // namespace

bool ShellRedirect::writes_file() const {
  if (op == ">&") return !all_digits(target.text) && target.text != "-";
  return op == ">" || op == ">>" || op == ">|" || op == "&>" || op == "&>>" || op == "<>";
}

bool ShellRedirect::truncates() const {
  if (op == ">&") return writes_file();
  return op == ">" || op == ">|" || op == "&>";
}

ShellSplit split_shell(std::string_view line) {
  ShellSplit out;
  Context ctx{out};
  Parser parser(line, 0, 0, ctx);
  parser.parse(false);
  return out;
}

}  // namespace velkor
