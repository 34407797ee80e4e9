// The autosave: after every turn the conversation is written in the saved-session format to
// ~/.velkor_sessions/.autosave/<key>-<id>.json, the key being the first 16 hexadecimal digits of
// the SHA-256 of the working directory given at start-up and the id the conversation's, so that a
// process that dies loses nothing but the turn it was in and `--continue` or `--resume` can bring
// the conversation back. Each conversation has its file: two processes in one directory keep two.
// Files of the earlier form "<key>.json" (one per directory, without an id) are still read. The
// folder and the files are owner-only; each write replaces the file whole (two processes writing
// one conversation: the last write wins, never a mix). The folder starts with a dot so that
// session listings pass over it. Main thread only.
#pragma once

#include <string>

#include "platform/json_text.h"

namespace velkor {

// ~/.velkor_sessions/.autosave
std::string AUTOSAVE_DIR();
// What the autosave files of the absolute working directory `workdir` are named by.
std::string autosave_key(const std::string& workdir);
// The autosave file of the conversation `id` (a UUID) had in `workdir`.
std::string autosave_path(const std::string& workdir, const std::string& id);

// Writes `messages` as the session `id` of `workdir` to `path`, creating the sessions folder and
// the autosave folder (0700) when missing. Raises OsError.
void write_autosave(const std::string& path, const std::string& workdir, const std::string& id,
                    const Json& messages);

struct AutosaveRead {
  enum class State {
    absent,      // no file at the path
    loaded,      // `messages`, `saved` and `id` hold what the file holds
    unreadable,  // the file cannot be read or cannot become the conversation; `error` says why
  };
  State state = State::absent;
  Json messages = Json::array();
  std::string saved;  // the "saved" member; empty when absent or not text
  std::string id;     // the conversation's id (one made from the path for a file without one)
  std::string error;
  // unreadable: where the file was moved so that no later autosave overwrites it (empty when the
  // move failed).
  std::string kept_as;
};

// Reads the autosave at `path`. Never raises (but for Interrupted): a broken file is reported in
// the result and, with `keep_aside_when_unreadable` (when the conversation is about to be used), a
// regular file that cannot be read is moved aside ("<name>.unreadable-<time>.json" in the same
// folder), so that the next autosave cannot overwrite what could not be read.
AutosaveRead read_autosave(const std::string& path, bool keep_aside_when_unreadable = true);

}  // namespace velkor
