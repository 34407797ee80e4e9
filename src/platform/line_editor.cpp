#include "platform/line_editor.h"

#include <fcntl.h>
#include <poll.h>
#include <readline/history.h>
#include <readline/readline.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/interrupt.h"
#include "platform/terminal.h"

namespace velkor {
namespace {

Completer g_completer;

// Plain reading keeps its own buffer so that bytes after a line feed are not lost between calls.
std::string g_plain_buffer;
bool g_plain_eof = false;

std::string without_markers(const std::string& prompt) {
  std::string out;
  for (char ch : prompt)
    if (ch != PROMPT_IGNORE_START && ch != PROMPT_IGNORE_END) out += ch;
  return out;
}

// Sleeps until fd 0 may have input, Ctrl+C is pressed or a signal such as a resize arrives; the
// caller looks again at what woke it.
void wait_for_input_or_interrupt() {
  pollfd fds[2] = {{0, POLLIN, 0}, {interrupt_fd(), POLLIN, 0}};
  poll(fds, 2, -1);
}

// Reads what fd 0 holds without waiting: -1 with EAGAIN when it holds nothing. Ctrl+C makes the
// terminal discard its pending input, so between the poll that saw a key and the read the input
// can vanish; a blocking read would then sit until the next key with the interrupt unanswered.
// The flag belongs to the open file, which the shell shares, so it is set for this read only.
ssize_t read_waiting_input(void* buf, std::size_t size) {
  const int flags = fcntl(0, F_GETFL);
  const bool toggle = flags >= 0 && !(flags & O_NONBLOCK);
  if (toggle) fcntl(0, F_SETFL, flags | O_NONBLOCK);
  ssize_t n = ::read(0, buf, size);
  const int saved = errno;
  if (toggle) fcntl(0, F_SETFL, flags);
  errno = saved;
  return n;
}

FILE* stream_of(int fd) { return fd == 2 ? stderr : stdout; }

LineResult read_plain(const std::string& prompt, FILE* out = stdout) {
  std::string visible = without_markers(prompt);
  std::fwrite(visible.data(), 1, visible.size(), out);
  std::fflush(out);
  while (true) {
    auto nl = g_plain_buffer.find('\n');
    if (nl != std::string::npos) {
      std::string line = g_plain_buffer.substr(0, nl);
      g_plain_buffer.erase(0, nl + 1);
      return {LineResult::Kind::line, line};
    }
    if (g_plain_eof) {
      // End of input typed at a terminal (Ctrl+D) ends this read only; the terminal can still
      // give more lines to the next prompt.
      if (is_terminal(0)) g_plain_eof = false;
      if (g_plain_buffer.empty()) return {LineResult::Kind::eof, ""};
      std::string line = std::move(g_plain_buffer);
      g_plain_buffer.clear();
      return {LineResult::Kind::line, line};
    }
    if (interrupt_pending()) {
      take_interrupt();
      return {LineResult::Kind::interrupted, ""};
    }
    char buf[4096];
    ssize_t n = read_waiting_input(buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      wait_for_input_or_interrupt();
      continue;
    }
    if (n <= 0) {
      g_plain_eof = true;
      continue;
    }
    g_plain_buffer.append(buf, static_cast<std::size_t>(n));
  }
}

// Readline's callback interface with our own key reader lets us wait on standard input and the
// interrupt pipe together, so Ctrl+C ends the read at once instead of being swallowed by readline.
std::optional<std::string> g_rl_line;
bool g_rl_done = false;
bool g_rl_eof = false;

void on_rl_line(char* line) {
  // Removed here, before readline returns to its own code: otherwise it draws the prompt again
  // below the accepted line, where the command's output begins.
  rl_callback_handler_remove();
  g_rl_done = true;
  if (!line) {
    g_rl_eof = true;
  } else {
    g_rl_line = line;
    std::free(line);
  }
}

// Readline's bell style while read_key has silenced it; empty otherwise.
std::string g_saved_bell_style;

// Readline's key reader. Readline's own waits with select() and then calls read(): a Ctrl+C in
// between makes the terminal discard its pending input, and the read would sit until the next key
// with the interrupt unanswered. This one waits on the interrupt pipe too and never blocks in the
// read. On an interrupt it aborts the key being read, as readline does for an unbound key but
// without the bell: back to rl_callback_read_char, the line kept for read_with_readline's
// clean-up. The jump passes over this frame only, which holds nothing to destroy. A resize that
// wakes the wait is handed to readline at once.
int read_key(FILE*) {
  while (true) {
    rl_check_signals();
    if (interrupt_pending()) {
      if (g_saved_bell_style.empty()) {
        const char* style = rl_variable_value("bell-style");
        g_saved_bell_style = style ? style : "audible";
        rl_variable_bind("bell-style", "none");
      }
      rl_abort(0, 0);
      return EOF;  // not reached: rl_abort jumps back into rl_callback_read_char
    }
    unsigned char key;
    ssize_t n = read_waiting_input(&key, 1);
    if (n == 1) return key;
    if (n == 0) return EOF;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return EOF;
    wait_for_input_or_interrupt();
  }
}

char* completion_entry(const char* text, int state) {
  static std::vector<std::string> matches;
  static std::size_t next = 0;
  if (state == 0) {
    matches.clear();
    next = 0;
    if (g_completer) matches = g_completer(std::string(rl_line_buffer, rl_point), text);
  }
  if (next >= matches.size()) return nullptr;
  return strdup(matches[next++].c_str());
}

char** attempt_completion(const char* text, int, int) {
  rl_attempted_completion_over = 1;  // no fallback to readline's own file completion
  return rl_completion_matches(text, completion_entry);
}

void setup_readline() {
  static bool done = false;
  if (done) return;
  done = true;
  rl_readline_name = "velkor";
  rl_catch_signals = 0;
  rl_catch_sigwinch = 1;
  rl_getc_function = read_key;
  rl_attempted_completion_function = attempt_completion;
  rl_basic_word_break_characters = const_cast<char*>(" \t\n\"'");
  using_history();
}

LineResult read_with_readline(const std::string& prompt, FILE* out) {
  setup_readline();
  rl_outstream = out;
  // Readline shows only the last line of a prompt as the editable line: print the rest first.
  std::string head, tail = prompt;
  if (auto nl = prompt.rfind('\n'); nl != std::string::npos) {
    head = without_markers(prompt.substr(0, nl + 1));
    tail = prompt.substr(nl + 1);
  }
  std::fwrite(head.data(), 1, head.size(), out);
  std::fflush(out);
  g_rl_line.reset();
  g_rl_done = g_rl_eof = false;
  const std::string editable = mark_escapes_invisible(tail);
  rl_callback_handler_install(editable.c_str(), on_rl_line);
  while (!g_rl_done && !interrupt_pending()) rl_callback_read_char();
  if (!g_saved_bell_style.empty()) {
    rl_variable_bind("bell-style", g_saved_bell_style.c_str());
    g_saved_bell_style.clear();
  }
  // A line accepted before the Ctrl+C is kept; the interrupt then belongs to its work.
  if (interrupt_pending() && !g_rl_line) {
    take_interrupt();
    rl_free_line_state();
    rl_callback_sigcleanup();
    rl_cleanup_after_signal();
    rl_callback_handler_remove();
    return {LineResult::Kind::interrupted, ""};
  }
  if (g_rl_eof) {
    std::fputs("\n", out);
    std::fflush(out);
    return {LineResult::Kind::eof, ""};
  }
  return {LineResult::Kind::line, *g_rl_line};
}

}  // namespace

std::string mark_escapes_invisible(const std::string& prompt) {
  if (prompt.find(PROMPT_IGNORE_START) != std::string::npos) return prompt;  // already marked
  std::string out;
  for (std::size_t i = 0; i < prompt.size(); ++i) {
    if (prompt[i] == '\x1b' && i + 1 < prompt.size() && prompt[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < prompt.size() &&
             !((prompt[j] >= 'A' && prompt[j] <= 'Z') || (prompt[j] >= 'a' && prompt[j] <= 'z')))
        ++j;
      if (j < prompt.size()) {
        out += PROMPT_IGNORE_START;
        out.append(prompt, i, j - i + 1);
        out += PROMPT_IGNORE_END;
        i = j;
        continue;
      }
    }
    out += prompt[i];
  }
  return out;
}

LineResult read_line(const std::string& prompt, int out_fd) {
  install_interrupt_handlers();
  if (is_terminal(0) && is_terminal(out_fd)) return read_with_readline(prompt, stream_of(out_fd));
  return read_plain(prompt, stream_of(out_fd));
}

LineResult read_secret(const std::string& prompt) {
  install_interrupt_handlers();
  if (!is_terminal(0)) return read_plain(prompt);
  LineResult result;
  {
    EchoOff echo_off;
    result = read_plain(prompt);
  }
  if (result.kind == LineResult::Kind::line) {
    std::fputs("\n", stdout);
    std::fflush(stdout);
  }
  return result;
}

void reset_plain_input() {
  g_plain_buffer.clear();
  g_plain_eof = false;
}

void editor_history_add(const std::string& line) {
  if (!is_terminal(0)) return;
  setup_readline();
  add_history(line.c_str());
}

void set_completer(Completer completer) { g_completer = std::move(completer); }

}  // namespace velkor
