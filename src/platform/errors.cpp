#include "platform/errors.h"

#include <cstring>

namespace velkor {

std::string errno_message(int err, const std::string& path) {
  std::string msg = "[Errno " + std::to_string(err) + "] " + std::strerror(err);
  if (!path.empty()) msg += ": '" + path + "'";
  return msg;
}

}  // namespace velkor
