// The autosave: after every turn, and after every command that changes the conversation, the
// conversation is kept in ~/.velkor_sessions/.autosave/<key>-<id>.json, the key being the first 16
// hexadecimal digits of the SHA-256 of the working directory given at start-up and the id the
// conversation's, so that a process that dies loses nothing but the turn it was in and
// `--continue` or `--resume` can bring the conversation back. Each conversation has its file: two
// processes in one directory keep two. Files of the earlier form "<key>.json" (one per directory,
// without an id) are still read. The folder and the files are owner-only and never written through
// a link. The folder starts with a dot so that session listings pass over it. Main thread only.
//
// The file is a journal of records, one JSON object in the wire form on each line:
//   {"journal": 1, "name": "autosave", "id": "<id>", "saved": "<time>", "workdir": "<dir>"}
//                                                       the header, first
//   {"role": ...}                                       one per message
//   {"committed": <messages so far>, "saved": "<time>"} ends each write
// so that a write costs what changed: the messages added since the last one are appended with
// their commit record in one write. The file is written whole (atomically, flushed to disk) only
// when the conversation was edited rather than added to (/clear, /undo, /retry, /compact, /open
// ...), when the file is not the one this process last wrote (another process wrote it since: the
// last write wins, never a mix; also a process's first write), and when the journal has doubled
// since it was last written whole. A whole write is flushed to the disk before its rename; an
// append is not (a flush a turn would cost more than the rest of the write): a killed process
// loses nothing written, a power cut what the system had not yet written out, within half a
// minute.
//
// Reading keeps the messages up to the last commit record: the records of a write that a kill cut
// short, and a last line without its line feed, are ignored. Files of the former whole-file form
// (the saved-session object, indented) still read.
#pragma once

#include <cstdint>
#include <string>

#include "platform/files.h"
#include "platform/json_text.h"

namespace velkor {

class Conversation;

// ~/.velkor_sessions/.autosave
std::string AUTOSAVE_DIR();
// What the autosave files of the absolute working directory `workdir` are named by.
std::string autosave_key(const std::string& workdir);
// The autosave file of the conversation `id` (a UUID) had in `workdir`.
std::string autosave_path(const std::string& workdir, const std::string& id);

// Writes `messages` as the conversation `id` of `workdir` to `path`, whole, creating the sessions
// folder and the autosave folder (0700) when missing. Raises OsError.
void write_autosave(const std::string& path, const std::string& workdir, const std::string& id,
                    const Json& messages);

// What the autosave file holds of one conversation, so that the next write adds only what is new.
class AutosaveJournal {
 public:
  enum class Write { whole, appended, unchanged };
  // Brings the file at `path` up to `conversation` (the conversation `id` of `workdir`): appends
  // the messages added since the last write, or writes the file whole (see above). Returns which
  // it did. Raises OsError; the next write after a failure is whole.
  Write write(const std::string& path, const std::string& workdir, const std::string& id,
              const Conversation& conversation);

 private:
  Write write_whole(const std::string& path, const std::string& workdir, const std::string& id,
                    const Conversation& conversation);

  // What the last write left; `conversation_` empty: nothing known.
  const Conversation* conversation_ = nullptr;
  std::string path_, workdir_, id_;
  std::uint64_t edits_ = 0;
  std::size_t messages_ = 0;
  FileStamp stamp_;
  long long whole_size_ = 0;  // of the last whole write
};

struct AutosaveRead {
  enum class State {
    absent,      // no file at the path
    loaded,      // `messages`, `saved` and `id` hold what the file holds
    unreadable,  // the file cannot be read or cannot become the conversation; `error` says why
  };
  State state = State::absent;
  Json messages = Json::array();
  std::string saved;  // the time of the last write; empty when the file does not say
  std::string id;     // the conversation's id (one made from the path for a file without one)
  std::string error;
  // unreadable: where the file was moved so that no later autosave overwrites it (empty when the
  // move failed).
  std::string kept_as;
};

// Reads the autosave at `path`, in either form. Never raises (but for Interrupted): a broken file
// is reported in the result and, with `keep_aside_when_unreadable` (when the conversation is about
// to be used), a regular file that cannot be read is moved aside ("<name>.unreadable-<time>.json"
// in the same folder), so that the next autosave cannot overwrite what could not be read. Memory
// follows the conversation read, never the text held whole.
AutosaveRead read_autosave(const std::string& path, bool keep_aside_when_unreadable = true);

}  // namespace velkor
