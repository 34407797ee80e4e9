#include "platform/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace velkor {

void Fd::reset(int fd) noexcept {
  // A failed close still releases the descriptor on Linux; retrying could close a reused number.
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

bool fill_closed_stream(int fd) {
  if (::fcntl(fd, F_GETFD) != -1) return false;
  // The lowest free number is taken, which is `fd` when the streams below it are open.
  Fd null(::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY));
  if (null.valid() && null.get() != fd) ::dup2(null.get(), fd);
  if (null.get() == fd) null.release();
  return true;
}

ssize_t read_waiting_input(int fd, void* buf, std::size_t size) {
  const int flags = ::fcntl(fd, F_GETFL);
  const bool toggle = flags >= 0 && !(flags & O_NONBLOCK);
  if (toggle) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  ssize_t n = ::read(fd, buf, size);
  const int saved = errno;
  if (toggle) ::fcntl(fd, F_SETFL, flags);
  errno = saved;
  return n;
}

}  // namespace velkor
