// Ctrl+C handling. The SIGINT handler only sets a flag and writes one byte to a self-pipe; blocking
// operations poll the pipe (or wait in short slices) and raise `Interrupted` on the main thread.
// Work that may be interrupted calls `check_interrupt()` at its waiting points.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>

namespace velkor {

struct Interrupted : std::exception {
  const char* what() const noexcept override { return "Interrupted"; }
};

// Installs the SIGINT handler (idempotent), and SIGTERM/SIGHUP handlers that run the terminate
// hooks and end with status 128 + signal number; ignores SIGPIPE and SIGXFSZ (a failed write).
void install_interrupt_handlers();

// True while an interrupt has arrived and not yet been taken.
bool interrupt_pending();
// Clears a pending interrupt; returns whether there was one.
bool take_interrupt();
// Raises Interrupted (and clears the flag) when an interrupt is pending.
void check_interrupt();
// Read end of the self-pipe: readable while an interrupt is pending. For poll()-based waits.
int interrupt_fd();
// Simulates Ctrl+C (tests, and code that must pass an interrupt on).
void raise_interrupt();

// Sleeps up to `seconds`; raises Interrupted at once when Ctrl+C arrives.
void interruptible_sleep(double seconds);

// Waits on `cv` until `pred()` holds or `deadline` passes, checking for Ctrl+C every 20 ms.
// Returns pred(); raises Interrupted when an interrupt arrives first.
template <class Pred>
bool interruptible_wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                              std::chrono::steady_clock::time_point deadline, Pred pred) {
  using namespace std::chrono;
  while (!pred()) {
    if (interrupt_pending()) {
      take_interrupt();
      throw Interrupted();
    }
    auto now = steady_clock::now();
    if (now >= deadline) return pred();
    cv.wait_until(lock, std::min(deadline, now + milliseconds(20)));
  }
  return true;
}

// From now on the first SIGTERM or SIGHUP does not end the process: it is noted and acts as
// Ctrl+C, so every wait raises Interrupted and the caller can finish what it must write before
// it ends with 128 + the signal's number. A second one ends the process at once, as before.
void defer_terminate_signals();
// The SIGTERM or SIGHUP noted since defer_terminate_signals(); 0 when none came.
int deferred_terminate_signal();

// Registers a hook run from the SIGTERM/SIGHUP handler before the process ends (for example
// to show the cursor or restore the terminal modes); a hook registered twice runs once, and at
// most eight are kept. Hooks must be async-signal-safe.
void add_terminate_hook(void (*hook)());

}  // namespace velkor
