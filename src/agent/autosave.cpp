#include "agent/autosave.h"

#include <cerrno>
#include <chrono>

#include "agent/session_file.h"
#include "platform/digest.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/fs_ops.h"
#include "platform/fs_walk.h"
#include "platform/interrupt.h"
#include "platform/iso_time.h"

namespace velkor {

std::string AUTOSAVE_DIR() { return SESSIONS_DIR() + "/.autosave"; }

std::string autosave_key(const std::string& workdir) {
  return hex_digest_bytes("sha256", workdir).substr(0, 16);
}

std::string autosave_path(const std::string& workdir, const std::string& id) {
  return AUTOSAVE_DIR() + "/" + autosave_key(workdir) + "-" + id + ".json";
}

void write_autosave(const std::string& path, const std::string& workdir, const std::string& id,
                    const Json& messages) {
  // The conversation may quote files and keys: only the owner may look into the folders.
  make_private_dir(SESSIONS_DIR());
  make_private_dir(AUTOSAVE_DIR());
  write_file_atomic(
      path, session_text("autosave", id, std::chrono::system_clock::now(), workdir, messages),
      {.owner_only = true, .home_file = true});
}

namespace {

// Moves the file at `path` to a name of its own beside it, "<name>.unreadable-<time>.json", so that
// the next autosave cannot overwrite what could not be read; the new path, or "" when it could
// not be moved.
std::string keep_aside(const std::string& path) {
  auto st = lstat_path(path);
  if (!st || !st->is_regular()) return "";
  std::string stem = path.ends_with(".json") ? path.substr(0, path.size() - 5) : path;
  stem += ".unreadable-" + format_local_time(std::chrono::system_clock::now(), "%Y%m%d-%H%M%S");
  for (int n = 0; n < 100; ++n) {
    std::string aside = stem + (n ? "-" + std::to_string(n) : "") + ".json";
    try {
      rename_no_replace(path, aside);
      return aside;
    } catch (const OsError& e) {
      if (e.err() != EEXIST) return "";
    }
  }
  return "";
}

}  // namespace

AutosaveRead read_autosave(const std::string& path, bool keep_aside_when_unreadable) {
  AutosaveRead read;
  try {
    Json session = read_json_file(path, path);
    read.messages = session_messages(session, path);
    if (auto it = session.find("saved"); it != session.end() && it->is_string())
      read.saved = it->get<std::string>();
    read.id = session_id_of(session, path);
    read.state = AutosaveRead::State::loaded;
  } catch (const OsError& e) {
    read.state = e.err() == ENOENT ? AutosaveRead::State::absent : AutosaveRead::State::unreadable;
    read.error = e.what();
  } catch (const Interrupted&) {
    throw;
  } catch (const std::exception& e) {
    read.state = AutosaveRead::State::unreadable;
    read.error = e.what();
  }
  if (read.state == AutosaveRead::State::unreadable && keep_aside_when_unreadable)
    read.kept_as = keep_aside(path);
  return read;
}

}  // namespace velkor
