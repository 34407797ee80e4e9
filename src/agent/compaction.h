// Compaction: the conversation replaced by a summary that the model writes, followed word for
// word by what a summary must not blur — the files changed this session, the open plan steps and
// the user's last request. The project instructions are not part of the conversation (they stay
// in the system prompt), and what nested instruction files added to tool results is left out of
// the summary request.
//
// The summary request is the system message "You summarise coding sessions concisely for an AI
// agent." and a user message of the fixed instruction lines followed by the transcript, one
// "<role>: <content>" entry per message. When that request would hold more than the budget, old
// tool results (all but the last round's) are cut to their first and last 1,000 characters;
// when it still would, the transcript is summarised in parts that each fit, and the part
// summaries are merged by one more request.
//
// Building the requests, the new conversation and the record is pure: the model is reached through
// the `SummaryAsk` handed in, which raises on failure (ApiError, Interrupted), and nothing is
// changed unless every request succeeded. Only write_compaction_record touches the file system.
// Main thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/json_text.h"

namespace velkor {

extern const char* const kCompactSystem;
extern const std::string kCompactAsk;  // ends with an empty line; the transcript follows

// One summary request: the system and user texts in, the reply text out. Raises on failure.
using SummaryAsk = std::function<std::string(const std::string& system, const std::string& user)>;

struct CompactionInput {
  const Json* messages = nullptr;  // the conversation
  // Each message's content as the summary may see it (tool results without added instructions).
  std::function<std::string(const Json& message)> content;
  std::vector<std::string> files_changed;  // in the order of their first change
  Json open_steps = Json::array();         // plan steps not done
  // Characters of each content in the transcript (0: whole; old tool results are then cut only
  // when the request would be too long).
  std::size_t content_limit = 0;
  long budget_tokens = 0;  // the most one summary request may hold (characters / 4)
};

struct Compacted {
  Json messages;        // the new conversation
  std::string summary;  // the model's summary
  std::size_t requests = 0;
};

// Raises what `ask` raises, and std::runtime_error("empty summary") for a blank
// summary.
Compacted compact_conversation(const CompactionInput& input, const SummaryAsk& ask);

// The text after "[Session Summary]\n" and the summary: the files changed and the open plan
// steps, each under its heading; "" when there are neither.
std::string compaction_tail(const std::vector<std::string>& files_changed, const Json& open_steps);

// `text` longer than 2 × `keep` characters as its first and last `keep` characters around a line
// that says how many were left out; otherwise `text`.
std::string keep_ends(const std::string& text, std::size_t keep);

// What a compaction dropped, for the record file: per turn (counted from 1 in the dropped
// conversation) the task, the tools called and the files they named, and the summary.
std::string compaction_record(const Json& dropped, const std::string& summary,
                              const std::string& workdir, long tokens_before, long tokens_after,
                              std::chrono::system_clock::time_point when);

// ~/.velkor_sessions/.compactions
std::string COMPACTIONS_DIR();
// Writes `record` to a new file "<YYYYmmdd-HHMMSS>.md" (a "-2", "-3"… before ".md" when taken)
// in COMPACTIONS_DIR, owner-only, the folder 0700. Returns its path; raises OsError.
std::string write_compaction_record(const std::string& record,
                                    std::chrono::system_clock::time_point when);

}  // namespace velkor
