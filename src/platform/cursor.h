// Keeps the terminal cursor visible on every way out of the process. Whoever hides the cursor
// (the spinner) records it here; a normal exit, std::terminate (an escaped exception) and
// SIGTERM/SIGHUP then show it again when it is still hidden. Ctrl+C does not end the process: it
// becomes an Interrupted exception, and the owner of the hidden cursor shows it on unwinding.
// All functions are thread-safe; restore_cursor is also async-signal-safe.
#pragma once

namespace velkor {

// Records whether the cursor is hidden now.
void note_cursor_hidden(bool hidden);
bool cursor_hidden();

// Writes "show cursor" straight to standard output when the cursor is recorded as hidden.
void restore_cursor();

// Registers restore_cursor with atexit, std::set_terminate (chaining the previous handler) and the
// SIGTERM/SIGHUP hook of platform/interrupt.h. Idempotent.
void install_cursor_restore();

}  // namespace velkor
