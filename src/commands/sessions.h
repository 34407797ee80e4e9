// Saved sessions and snippets: saving, listing, opening, loading and renaming conversations, and
// named snippets of replies.
//
// A named session is ~/.velkor_sessions/<name>.json, an object of "name", "saved", "workdir" and
// "messages"; a quick-save is velkor_<date>_<time>.json in the process's current directory holding
// the bare message list; snippets live in ~/.velkor_snippets.json, an object of name to
// {"content", "lang", "saved"}. All are written whole and atomically in the indented form with
// ASCII escaping and no final line feed. Session names never hold "/" or NUL and are never "." or
// "..", so a session file always lies directly in the sessions folder. Only a list of chat
// messages ever replaces the conversation. Main thread only.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "agent/session_file.h"
#include "commands/table.h"
#include "platform/json_fwd.h"

namespace velkor {

class Agent;

void cmd_save(Agent& agent, const std::string& rest);
void cmd_open(Agent& agent, const std::string& rest);
void cmd_load(Agent& agent, const std::string& rest);
void cmd_rename(Agent& agent, const std::string& rest);
void cmd_snippet(Agent& agent, const std::string& rest);

// Names offered by Tab completion: saved sessions and saved snippets, sorted.
std::vector<std::string> saved_session_names();
std::vector<std::string> snippet_names();

// ~/.velkor_snippets.json
std::string _SNIPPETS_FILE();

// The snippets file as an object; empty when it is absent, unreadable, malformed or not an object.
Json _load_snippets();
// Rewrites the snippets file. Raises OsError (the old file is then untouched).
void _save_snippets(const Json& snippets);

}  // namespace velkor
