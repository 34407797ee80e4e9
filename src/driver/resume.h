// Picking up a conversation at start-up. --continue takes the most recent autosave of the working
// directory; --resume ID the conversation whose id is ID or starts with it (from the autosaves of
// every directory and the saved sessions); --resume without an id shows the directory's recent
// conversations and asks which; --fork with any of them gives the loaded conversation a new id,
// so that what follows is written to a file of its own and the original stays as it was.
// Resuming a conversation that another live process has open asks first (not a fork, which
// changes nothing of the original). Lines are printed with `p`; questions go through the agent's
// asker, which never writes one to a standard output that is not a terminal and never waits
// without a terminal (the course then ends with a clear error). Main thread only.
#pragma once

#include <optional>
#include <string>

namespace velkor {

class Agent;

struct ResumeRequest {
  enum class Kind { none, latest, by_id, pick } kind = Kind::none;
  std::string id;  // by_id: the id or the start of one
  bool fork = false;
};

// How start-up goes on: `exit_status` set when the process ends instead of starting (1: an id
// that matches no conversation or several, or a conversation not resumed; 2: no terminal to ask
// which; 0: the question left with Ctrl+D; 130: Ctrl+C at a question or while the files are
// read), with `error` saying why for a report.
struct ResumeOutcome {
  std::optional<int> exit_status;
  std::string error;
};

// The conversation the request names becomes the agent's (its messages and id), and is marked
// open in this process; `agent.autosave_for` must be set. A conversation that cannot be read is
// passed over with a warning, and a new one starts.
ResumeOutcome resume_at_start(Agent& agent, const ResumeRequest& request);

// How many conversations the question lists at most.
inline constexpr std::size_t kPickLimit = 20;

}  // namespace velkor
