// The autosave: after every turn the conversation is written in the saved-session format to
// ~/.velkor_sessions/.autosave/<key>.json, the key being the first 16 hexadecimal digits of the
// SHA-256 of the working directory given at start-up, so that a process that dies loses nothing
// but the turn it was in and `--continue` can bring the conversation back. The folder and the file
// are owner-only; each write replaces the file whole (two processes in one directory: the last
// write wins, never a mix). The folder starts with a dot so that session listings pass over it.
// Main thread only.
#pragma once

#include <string>

#include "platform/json_text.h"

namespace velkor {

// ~/.velkor_sessions/.autosave
std::string AUTOSAVE_DIR();
// The autosave file for the absolute working directory `workdir`.
std::string autosave_path(const std::string& workdir);

// Writes `messages` as a session of `workdir` to `path`, creating the sessions folder and the
// autosave folder (0700) when missing. Raises OsError.
void write_autosave(const std::string& path, const std::string& workdir, const Json& messages);

struct AutosaveRead {
  enum class State {
    absent,      // no file at the path
    loaded,      // `messages` and `saved` hold what the file holds
    unreadable,  // the file cannot be read or cannot become the conversation; `error` says why
  };
  State state = State::absent;
  Json messages = Json::array();
  std::string saved;  // the "saved" member; empty when absent or not text
  std::string error;
  // unreadable: where the file was moved so that no later autosave overwrites it (empty when the
  // move failed).
  std::string kept_as;
};

// Reads the autosave at `path`. Never raises (but for Interrupted): a broken file is reported in
// the result, and a regular file that cannot be read is moved aside ("<key>.unreadable-<time>.json"
// in the same folder), so that the next autosave cannot overwrite what could not be read.
AutosaveRead read_autosave(const std::string& path);

}  // namespace velkor
