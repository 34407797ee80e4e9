// The conversations kept on disk, found by working directory or by id: the autosaves
// (agent/autosave.h) and the saved sessions (~/.velkor_sessions/<name>.json). A conversation is
// one entry, taken from its most recently changed file: the same id in an autosave and a saved
// session, or in the autosaves of two directories, is one conversation. Finding reads only names,
// file times and the heads of saved sessions (session_file.h); `summarize` reads a whole file for
// its message count and first task. Nothing here changes a file: a damaged autosave is an entry
// of its own, marked so, and a file that cannot be read at all is passed over. Main thread only;
// reading checks for Ctrl+C (raising Interrupted).
#pragma once

#include <chrono>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "agent/autosave.h"

namespace velkor {

struct ConversationEntry {
  enum class Source { autosave, saved } source = Source::autosave;
  std::string id;  // empty for an autosave put aside as unreadable ("<…>.unreadable-<time>.json")
  std::string path;  // the file the entry was taken from
  std::string name;  // the saved session's name when one of its files is a saved session
  std::chrono::system_clock::time_point modified;  // when that file last changed
  // Filled in by `summarize`:
  bool summarized = false;
  std::size_t messages = 0;
  std::string first_task;       // the first user message's text as stored (raw, possibly long)
  std::string damage;           // why the file cannot become the conversation; empty when fine
  std::optional<long> open_in;  // the live process other than this one that has it open
};

struct ConversationList {
  std::vector<ConversationEntry> entries;  // newest first
  std::size_t older = 0;                   // conversations past the limit, left out
};

inline constexpr std::size_t kAllConversations = std::numeric_limits<std::size_t>::max();

// The conversations of the absolute working directory `workdir`, newest first: its autosaves and
// the saved sessions saved there, at most `limit` of them, each summarized.
ConversationList conversations_of(const std::string& workdir,
                                  std::size_t limit = kAllConversations);

// The conversations whose id starts with `prefix` (letter case ignored), from the autosaves of
// every directory and every saved session, newest first, not summarized.
std::vector<ConversationEntry> conversations_matching(const std::string& prefix);

// The most recently changed autosave of `workdir` that was not put aside, not summarized.
std::optional<ConversationEntry> latest_autosave(const std::string& workdir);

// Whether a file of the conversation `id` other than `path` changed after `path` did.
bool newer_copy_exists(const std::string& id, const std::string& path);

// Reads the entry's file for the listing (message count, first task, damage) and whether another
// live process has the conversation open.
void summarize(ConversationEntry& entry);

// Reads the entry's file to become the conversation: the result of read_autosave for either
// source (an unreadable autosave is moved aside; a saved session never is).
AutosaveRead read_conversation(const ConversationEntry& entry);

}  // namespace velkor
