// File snapshots: before a tool or a file command changes a path, the state it had (absent, a
// file's content and permission bits, or a symbolic link's target) goes into a journal of this
// process, tagged with the turn and the user's task, so that /rewind can put every file back as it
// was before a turn, also in a later process (after a crash, a restart, --continue or a -p run).
//
// On disk a journal is one directory per process under the store (~/.velkor_snapshots), named
// "<YYYYmmdd-HHMMSS>-<pid>": "journal.jsonl" holds one JSON line per event, appended (a first line
// naming the process and its working directory, then each change as it is recorded, the state
// it left when its scope closed, and the changes a rewind put back), and "objects/<sha256>" each
// content once. Directories are owner-only (0700), files too (0600). Nothing is flushed to disk (a
// journal protects against the agent, not against a power cut): contents are checked against
// their digest before a restore uses them, and a line that cannot be read is passed over. The
// store is pruned, oldest journal first, when a process records its first change: journals older
// than 30 days go, then older ones until the rest fit in 1 GB.
//
// The journals on disk are the source of a rewind: it lists and undoes the changes of every
// process that started in the same working directory, this one's and earlier or concurrent ones'
// alike, numbered from 1 (the oldest) across all of them.
//
// What is recorded, by change:
//   - a file written, patched, deleted or replaced: its prior state (a directory deleted: its own
//     bits and the prior state of everything below it, empty directories too);
//   - the directories a change creates as parents of what it writes: each as created;
//   - a tree copied: its root as created, one change however many names lie below it;
//   - anything moved: the move itself, put back by moving it back (and a file it replaced).
// A rewind undoes the changes newest first, so that each is undone onto the state it left.
//
// Recording goes through a SnapshotScope: the agent opens one around each tool call and a file
// command around its change; the tools call the snapshot_* functions, which record into the
// innermost open scope and do nothing when none is open (a tool run on its own). A path is
// recorded once per scope tag (turn and task): its first change in a turn is what a rewind needs.
// Files over the size limit are not recorded, and a snapshot that fails (a full disk, an
// unwritable home) lets the change go ahead; the scope's note tells the user either way.
// Main thread only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/fs_ops.h"
#include "platform/json_text.h"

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
    directory,  // `mode`: a directory that was deleted, or that a path has become
    tree,       // a directory with everything below it: `digest` is a fingerprint of the names,
                // kinds, bits, sizes, times and link targets below it
    other,      // a FIFO, a device, a socket
    unknown,    // not recorded: too large, or the snapshot failed (see `why`)
  };
  Kind kind = Kind::unknown;
  std::string digest;  // SHA-256, lower-case hexadecimal
  // file: where the journal keeps the content, under objects/: "<digest>" for a copy, or
  // "kept-<seq>" for the replaced file itself, kept by a second name (checked by its identity).
  std::string object;
  std::string hash;  // file: the fast_digest of the content, where only comparing is needed
  mode_t mode = 0;   // permission bits
  long long size = 0;
  std::string target;
  std::string why;  // unknown: the reason
  // A file's identity and time stamp: equal ones mean an unchanged file without reading it.
  dev_t dev = 0;
  ino_t ino = 0;
  long long mtime_ns = 0;
};

struct SnapshotEntry {
  enum class Kind {
    change,     // `path` held `before`; the change may leave anything there
    made_dir,   // `path` was absent; the change created it as a directory
    tree_copy,  // `path` was absent; a tree was copied there
    move,       // what `path` held was moved to `moved_to`
  };
  Kind kind = Kind::change;
  std::string journal;  // the journal directory that holds it
  long pid = 0;         // of the process that made it
  long seq = 0;
  long turn = 0;
  std::string task;
  std::chrono::system_clock::time_point time;
  std::string path;
  std::string moved_to;
  PathState before;                // Kind::unknown when not recorded:
  bool too_large = false;          //   the file was over the size limit, or
  std::string failure;             //   the snapshot failed with this message
  std::optional<PathState> after;  // what the change left (a move: at `moved_to`), taken when
                                   // its scope closed and again after later changes inside it
};

struct JournalOptions {
  std::string store;       // the directory that holds every process's journal
  std::string session_id;  // this process's journal directory under it
  long long max_file_bytes = kSnapshotMaxFileBytes;
  std::string workdir;  // the working directory given at start-up: journals of the same are shown
};

// ~/.velkor_snapshots and "<YYYYmmdd-HHMMSS>-<pid>" for now, for a process started in `workdir`;
// nothing is created.
JournalOptions default_journal_options(const std::string& workdir);

// The files changed under one tag of one process, in the order of their first change.
struct TurnChanges {
  int number = 0;  // the place among all changes in this working directory, 1 the oldest
  long turn = 0;
  std::chrono::system_clock::time_point time;  // of the first change
  std::string task;
  long pid = 0;
  bool this_process = false;
  std::vector<std::string> paths;
  std::map<std::string, std::string> moved_to;  // the paths among them that were moved: where
};

// One path that a rewind would put back, with the changes that doing so undoes.
struct RewindItem {
  std::string path;
  PathState target;            // the state before the turn; Kind::unknown when not recorded
  bool changed_since = false;  // now differs from what the last recorded change left
  SnapshotEntry::Kind kind = SnapshotEntry::Kind::change;  // of the last change
  std::string moved_to;                                    // kind move: where the path went
  std::vector<SnapshotEntry> changes;                      // the changes undone, oldest first
};

struct RewindPlan {
  std::vector<RewindItem> items;       // the paths to put back, in the order of their first change
  std::vector<SnapshotEntry> settled;  // changes of paths already as they were: nothing to undo
};

// How putting one item back went.
struct RewindOutcome {
  enum class Result {
    restored,
    kept,    // left as it is for a reason that is no failure (`message` says which)
    failed,  // `message` says why
  };
  Result result = Result::restored;
  std::string message;
};

class SnapshotScope;

class SnapshotJournal {
 public:
  explicit SnapshotJournal(JournalOptions opts);

  const JournalOptions& options() const { return opts_; }
  std::string dir() const;  // the store joined with the session id
  // This process's changes as it recorded them (failed ones included).
  const std::vector<SnapshotEntry>& entries() const { return entries_; }

  // The changes that the journals on disk hold for this working directory (this process's and
  // any other's), grouped by tag, oldest first and numbered from 1, without those a rewind put
  // back. A journal or a line that cannot be read is passed over, with one line in `warnings` for
  // each journal where that happened.
  std::vector<TurnChanges> changes_by_turn(std::vector<std::string>* warnings = nullptr) const;

  // The paths changed from change number `number` on (as changes_by_turn numbers them) whose
  // present state differs from the state before it, in the order of their first change since;
  // each marked when someone else changed it after the last recorded change.
  RewindPlan plan_rewind(int number) const;

  // Puts the items back (as plan_rewind gave them), undoing their changes newest first across all
  // of them, each item as a unit: once one of its changes cannot be undone the rest of it stays.
  // The outcome of each item, in the items' order. Failures are outcomes, never raised.
  std::vector<RewindOutcome> rewind(const std::vector<RewindItem>& items) const;

  // Puts one item back on its own. Raises OsError or FsError with the message for the user (a
  // path that is now a directory, a damaged snapshot), or RewindKept.
  void restore(const RewindItem& item) const;

  // Marks `changes`, which a rewind put back or found undone already, as put back in the
  // journals that hold them, so that no later rewind (of any process) starts from them again.
  void forget(const std::vector<SnapshotEntry>& changes);

 private:
  friend class SnapshotScope;
  friend std::optional<long> add_to_scope(SnapshotScope* scope, const std::string& path,
                                          SnapshotEntry::Kind kind, const std::string& moved_to,
                                          bool keep_by_link);
  friend void write_file_recorded(const std::string& path, const std::string& content);

  // Records a change of `kind` at `path` for the tag; for kind change and made_dir unless the path
  // is recorded under the tag already. The seq of its entry (nullopt when there is nothing to
  // record: a directory, a FIFO, a device). Failures are kept in the entry.
  // With `keep_by_link`, a regular file's content is not read: its entry names "kept-<seq>",
  // which the write is to create (keep_by_copy when it cannot).
  std::optional<long> record(const std::string& path, long turn, const std::string& task,
                             SnapshotEntry::Kind kind, const std::string& moved_to = "",
                             bool keep_by_link = false);
  // The entry `seq` whose replaced file could not be kept by a second name: its content is read
  // and stored now, before the write.
  void keep_by_copy(long seq);
  void take_after(long seq);
  // Every change of this working directory's journals on disk, in the order they were made.
  std::vector<SnapshotEntry> load(std::vector<std::string>* warnings) const;
  SnapshotEntry* find_seq(long seq);
  const SnapshotEntry* find_seq(long seq) const;
  void ensure_dirs();
  void store_content(const std::string& digest, const std::string& bytes);
  void append_line(const Json& line);
  void write_after(const SnapshotEntry& e);

  JournalOptions opts_;
  std::vector<SnapshotEntry> entries_;  // in seq order
  // What write_file_recorded left at an entry's path, to take as its state after when the file
  // is still that one at the scope's close.
  std::map<long, PathState> written_;
  // The entry whose replaced file the write about to follow is to keep (0: none).
  long pending_keep_ = 0;
  long next_seq_ = 1;
  bool dirs_ready_ = false;
  bool pruned_ = false;
  // The paths recorded under the current tag, to their entry's seq.
  long tag_turn_ = -1;
  std::string tag_task_;
  std::map<std::string, long> tag_paths_;
};

// A rewind left a path as it is for a reason that is no failure: a directory the change created
// holds files that someone else put there since.
struct RewindKept : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Opens a recording context: until it closes, the snapshot_* functions record into `journal`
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
  friend SnapshotScope* recording_scope();
  friend void write_file_recorded(const std::string& path, const std::string& content);
  friend std::optional<long> add_to_scope(SnapshotScope* scope, const std::string& path,
                                          SnapshotEntry::Kind kind, const std::string& moved_to,
                                          bool keep_by_link);

  SnapshotJournal* journal_;
  long turn_;
  std::string task_;
  SnapshotScope* outer_;
  std::vector<long> touched_;  // seqs of the entries recorded or met again
};

// Records the prior state of `path` in the innermost open scope: a directory by everything below
// it, a symbolic link as the link; and the missing directories above it, which the change will
// create. Nothing happens without an open scope. Only Interrupted (Ctrl+C during a walk) escapes.
void snapshot_before_change(const std::string& path);

// Replaces the file at `path` with `content` as write_file_replacing does (creating its missing
// parents), with its prior state recorded in the innermost open scope first, as
// snapshot_before_change records it. A regular file is not copied into the journal but kept as it
// is, by a second name given just before the new content is renamed over it; only when that
// cannot be (another file system, a file rewritten in place) is its content read and stored. What
// the write leaves is taken from `content` itself, without reading the file again. Raises what
// the write raises.
void write_file_recorded(const std::string& path, const std::string& content);

// The callbacks that copy_path and move_path of platform/fs_ops.h call once their checks passed,
// so that a refused copy records nothing: a copy records the target it is about to write (a tree
// as one change, its root created, never every name below it); a move records the move itself
// (undone by moving back) and the file it replaces, if any.
void snapshot_copy_target(const PathChange& change);
BeforeChange snapshot_move_from(const std::string& src);

// Deletes journal directories under `store` (only names of the journal form, never `keep`):
// those last changed more than `max_age` before `now`, then the oldest of the rest until they
// hold at most `max_bytes` together. Failures are passed over.
void prune_snapshot_store(const std::string& store, const std::string& keep,
                          std::chrono::system_clock::time_point now,
                          std::chrono::system_clock::duration max_age, long long max_bytes);

}  // namespace velkor
