// The list of a directory's conversations, as `velkor sessions` prints it and `velkor --resume`
// shows it before asking which: a title, a rule, and one row per
// conversation, newest first: when its file last changed (local time), the first 8 characters of
// its id, its message count, "● open in pid N" when another live process has it open, the saved
// session's name when it was saved, and the first line of its first task; a damaged file's row
// says "damaged" and why. With numbers, the rows that can be resumed are numbered from 1 (a damaged
// one cannot be). And the same list as JSON for scripts. Text from files is shown with its
// controls made visible. Pure.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "agent/session_index.h"
#include "platform/json_fwd.h"

namespace velkor {

// The rows' lines (styled), each fitted to `cols` columns, after an empty line, `title` (styled
// here; text from outside made visible by the caller) and a rule; `numbered` puts the pick
// numbers in front. A note says how many older ones were left out.
std::vector<std::string> conversation_lines(const std::string& title, const ConversationList& list,
                                            bool numbered, int cols);

// "Conversations in <workdir>", the title of a directory's list.
std::string directory_title(const std::string& workdir);

// The entries that a pick number stands for: the resumable ones, in the order shown.
std::vector<const ConversationEntry*> pickable(const ConversationList& list);

// {"workdir": ..., "conversations": [{"id", "time", "messages", "first_task", "source"
// ("autosave" or "saved"), "name", "file", "open_pid", "damaged", "error"}, ...]}; "id",
// "name", "open_pid" and "error" are null when there is none, "time" is local
// "YYYY-MM-DDTHH:MM:SS", "first_task" the first line of the first task, at most 200 characters.
Json conversations_json(const std::string& workdir, const ConversationList& list);

// The time of a file as the list shows it ("2025-01-31 23:59").
std::string list_time(std::chrono::system_clock::time_point t);

// The id as the list shows it: its first 8 characters.
std::string short_id(const std::string& id);

}  // namespace velkor
