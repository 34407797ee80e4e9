#include "agent/autosave.h"

#include <cerrno>
#include <chrono>

#include "agent/session_file.h"
#include "platform/digest.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/fs_ops.h"
#include "platform/interrupt.h"

namespace velkor {

std::string AUTOSAVE_DIR() { return SESSIONS_DIR() + "/.autosave"; }

std::string autosave_path(const std::string& workdir) {
  return AUTOSAVE_DIR() + "/" + hex_digest_bytes("sha256", workdir).substr(0, 16) + ".json";
}

void write_autosave(const std::string& path, const std::string& workdir, const Json& messages) {
  // The conversation may quote files and keys: only the owner may look into the folders.
  make_private_dir(SESSIONS_DIR());
  make_private_dir(AUTOSAVE_DIR());
  write_file_atomic(path,
                    session_text("autosave", std::chrono::system_clock::now(), workdir, messages),
                    {.owner_only = true, .home_file = true});
}

AutosaveRead read_autosave(const std::string& path) {
  AutosaveRead read;
  try {
    Json session = read_json_file(path, path);
    read.messages = session_messages(session, path);
    if (auto it = session.find("saved"); it != session.end() && it->is_string())
      read.saved = it->get<std::string>();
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
  return read;
}

}  // namespace velkor
