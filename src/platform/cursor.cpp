#include "platform/cursor.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "platform/interrupt.h"

namespace velkor {
namespace {

std::atomic<bool> g_hidden{false};
std::terminate_handler g_previous_terminate = nullptr;

void restore_then_terminate() {
  restore_cursor();
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

}  // namespace

void note_cursor_hidden(bool hidden) { g_hidden.store(hidden); }

bool cursor_hidden() { return g_hidden.load(); }

void restore_cursor() {
  if (!g_hidden.exchange(false)) return;
  static const char kShow[] = "\x1b[?25h";
  [[maybe_unused]] auto r = ::write(1, kShow, sizeof kShow - 1);
}

void install_cursor_restore() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::atexit(restore_cursor);
    g_previous_terminate = std::set_terminate(restore_then_terminate);
    add_terminate_hook(restore_cursor);
  });
}

}  // namespace velkor
