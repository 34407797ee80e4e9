#include "tools/snapshots.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/digest.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/fs_ops.h"
#include "platform/fs_walk.h"
#include "platform/interrupt.h"
#include "platform/iso_time.h"
#include "platform/json_text.h"
#include "platform/paths.h"
#include "platform/system_info.h"
#include "platform/text.h"
#include "term/style.h"
#include "tools/snapshot_state.h"

namespace velkor {
namespace {

using EntryKind = SnapshotEntry::Kind;

SnapshotScope* g_innermost = nullptr;

const char* entry_kind_name(EntryKind k) {
  switch (k) {
    case EntryKind::made_dir:
      return "made_dir";
    case EntryKind::tree_copy:
      return "tree_copy";
    case EntryKind::move:
      return "move";
    case EntryKind::change:
      break;
  }
  return "change";
}

// Where a change leaves what it made: the moved thing's new place for a move, its own path else.
const std::string& result_path(const SnapshotEntry& e) {
  return e.kind == EntryKind::move ? e.moved_to : e.path;
}

bool is_tree_unit(const SnapshotEntry& e) {
  return e.kind == EntryKind::tree_copy || e.kind == EntryKind::move;
}

// Whether the change left its path as it was, so that it did not happen (the tool failed after
// recording): the same kind, link target, or file by identity and time stamp.
bool nothing_changed(const SnapshotEntry& e, long long max_bytes) {
  if (!e.after) return false;
  const PathState& after = *e.after;
  switch (e.kind) {
    case EntryKind::made_dir:
    case EntryKind::tree_copy:
      return after.kind == PathState::Kind::absent;
    case EntryKind::move:
      // Nothing arrived where it was going, or the source is still there as it was.
      return after.kind == PathState::Kind::absent || holds_state(e.path, e.before, max_bytes);
    case EntryKind::change:
      break;
  }
  const PathState& before = e.before;
  if (before.kind == PathState::Kind::absent) return after.kind == PathState::Kind::absent;
  if (before.kind == PathState::Kind::link)
    return after.kind == PathState::Kind::link && after.target == before.target;
  if (before.kind == PathState::Kind::directory)
    return after.kind == PathState::Kind::directory && after.mode == before.mode;
  // A file, recorded or too large to be: its identity was taken either way.
  return after.kind == PathState::Kind::file && before.ino != 0 && after.dev == before.dev &&
         after.ino == before.ino && after.size == before.size && after.mode == before.mode &&
         after.mtime_ns == before.mtime_ns;
}

}  // namespace

SnapshotScope* recording_scope() {
  SnapshotScope* scope = g_innermost;
  return scope && scope->journal_ ? scope : nullptr;
}

std::optional<long> add_to_scope(SnapshotScope* scope, const std::string& path,
                                 SnapshotEntry::Kind kind, const std::string& moved_to,
                                 bool keep_by_link) {
  auto seq =
      scope->journal_->record(path, scope->turn_, scope->task_, kind, moved_to, keep_by_link);
  if (seq) scope->touched_.push_back(*seq);
  return seq;
}

JournalOptions default_journal_options(const std::string& workdir) {
  JournalOptions o;
  o.store = home_path(".velkor_snapshots");
  o.session_id = format_local_time(std::chrono::system_clock::now(), "%Y%m%d-%H%M%S") + "-" +
                 std::to_string(process_id());
  o.workdir = workdir;
  return o;
}

SnapshotJournal::SnapshotJournal(JournalOptions opts) : opts_(std::move(opts)) {}

std::string SnapshotJournal::dir() const { return path_join(opts_.store, opts_.session_id); }

void SnapshotJournal::ensure_dirs() {
  if (dirs_ready_) return;
  if (!pruned_) {
    // Once per process, at its first change: start-up stays free of the walk.
    pruned_ = true;
    prune_snapshot_store(opts_.store, opts_.session_id, std::chrono::system_clock::now(),
                         std::chrono::hours(24 * kSnapshotMaxAgeDays), kSnapshotStoreMaxBytes);
  }
  make_private_dir(opts_.store);
  make_private_dir(dir());
  make_private_dir(path_join(dir(), "objects"));
  Json head = Json::object();
  head["journal"] = 1;
  head["pid"] = process_id();
  head["workdir"] = opts_.workdir;
  head["started"] = format_local_time(std::chrono::system_clock::now(), "%Y-%m-%dT%H:%M:%S");
  append_line(head);
  dirs_ready_ = true;
}

void SnapshotJournal::append_line(const Json& line) {
  // One write of the whole line: a reader (another process's rewind) sees it whole or not yet.
  append_file(path_join(dir(), "journal.jsonl"), dump_wire(line) + "\n",
              {.durable = false, .home_file = true});
}

void SnapshotJournal::store_content(const std::string& digest, const std::string& bytes) {
  std::string object = path_join(path_join(dir(), "objects"), digest);
  auto st = lstat_path(object);
  if (st && st->is_regular() && st->size == static_cast<long long>(bytes.size())) return;
  write_file_atomic(object, bytes, {.owner_only = true, .durable = false, .home_file = true});
}

namespace {

Json entry_json(const SnapshotEntry& e) {
  Json j = Json::object();
  j["seq"] = e.seq;
  j["kind"] = entry_kind_name(e.kind);
  j["turn"] = e.turn;
  j["task"] = e.task;
  j["time_ns"] =
      std::chrono::duration_cast<std::chrono::nanoseconds>(e.time.time_since_epoch()).count();
  j["path"] = e.path;
  if (e.kind == EntryKind::move) j["moved_to"] = e.moved_to;
  j["before"] = state_json(e.before);
  return j;
}

}  // namespace

void SnapshotJournal::write_after(const SnapshotEntry& e) {
  Json j = Json::object();
  j["after"] = e.seq;
  j["state"] = e.after ? state_json(*e.after) : Json();
  try {
    append_line(j);
  } catch (const std::runtime_error&) {
    // Without it a rewind takes the path as changed since: the safe side.
  }
}

SnapshotEntry* SnapshotJournal::find_seq(long seq) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), seq,
                             [](const SnapshotEntry& e, long s) { return e.seq < s; });
  return it != entries_.end() && it->seq == seq ? &*it : nullptr;
}

const SnapshotEntry* SnapshotJournal::find_seq(long seq) const {
  return const_cast<SnapshotJournal*>(this)->find_seq(seq);
}

std::optional<long> SnapshotJournal::record(const std::string& path, long turn,
                                            const std::string& task, EntryKind kind,
                                            const std::string& moved_to, bool keep_by_link) {
  pending_keep_ = 0;
  if (turn != tag_turn_ || task != tag_task_) {
    tag_turn_ = turn;
    tag_task_ = task;
    tag_paths_.clear();
  }
  const bool unit = kind == EntryKind::tree_copy || kind == EntryKind::move;
  if (!unit) {
    if (auto it = tag_paths_.find(path); it != tag_paths_.end()) return it->second;
  } else {
    // What lies at or below the two places is another thing now: its next change is recorded
    // afresh, so that undoing the unit finds what it left.
    std::erase_if(tag_paths_, [&](const auto& kv) {
      return path_within(kv.first, path) || (!moved_to.empty() && path_within(kv.first, moved_to));
    });
  }
  SnapshotEntry e;
  e.kind = kind;
  e.turn = turn;
  e.task = task;
  e.time = std::chrono::system_clock::now();
  e.path = path;
  e.moved_to = moved_to;
  e.journal = dir();
  e.pid = process_id();
  bool keeping = false;
  try {
    std::string bytes;
    switch (kind) {
      case EntryKind::change:
        if (keep_by_link) {
          // The file itself is kept by the write: only its identity is taken now.
          e.before = read_state(path, {});
          keeping = e.before.kind == PathState::Kind::file && e.before.size <= opts_.max_file_bytes;
        } else {
          e.before = read_state(path, {.max_bytes = opts_.max_file_bytes, .content = &bytes});
        }
        // A device, a FIFO, a socket: nothing a rewind could put back.
        if (e.before.kind == PathState::Kind::other) return std::nullopt;
        break;
      case EntryKind::move:
        // What moves is put back by moving it back: its content need not be kept.
        e.before = read_state(path, {});
        break;
      case EntryKind::made_dir:
      case EntryKind::tree_copy:
        e.before.kind = PathState::Kind::absent;
        break;
    }
    if (e.before.kind == PathState::Kind::file && e.before.digest.empty() && !keeping &&
        kind == EntryKind::change) {
      // Listed all the same, so that a rewind says it cannot put this one back; its identity is
      // kept to tell whether the change happened.
      e.too_large = true;
      e.before.kind = PathState::Kind::unknown;
      e.before.why = "larger than " + std::to_string(opts_.max_file_bytes) + " bytes";
    }
    ensure_dirs();
    if (keeping) {
      e.before.object = "kept-" + std::to_string(next_seq_);
    } else if (kind == EntryKind::change && e.before.kind == PathState::Kind::file) {
      store_content(e.before.digest, bytes);
    }
    e.seq = next_seq_;
    append_line(entry_json(e));
    if (keeping) pending_keep_ = e.seq;
  } catch (const Interrupted&) {
    throw;
  } catch (const std::exception& ex) {
    e.failure = ex.what();
    e.before = PathState{};
    pending_keep_ = 0;
  }
  e.seq = next_seq_++;
  if (!unit) tag_paths_[path] = e.seq;
  entries_.push_back(std::move(e));
  return entries_.back().seq;
}

void SnapshotJournal::keep_by_copy(long seq) {
  SnapshotEntry* e = find_seq(seq);
  if (!e) return;
  try {
    std::string bytes;
    e->before = read_state(e->path, {.max_bytes = opts_.max_file_bytes, .content = &bytes});
    if (e->before.kind == PathState::Kind::file) store_content(e->before.digest, bytes);
  } catch (const Interrupted&) {
    throw;
  } catch (const std::exception& ex) {
    e->failure = ex.what();
    e->before = PathState{};
    e->before.why = ex.what();
  }
  try {
    append_line(entry_json(*e));  // read back, the later line of a seq replaces the earlier
  } catch (const std::runtime_error& ex) {
    if (e->failure.empty()) e->failure = ex.what();
  }
}

void SnapshotJournal::take_after(long seq) {
  SnapshotEntry* e = find_seq(seq);
  if (!e) return;
  const std::string& where = result_path(*e);
  auto written = written_.find(seq);
  try {
    // What write_file_recorded left is still there when the file is still that one: its state
    // comes from the content written, without reading it back.
    auto st = written != written_.end() ? lstat_path(where) : std::nullopt;
    const PathState* w = written != written_.end() ? &written->second : nullptr;
    if (st && w && st->is_regular() && st->dev == w->dev && st->ino == w->ino &&
        st->size == w->size && (st->mode & 07777) == w->mode &&
        st->mtime.tv_sec * 1000000000LL + st->mtime.tv_nsec == w->mtime_ns) {
      e->after = *w;
    } else {
      e->after = read_state(
          where,
          {.max_bytes = opts_.max_file_bytes, .fast = true, .fingerprint = is_tree_unit(*e)});
    }
  } catch (const std::exception&) {
    e->after.reset();  // unknown: a rewind will take the path as changed since
  }
  if (written != written_.end()) written_.erase(written);
  if (!e->failure.empty()) return;
  if (nothing_changed(*e, opts_.max_file_bytes)) {
    // A later attempt at the same path records afresh.
    std::erase_if(tag_paths_, [&](const auto& kv) { return kv.second == e->seq; });
    Json line = Json::object();
    line["unchanged"] = e->seq;
    try {
      append_line(line);
    } catch (const std::runtime_error&) {
      // Listed as a change that left the path as it was: "already as it was" at a rewind.
    }
    return;
  }
  write_after(*e);
  // The agent's own change inside a tree it copied or moved earlier is not someone else's: the
  // tree's state after the agent is taken again.
  for (auto& outer : entries_) {
    if (outer.seq >= seq || !is_tree_unit(outer) || !outer.after) continue;
    const std::string& root = result_path(outer);
    if (where == root || !path_within(where, root)) continue;
    try {
      outer.after = read_state(root, {.max_bytes = opts_.max_file_bytes, .fingerprint = true});
    } catch (const std::exception&) {
      outer.after.reset();
    }
    if (outer.failure.empty()) write_after(outer);
  }
}

SnapshotScope::SnapshotScope(SnapshotJournal* journal, long turn, std::string task)
    : journal_(journal), turn_(turn), task_(std::move(task)), outer_(g_innermost) {
  g_innermost = this;
}

SnapshotScope::~SnapshotScope() {
  g_innermost = outer_;
  if (!journal_) return;
  std::sort(touched_.begin(), touched_.end());
  touched_.erase(std::unique(touched_.begin(), touched_.end()), touched_.end());
  for (long seq : touched_) journal_->take_after(seq);
}

std::vector<std::string> SnapshotScope::notes() const {
  std::vector<std::string> large, failed, out;
  std::string reason;
  if (!journal_) return out;
  for (long seq : touched_) {
    const SnapshotEntry* e = journal_->find_seq(seq);
    if (!e || e->turn != turn_ || e->task != task_) continue;
    if (e->too_large) large.push_back(e->path);
    if (!e->failure.empty()) {
      if (reason.empty()) reason = e->failure;
      failed.push_back(e->path);
    }
  }
  auto unique = [](std::vector<std::string> v) {
    std::vector<std::string> seen;
    for (auto& s : v)
      if (std::find(seen.begin(), seen.end(), s) == seen.end()) seen.push_back(s);
    return seen;
  };
  large = unique(large);
  failed = unique(failed);
  if (!large.empty()) {
    out.push_back("Not snapshotted (larger than " +
                  _hsize(static_cast<double>(journal_->options().max_file_bytes)) +
                  "), /rewind cannot restore: " + join(large, ", "));
  }
  if (!failed.empty()) {
    out.push_back("Snapshot failed (" + reason + "), undo is off for: " + join(failed, ", "));
  }
  return out;
}

namespace {

// The directories above `path` that do not exist yet, which a change writing `path` creates,
// recorded outermost first.
void record_missing_parents(SnapshotScope* scope, const std::string& path) {
  std::vector<std::string> missing;
  for (std::string dir = path_dirname(path); !dir.empty() && dir != "/"; dir = path_dirname(dir)) {
    if (lstat_path(dir) || errno != ENOENT) break;
    missing.push_back(dir);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    add_to_scope(scope, *it, EntryKind::made_dir, "", false);
}

}  // namespace

void snapshot_before_change(const std::string& path) {
  SnapshotScope* scope = recording_scope();
  if (!scope) return;
  auto st = lstat_path(path);
  if (!st || !st->is_dir()) {
    if (!st) record_missing_parents(scope, path);
    add_to_scope(scope, path, EntryKind::change, "", false);
    return;
  }
  // The directories too, the tree's own first: a rewind, newest first, puts back what lay in a
  // directory before the directory's own bits, and an empty one comes back as well.
  add_to_scope(scope, path, EntryKind::change, "", false);
  walk_tree(path, [&](const WalkEntry& e) {
    add_to_scope(scope, e.path, EntryKind::change, "", false);
    return true;
  });
}

void snapshot_copy_target(const PathChange& change) {
  SnapshotScope* scope = recording_scope();
  if (!scope) return;
  if (!change.tree) {
    snapshot_before_change(change.target);
    return;
  }
  record_missing_parents(scope, change.target);
  add_to_scope(scope, change.target, EntryKind::tree_copy, "", false);
}

void write_file_recorded(const std::string& path, const std::string& content) {
  const auto make_parents = [&] {
    std::string parent = path_dirname(path);
    if (!parent.empty()) make_dirs(parent);
  };
  SnapshotScope* scope = recording_scope();
  auto st = lstat_path(path);
  if (!scope || (st && st->is_dir())) {
    make_parents();
    write_file_replacing(path, content);
    return;
  }
  if (!st) record_missing_parents(scope, path);
  SnapshotJournal& journal = *scope->journal_;
  const auto seq = add_to_scope(scope, path, EntryKind::change, "", true);
  const long keep = std::exchange(journal.pending_keep_, 0);
  make_parents();
  bool written = false;
  if (keep && seq && *seq == keep) {
    const SnapshotEntry* e = journal.find_seq(keep);
    WriteOptions opts;
    opts.keep_replaced_as = path_join(path_join(journal.dir(), "objects"), e->before.object);
    written = write_file_atomic(path, content, opts);
    if (!written) journal.keep_by_copy(keep);
  }
  if (!written) write_file_replacing(path, content);
  if (!seq) return;
  if (auto now = lstat_path(path); now && now->is_regular()) {
    PathState w;
    w.kind = PathState::Kind::file;
    w.mode = now->mode & 07777;
    w.size = now->size;
    w.dev = now->dev;
    w.ino = now->ino;
    w.mtime_ns = now->mtime.tv_sec * 1000000000LL + now->mtime.tv_nsec;
    w.hash = fast_digest(content);
    journal.written_[*seq] = std::move(w);
  }
}

BeforeChange snapshot_move_from(const std::string& src) {
  return [src](const PathChange& change) {
    SnapshotScope* scope = recording_scope();
    if (!scope) return;
    // A file the move replaces is gone afterwards: its content is kept like any change's.
    if (lstat_path(change.target)) {
      snapshot_before_change(change.target);
    } else {
      record_missing_parents(scope, change.target);
    }
    add_to_scope(scope, src, EntryKind::move, change.target, false);
  };
}

}  // namespace velkor
