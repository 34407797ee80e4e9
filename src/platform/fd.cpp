#include "platform/fd.h"

#include <unistd.h>

namespace velkor {

void Fd::reset(int fd) noexcept {
  // A failed close still releases the descriptor on Linux; retrying could close a reused number.
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

}  // namespace velkor
