// Marks of the conversations that a live process has open: ~/.velkor_sessions/.locks/<id>.lock
// holds "<pid> <start time>" of that process (see process_start_time), so that a listing can say
// so and a second process asks before it resumes the conversation too. A mark whose process is
// gone (killed, crashed), or whose pid now belongs to a later process, counts for nothing and is
// replaced by the next taker. The marks are advice between cooperating processes, not exclusion:
// a user who answers yes has the conversation open in both, and the last taker's mark stands. The
// folder and the files are owner-only and never written through a link. Main thread only.
#pragma once

#include <optional>
#include <string>

namespace velkor {

// ~/.velkor_sessions/.locks
std::string LOCKS_DIR();

// The live process other than this one that has the conversation `id` open; nullopt when none
// has (no mark, the mark of a process that is gone or of this one, a mark that cannot be read).
std::optional<long> conversation_holder(const std::string& id);

// This process's mark on the conversation it has open; at most one at a time.
class ConversationLock {
 public:
  ConversationLock() = default;
  ~ConversationLock() { release(); }
  ConversationLock(const ConversationLock&) = delete;
  ConversationLock& operator=(const ConversationLock&) = delete;

  // Marks `id` (a UUID) open by this process, taking the mark off the conversation held before.
  // A failure to write is passed over: the mark is advice, and the conversation is still kept.
  void hold(const std::string& id);
  // Takes this process's mark away, unless another process has taken it over since.
  void release();
  // The conversation marked; empty when none is.
  const std::string& id() const { return id_; }

 private:
  std::string id_;
};

}  // namespace velkor
