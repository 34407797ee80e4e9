// The saved-session file format, shared by the session commands and the autosave: one JSON object
// of "name", "id" (the conversation's UUID), "saved" (local time, see saved_time_text), "workdir"
// and "messages", in that order, written whole in the indented form. Reading checks that a file
// can become the conversation: only a list of chat messages ever replaces it. Files written before
// conversations had ids, or whose "id" is not a UUID, get one made from the file's path, the same
// at every read. Pure apart from the file read; any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "platform/json_fwd.h"

namespace velkor {

// A file that cannot become the conversation; the message is what the user sees.
struct SessionFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// ~/.velkor_sessions
std::string SESSIONS_DIR();

// Local date and time as "2025-01-31T23:59:59.123456", the fraction left out when it is zero.
std::string saved_time_text(std::chrono::system_clock::time_point t);

// Whether `v` is a list of chat messages that may become the conversation: objects whose "role"
// is system, user, assistant or tool, whose "content" is absent, null or text, and whose
// "tool_calls", when present, is a list.
bool is_message_list(const Json& v);

// The text of the session file for `messages`, saved at `saved`: the object of name, id, saved,
// workdir and messages, indented by two.
std::string session_text(const std::string& name, const std::string& id,
                         std::chrono::system_clock::time_point saved, const std::string& workdir,
                         const Json& messages);

// The conversation id of the session object `session` read from `path`: its "id" when that is a
// UUID (see is_uuid_text), else one made from `path` (path_session_id).
std::string session_id_of(const Json& session, const std::string& path);
// The id a file at `path` without an id of its own stands for: a UUID made from a digest of the
// path, so that it is the same at every listing and every load.
std::string path_session_id(const std::string& path);

// Reads and parses a JSON file of any size, as it is read (memory follows the value, never the
// text held whole); undecodable bytes become U+FFFD as in every text file read. Raises OsError or
// FileReadError, or SessionFileError naming `shown_as` for malformed text.
Json read_json_file(const std::string& path, const std::string& shown_as);

// What the start of a session file tells before its messages: enough to find a conversation by
// its id or its directory without reading the whole file.
struct SessionHead {
  bool object = false;  // the file starts as a JSON object (a session, not a bare list)
  std::string name, id, saved, workdir;  // the text members found; id as session_id_of gives it
};

// Reads the members before "messages" from the first 64 KiB of the file at `path` (a member
// written later or cut off there is not seen). Raises OsError or FileReadError; malformed text
// gives what was read before the fault.
SessionHead read_session_head(const std::string& path);

// The "messages" member of a session object (an empty list when absent). Raises SessionFileError
// naming `shown_as` when `session` is not an object or its messages are not chat messages.
Json session_messages(const Json& session, const std::string& shown_as);

}  // namespace velkor
