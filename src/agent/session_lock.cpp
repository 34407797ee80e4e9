#include "agent/session_lock.h"

#include <exception>
#include <vector>

#include "agent/session_file.h"
#include "platform/files.h"
#include "platform/fs_ops.h"
#include "platform/interrupt.h"
#include "platform/random_id.h"
#include "platform/system_info.h"
#include "platform/text.h"

namespace velkor {
namespace {

std::string lock_path(const std::string& id) { return LOCKS_DIR() + "/" + id + ".lock"; }

std::string own_mark() {
  return std::to_string(process_id()) + " " + process_start_time(process_id()) + "\n";
}

// The mark's text; empty when there is none or it cannot be read. A mark is a few bytes: anything
// larger is not one.
std::string read_mark(const std::string& id) {
  try {
    return read_file_bytes(lock_path(id), {.regular_only = true, .max_bytes = 256});
  } catch (const std::exception&) {
    return "";
  }
}

}  // namespace

std::string LOCKS_DIR() { return SESSIONS_DIR() + "/.locks"; }

std::optional<long> conversation_holder(const std::string& id) {
  if (!is_uuid_text(id)) return std::nullopt;
  const std::vector<std::string> words = split_ws(read_mark(id));
  if (words.empty() || words[0].empty() || words[0].size() > 9 ||
      words[0].find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const long pid = std::stol(words[0]);
  if (pid == process_id() || !process_running(pid)) return std::nullopt;
  // A pid given again to a later process: the mark's start time is not that process's.
  if (words.size() > 1) {
    const std::string started = process_start_time(pid);
    if (!started.empty() && started != words[1]) return std::nullopt;
  }
  return pid;
}

void ConversationLock::hold(const std::string& id) {
  if (id == id_ || !is_uuid_text(id)) return;
  release();
  try {
    make_private_dir(SESSIONS_DIR());
    make_private_dir(LOCKS_DIR());
    write_file_atomic(lock_path(id), own_mark(), {.owner_only = true, .home_file = true});
    id_ = id;
  } catch (const Interrupted&) {
    raise_interrupt();  // nothing here waits; kept pending for the next waiting point
  } catch (const std::exception&) {
    // Advice only: without the mark the conversation is still autosaved.
  }
}

void ConversationLock::release() {
  if (id_.empty()) return;
  try {
    if (read_mark(id_) == own_mark()) remove_file(lock_path(id_));
  } catch (const std::exception&) {
    // A mark left behind names this process, and counts for nothing once it has ended.
  }
  id_.clear();
}

}  // namespace velkor
