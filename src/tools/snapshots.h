// File snapshots: before a tool or a file command changes a path, the state it had (absent, a
// file's content and permission bits, or a symbolic link's target) goes into a journal of this
// process, tagged with the turn and the user's task, so that /rewind can put every file back as it
// was before a turn.
//
// On disk a journal is one directory per process under the store (~/.velkor_snapshots), named
// "<YYYYmmdd-HHMMSS>-<pid>": "objects/<sha256>" holds each content once, "entries/<seq>.json" one
// recorded change each. Directories are owner-only (0700), files too (0600), and every file is
// written whole and renamed into place. Contents are written without a flush to disk (a journal
// protects against the agent, not against a power cut) and checked against their digest before a
// restore uses them. The store is pruned, oldest journal first, when a process records its first
// change: journals older than 30 days go, then older ones until the rest fit in 1 GB.
//
// Recording goes through a SnapshotScope: the agent opens one around each tool call and a file
// command around its change; the tools call snapshot_before_change, which records into the
// innermost open scope and does nothing when none is open (a tool run on its own). A path is
// recorded once per scope tag (turn and task): its first change in a turn is what a rewind needs.
// Files over the size limit are not recorded, and a snapshot that fails (a full disk, an
// unwritable home) lets the change go ahead; the scope's note tells the user either way.
// Main thread only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs_ops.h"

namespace velkor {

inline constexpr long long kSnapshotMaxFileBytes = 50LL << 20;
inline constexpr long long kSnapshotStoreMaxBytes = 1LL << 30;
inline constexpr int kSnapshotMaxAgeDays = 30;

// What a path held at one moment.
struct PathState {
  enum class Kind {
    absent,
    file,       // `digest` of the content ("" when too large to take), `mode`, `size`
    link,       // `target`
    directory,  // never recorded as a prior state; met when a path has become one
    other,      // a FIFO, a device, a socket
    unknown,    // not recorded: too large, or the snapshot failed (see `why`)
  };
  Kind kind = Kind::unknown;
  std::string digest;  // SHA-256, lower-case hexadecimal
  mode_t mode = 0;     // permission bits
  long long size = 0;
  std::string target;
  std::string why;  // unknown: the reason
  // A file's identity and time stamp: equal ones mean an unchanged file without reading it.
  dev_t dev = 0;
  ino_t ino = 0;
  long long mtime_ns = 0;
};

struct SnapshotEntry {
  long seq = 0;
  long turn = 0;
  std::string task;
  std::chrono::system_clock::time_point time;
  std::string path;
  PathState before;                // Kind::unknown when not recorded:
  bool too_large = false;          //   the file was over the size limit, or
  std::string failure;             //   the snapshot failed with this message
  std::optional<PathState> after;  // what the change left, taken when its scope closed
  bool tree = false;               // a copied tree: `path` is its root, absent before
};

struct JournalOptions {
  std::string store;       // the directory that holds every process's journal
  std::string session_id;  // this process's journal directory under it
  long long max_file_bytes = kSnapshotMaxFileBytes;
};

// ~/.velkor_snapshots and "<YYYYmmdd-HHMMSS>-<pid>" for now; nothing is created.
JournalOptions default_journal_options();

// The files changed under one tag, in the order of their first change.
struct TurnChanges {
  long turn = 0;
  std::chrono::system_clock::time_point time;  // of the first change
  std::string task;
  std::vector<std::string> paths;
};

// One path that a rewind would put back.
struct RewindItem {
  std::string path;
  PathState target;            // the state before the turn; Kind::unknown when not recorded
  bool changed_since = false;  // now differs from what the last recorded change left
  bool tree = false;           // a copied tree, removed whole
};

class SnapshotJournal {
 public:
  explicit SnapshotJournal(JournalOptions opts);

  const JournalOptions& options() const { return opts_; }
  std::string dir() const;  // the store joined with the session id
  const std::vector<SnapshotEntry>& entries() const { return entries_; }

  // The changes grouped by tag, oldest first.
  std::vector<TurnChanges> changes_by_turn() const;

  // The paths changed from turn `turn` on whose present state differs from the state before that
  // turn, in the order of their first change since; each marked when someone else changed it
  // after the last recorded change.
  std::vector<RewindItem> plan_rewind(long turn) const;

  // Puts one path back to its target state (parents re-created where missing). Raises OsError or
  // FsError with the message for the user: a path that is now a directory, a damaged snapshot.
  void restore(const RewindItem& item) const;

  // Drops the entries from turn `turn` on of the paths that a rewind put back, so that a later
  // rewind starts from what they hold now.
  void forget(long turn, const std::vector<std::string>& paths);

 private:
  friend class SnapshotScope;

  // Records `path` for the tag unless it is recorded already; the seq of its entry (nullopt when
  // there is nothing to record: a directory, a FIFO, a device). Failures are kept in the entry.
  std::optional<long> record(const std::string& path, long turn, const std::string& task,
                             bool tree = false);
  void take_after(long seq);
  SnapshotEntry* find_seq(long seq);
  const SnapshotEntry* find_seq(long seq) const;
  void ensure_dirs();
  void store_content(const std::string& digest, const std::string& bytes);
  void write_entry(const SnapshotEntry& e);

  JournalOptions opts_;
  std::vector<SnapshotEntry> entries_;  // in seq order
  long next_seq_ = 1;
  bool dirs_ready_ = false;
  bool pruned_ = false;
  // The paths recorded under the current tag, to their entry's seq.
  long tag_turn_ = -1;
  std::string tag_task_;
  std::map<std::string, long> tag_paths_;
};

// Opens a recording context: until it closes, snapshot_before_change records into `journal`
// (null: records nothing) under the tag (turn, task). Closing takes the state each recorded path
// was left in. Scopes nest; the innermost one records.
class SnapshotScope {
 public:
  SnapshotScope(SnapshotJournal* journal, long turn, std::string task);
  ~SnapshotScope();
  SnapshotScope(const SnapshotScope&) = delete;
  SnapshotScope& operator=(const SnapshotScope&) = delete;

  // What the user should know about this scope's changes, one line each: files over the size
  // limit, and one warning when snapshots failed. Empty when all went into the journal.
  std::vector<std::string> notes() const;

 private:
  friend void snapshot_before_change(const std::string& path);
  friend void snapshot_copy_target(const PathChange& change);
  void add(const std::string& path, bool tree = false);

  SnapshotJournal* journal_;
  long turn_;
  std::string task_;
  SnapshotScope* outer_;
  std::vector<long> touched_;  // seqs of the entries recorded or met again
};

// Records the prior state of `path` in the innermost open scope: a directory by everything below
// it, a symbolic link as the link. Nothing happens without an open scope. Only Interrupted (Ctrl+C
// during a walk) escapes.
void snapshot_before_change(const std::string& path);

// The callbacks that copy_path and move_path of platform/fs_ops.h call once their checks passed,
// so that a refused copy records nothing: a copy records the target it is about to write (a tree
// as one change, its root created, never every name below it); a move records its target and the
// source it takes away.
void snapshot_copy_target(const PathChange& change);
BeforeChange snapshot_move_from(const std::string& src);

// Deletes journal directories under `store` (only names of the journal form, never `keep`):
// those last changed more than `max_age` before `now`, then the oldest of the rest until they
// hold at most `max_bytes` together. Failures are passed over.
void prune_snapshot_store(const std::string& store, const std::string& keep,
                          std::chrono::system_clock::time_point now,
                          std::chrono::system_clock::duration max_age, long long max_bytes);

}  // namespace velkor
