// The saved-session file format, shared by the session commands and the autosave: one JSON object
// of "name", "saved" (local time, see saved_time_text), "workdir" and "messages", in that order,
// written whole in the indented form. Reading checks that a file can become the conversation: only
// a list of chat messages ever replaces it. Pure apart from the file read; any thread.
#pragma once

#include <chrono>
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

// The text of the session file for `messages`, saved at `saved`: the object of name, saved,
// workdir and messages, indented by two.
std::string session_text(const std::string& name, std::chrono::system_clock::time_point saved,
                         const std::string& workdir, const Json& messages);

// Reads and parses a JSON file of any size, as it is read (memory follows the value, never the
// text held whole); undecodable bytes become U+FFFD as in every text file read. Raises OsError or
// FileReadError, or SessionFileError naming `shown_as` for malformed text.
Json read_json_file(const std::string& path, const std::string& shown_as);

// The "messages" member of a session object (an empty list when absent). Raises SessionFileError
// naming `shown_as` when `session` is not an object or its messages are not chat messages.
Json session_messages(const Json& session, const std::string& shown_as);

}  // namespace velkor
