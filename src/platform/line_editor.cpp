#include "platform/line_editor.h"

#include <poll.h>
#include <readline/history.h>
#include <readline/readline.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/fd.h"
#include "platform/interrupt.h"
#include "platform/job_signals.h"
#include "platform/key_watch.h"
#include "platform/terminal.h"

namespace velkor {
namespace {

Completer g_completer;

// Plain reading keeps its own buffer so that bytes after a line feed are not lost between calls.
std::string g_plain_buffer;
bool g_plain_eof = false;
// Keys typed ahead (during a turn, or after Enter at the hidden prompt), handed to the next read
// before the terminal's.
std::string g_rl_keys;

std::string without_markers(const std::string& prompt) {
  std::string out;
  for (char ch : prompt)
    if (ch != PROMPT_IGNORE_START && ch != PROMPT_IGNORE_END) out += ch;
  return out;
}

// Sleeps until fd 0 may have input, Ctrl+C or Ctrl+Z is pressed, the process is continued or a
// signal such as a resize arrives; the caller looks again at what woke it.
void wait_for_input_or_interrupt() {
  pollfd fds[3] = {{0, POLLIN, 0}, {interrupt_fd(), POLLIN, 0}, {stop_wake_fd(), POLLIN, 0}};
  poll(fds, 3, -1);
}

bool input_within(int ms) {
  pollfd fd{0, POLLIN, 0};
  return poll(&fd, 1, ms) > 0;
}

std::string replace_cr(std::string keys) {
  for (char& ch : keys)
    if (ch == '\r') ch = '\n';
  return keys;
}

void show(const std::string& text, FILE* out = stdout) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

FILE* stream_of(int fd) { return fd == 2 ? stderr : stdout; }

LineResult read_plain(const std::string& prompt, FILE* out = stdout) {
  show(without_markers(prompt), out);
  // Keys taken as they were typed carry Enter as a carriage return.
  g_plain_buffer += replace_cr(std::exchange(g_rl_keys, {}) + take_type_ahead());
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
    ssize_t n = read_waiting_input(0, buf, sizeof buf);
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

// The hidden key: every key is taken as it is typed, so that Ctrl+Z loses none of what was typed
// before it. Backspace, Ctrl+U (the whole line), Enter, and Ctrl+D on an empty line (end of
// input) work as in a plain line; any other key, a control one included, is part of the answer.
LineResult read_hidden(const std::string& prompt) {
  const std::string visible = without_markers(prompt);
  KeyModes modes(true);  // before the prompt shows: a key typed once it is there is not echoed
  show(visible);
  std::string typed, keys = std::exchange(g_rl_keys, {}) + take_type_ahead();
  while (true) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const auto ch = static_cast<unsigned char>(keys[i]);
      if (ch == '\r' || ch == '\n') {
        // What was typed after Enter stays for the next read.
        g_rl_keys.insert(0, keys.substr(i + 1));
        modes.restore();
        show("\n");
        return {LineResult::Kind::line, typed};
      }
      if (ch == 0x7f || ch == 0x08) {
        while (!typed.empty() && (static_cast<unsigned char>(typed.back()) & 0xC0) == 0x80)
          typed.pop_back();
        if (!typed.empty()) typed.pop_back();
      } else if (ch == 0x15) {
        typed.clear();
      } else if (ch == 0x04) {
        if (typed.empty()) return {LineResult::Kind::eof, ""};
      } else {
        typed += static_cast<char>(ch);
      }
    }
    keys.clear();
    if (interrupt_pending()) {
      take_interrupt();
      discard_typed_input();
      return {LineResult::Kind::interrupted, ""};
    }
    if (take_stop_request()) {
      // What was typed before Ctrl+Z is taken first: left in the terminal, the shell would read
      // it, in clear.
      char buf[256];
      for (ssize_t n; (n = read_waiting_input(0, buf, sizeof buf)) > 0;)
        keys.append(buf, static_cast<std::size_t>(n));
      modes.restore();
      show("\n");
      stop_process();
      modes.apply();
      show(visible);
      continue;
    }
    if (take_continued()) {
      // Stopped from outside: the shell may have changed the modes, and written below the prompt.
      modes.apply();
      show("\n" + visible);
    }
    char buf[256];
    ssize_t n = read_waiting_input(0, buf, sizeof buf);
    if (n > 0) {
      keys.assign(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      return {LineResult::Kind::eof, ""};
    } else {
      wait_for_input_or_interrupt();
    }
  }
}

// Readline's callback interface with our own key reader lets us wait on standard input and the
// interrupt pipe together, so Ctrl+C ends the read at once instead of being swallowed by readline.
std::optional<std::string> g_rl_line;
bool g_rl_done = false;
bool g_rl_eof = false;
// The prompt's lines above the editable one, drawn again after Ctrl+L and after `fg`.
std::string g_rl_head;

void on_rl_line(char* line) {
  // Readline 8.2 ends the line at end of input itself when bracketed paste is on, and kept the
  // flag set for every later line, each of which then got an empty line more.
  rl_eof_found = 0;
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

// Ctrl+Z: the terminal goes back as readline found it, the process stops, and after `fg` the modes
// are set again and the prompt is drawn anew below what the shell wrote. Continued after a stop
// from outside, the shell may have changed the modes: they are set again all the same.
void handle_job_control() {
  const bool stop = take_stop_request();
  if (!stop && !take_continued()) return;
  rl_cleanup_after_signal();
  if (stop) stop_process();
  rl_reset_after_signal();
  std::fwrite(g_rl_head.data(), 1, g_rl_head.size(), rl_outstream);
  rl_forced_update_display();
}

// Readline's key reader. Readline's own waits with select() and then calls read(): a Ctrl+C in
// between makes the terminal discard its pending input, and the read would sit until the next key
// with the interrupt unanswered. This one waits on the interrupt pipe too and never blocks in the
// read. On an interrupt it aborts the key being read, as readline does for an unbound key but
// without the bell: back to rl_callback_read_char, the line kept for read_with_readline's
// clean-up. The jump passes over this frame only, which holds nothing to destroy. A resize that
// wakes the wait is handed to readline at once.
//
// The Esc key alone (nothing after it within LONE_ESC_MS) is dropped in emacs mode: readline
// would make it the Meta prefix of the next key, so that Esc and then "fix" moved a word and typed
// "ix". Keys that send a sequence beginning with Esc send it at once and keep working.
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
    handle_job_control();
    int key;
    if (!g_rl_keys.empty()) {
      key = static_cast<unsigned char>(g_rl_keys.front());
      g_rl_keys.erase(0, 1);
    } else {
      unsigned char byte;
      ssize_t n = read_waiting_input(0, &byte, 1);
      if (n == 0) return EOF;
      if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return EOF;
        wait_for_input_or_interrupt();
        continue;
      }
      key = byte;
    }
    if (key == '\x1b' && rl_editing_mode == 1 && !RL_ISSTATE(RL_STATE_MOREINPUT) &&
        g_rl_keys.empty() && !input_within(LONE_ESC_MS))
      continue;
    return key;
  }
}

int input_available() { return !g_rl_keys.empty() || input_within(0); }

// Alt+Enter and Ctrl+J: a line break in the line being edited; Enter sends the whole text.
int insert_line_break(int, int) {
  rl_insert_text("\n");
  return 0;
}

// Ctrl+L: the screen cleared, with the whole prompt at its top.
int clear_screen_and_redraw(int, int) {
  std::fputs("\x1b[H\x1b[2J", rl_outstream);
  std::string head = g_rl_head;
  if (!head.empty() && head[0] == '\n') head.erase(0, 1);
  std::fwrite(head.data(), 1, head.size(), rl_outstream);
  rl_forced_update_display();
  return 0;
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
  char** matches = rl_completion_matches(text, completion_entry);
  // A directory, the one match, is completed without a blank after it: its files come next.
  if (matches && !matches[1]) {
    std::size_t n = std::strlen(matches[0]);
    if (n > 0 && matches[0][n - 1] == '/') rl_completion_suppress_append = 1;
  }
  return matches;
}

bool paste_markers_on() {
  const char* value = rl_variable_value("enable-bracketed-paste");
  return value && std::strcmp(value, "on") == 0;
}

// Readline's switch of the terminal into its own modes, at the start of every read: the keys typed
// before it, while the terminal still edited lines (Enter came in as a line feed), are taken at
// once, before the prompt shows. Taken later, keys typed at the prompt would be among them, and a
// Ctrl+J typed there (a line break) would be read as Enter.
void prep_terminal_taking_typed_keys(int meta_flag) {
  rl_prep_terminal(meta_flag);
  g_rl_keys += take_keys_typed_before();
}

void setup_readline() {
  static bool done = false;
  if (done) return;
  done = true;
  rl_readline_name = "velkor";
  rl_catch_signals = 0;
  rl_catch_sigwinch = 1;
  // Readline would export the terminal's size as COLUMNS and LINES: a width the user set would
  // stop counting, and every child would inherit the terminal's.
  rl_change_environment = 0;
  rl_getc_function = read_key;
  rl_prep_term_function = prep_terminal_taking_typed_keys;
  rl_input_available_hook = input_available;
  rl_attempted_completion_function = attempt_completion;
  rl_basic_word_break_characters = const_cast<char*>(" \t\n\"'");
  using_history();
  // The user's inputrc is read here, so that the bindings below are the ones in force. Meta with
  // Enter or with Ctrl+J would otherwise switch the editor into vi mode.
  rl_initialize();
  rl_add_defun("velkor-insert-line-break", insert_line_break, -1);
  rl_add_defun("velkor-clear-screen", clear_screen_and_redraw, -1);
  rl_bind_keyseq_in_map("\\C-j", insert_line_break, emacs_standard_keymap);
  rl_bind_keyseq_in_map("\\e\\C-m", insert_line_break, emacs_standard_keymap);
  rl_bind_keyseq_in_map("\\e\\C-j", insert_line_break, emacs_standard_keymap);
  rl_bind_keyseq_in_map("\\C-l", clear_screen_and_redraw, emacs_standard_keymap);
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
  show(head, out);
  g_rl_head = head;
  g_rl_keys += take_type_ahead();
  g_rl_line.reset();
  g_rl_done = g_rl_eof = false;
  rl_eof_found = 0;
  const std::string editable = mark_escapes_invisible(tail);
  // Keys typed during a command, before readline had the terminal, are taken as it takes it
  // (prep_terminal_taking_typed_keys): Enter in them stays Enter.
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
    if (!paste_markers_on()) show("\n", out);  // with them on, readline has ended the line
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
  KeyWatchPause terminal_is_ours;
  if (is_terminal(0) && is_terminal(out_fd)) {
    StopHandling stops;
    return read_with_readline(prompt, stream_of(out_fd));
  }
  return read_plain(prompt, stream_of(out_fd));
}

LineResult read_secret(const std::string& prompt) {
  install_interrupt_handlers();
  if (!is_terminal(0)) return read_plain(prompt);
  KeyWatchPause terminal_is_ours;
  StopHandling stops;
  return read_hidden(prompt);
}

bool editor_takes_paste_markers() {
  if (!is_terminal(0) || !is_terminal(1)) return false;
  setup_readline();
  return paste_markers_on();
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
