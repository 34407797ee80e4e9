// The one owner of a file descriptor in the program: closes it when destroyed, moves but never
// copies. Platform code that opens a descriptor holds it in an Fd from the start, so no error path
// can leak it. Not thread-safe by itself; an Fd belongs to one owner at a time.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace velkor {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  // Gives the descriptor up without closing it; the Fd is empty afterwards.
  int release() noexcept {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held (if any) and takes `fd` instead.
  void reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

// Opens /dev/null as `fd` when `fd` (a standard stream, 0 to 2) is closed, so that no file or
// socket the program opens later takes its number and receives what is meant for that stream.
// Returns whether it was closed.
bool fill_closed_stream(int fd);

// Reads what `fd` holds without waiting: -1 with EAGAIN when it holds nothing. For a terminal a
// poll that saw a key is no promise (Ctrl+C makes it discard its pending input), and a blocking
// read would then sit until the next key. The flag belongs to the open file, which the shell
// shares, so it is set for this read only.
ssize_t read_waiting_input(int fd, void* buf, std::size_t size);

}  // namespace velkor
