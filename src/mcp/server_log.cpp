#include "mcp/server_log.h"

#include <cstdio>
#include <ctime>

#include "mcp/names.h"
#include "mcp/result.h"
#include "platform/files.h"
#include "platform/fs_ops.h"
#include "platform/fs_walk.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace velkor {
namespace {

constexpr long long kRotateBytes = 1 << 20;

std::string clock_text() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace

ServerLog::ServerLog(std::string path) : path_(std::move(path)) {
  if (path_.empty()) return;
  auto st = lstat_path(path_);
  if (st && !st->is_regular()) {
    failed_ = true;  // never written through a link or into a device
    return;
  }
  if (st && st->size > kRotateBytes) {
    std::rename(path_.c_str(), (path_ + ".1").c_str());
    st.reset();
  }
  if (!st) {
    try {
      WriteOptions opts;
      opts.owner_only = true;
      write_file_atomic(path_, "", opts);
    } catch (const std::exception&) {
      failed_ = true;
    }
  }
}

void ServerLog::line(std::string_view text) { append(clock_text() + "  " + std::string(text)); }

void ServerLog::note(std::string_view text) {
  append(clock_text() + "  [velkor] " + std::string(text));
}

void ServerLog::append(std::string text) {
  std::lock_guard lock(m_);
  if (path_.empty() || failed_) return;
  text = decode_utf8_lossy(text);
  text += '\n';
  try {
    append_file(path_, text);
  } catch (const std::exception&) {
    failed_ = true;
  }
}

std::string server_log_path(const std::string& server) {
  const std::string dir = path_join(mcp_home_dir(), "logs");
  try {
    make_private_dir(mcp_home_dir());
    make_private_dir(dir);
  } catch (const std::exception&) {
    return "";
  }
  // A folder that is a link could send the logs anywhere: no log then.
  for (const std::string& d : {mcp_home_dir(), dir}) {
    auto st = lstat_path(d);
    if (!st || !st->is_dir()) return "";
  }
  return path_join(dir, sanitize_name_part(server) + ".log");
}

}  // namespace velkor
