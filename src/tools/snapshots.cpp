#include "tools/snapshots.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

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

namespace velkor {
namespace {

SnapshotScope* g_innermost = nullptr;

long long ns_of(const timespec& t) { return t.tv_sec * 1000000000LL + t.tv_nsec; }

// The present state of `path`. A regular file's digest is taken when it is at most `max_bytes`
// long, and its bytes handed to `content` when asked for. Raises OsError and FileReadError.
PathState read_state(const std::string& path, long long max_bytes, std::string* content) {
  PathState s;
  auto st = lstat_path(path);
  if (!st) {
    if (errno != ENOENT && errno != ENOTDIR) throw OsError(errno, path);
    s.kind = PathState::Kind::absent;
    return s;
  }
  switch (st->type) {
    case EntryType::directory:
      s.kind = PathState::Kind::directory;
      return s;
    case EntryType::symlink:
      s.kind = PathState::Kind::link;
      s.target = read_link(path);
      return s;
    case EntryType::other:
      s.kind = PathState::Kind::other;
      return s;
    case EntryType::regular:
      break;
  }
  s.kind = PathState::Kind::file;
  s.mode = st->mode & 07777;
  s.size = st->size;
  s.dev = st->dev;
  s.ino = st->ino;
  s.mtime_ns = ns_of(st->mtime);
  if (st->size > max_bytes) return s;
  std::string bytes = read_file_bytes(path, {.regular_only = true, .max_bytes = max_bytes});
  s.digest = hex_digest_bytes("sha256", bytes);
  s.size = static_cast<long long>(bytes.size());
  if (content) *content = std::move(bytes);
  return s;
}

const char* kind_name(PathState::Kind k) {
  switch (k) {
    case PathState::Kind::absent:
      return "absent";
    case PathState::Kind::file:
      return "file";
    case PathState::Kind::link:
      return "link";
    default:
      return "unrecorded";
  }
}

std::string seq_name(long n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%06ld", n);
  return buf;
}

}  // namespace

JournalOptions default_journal_options() {
  JournalOptions o;
  o.store = home_path(".velkor_snapshots");
  o.session_id = format_local_time(std::chrono::system_clock::now(), "%Y%m%d-%H%M%S") + "-" +
                 std::to_string(process_id());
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
  make_private_dir(path_join(dir(), "entries"));
  dirs_ready_ = true;
}

void SnapshotJournal::store_content(const std::string& digest, const std::string& bytes) {
  std::string object = path_join(path_join(dir(), "objects"), digest);
  auto st = lstat_path(object);
  if (st && st->is_regular() && st->size == static_cast<long long>(bytes.size())) return;
  write_file_atomic(object, bytes, {.owner_only = true, .durable = false, .home_file = true});
}

void SnapshotJournal::write_entry(const SnapshotEntry& e) {
  Json before = Json::object();
  before["kind"] = kind_name(e.before.kind);
  if (e.before.kind == PathState::Kind::file) {
    before["sha256"] = e.before.digest;
    before["mode"] = static_cast<unsigned>(e.before.mode);
    before["size"] = e.before.size;
  }
  if (e.before.kind == PathState::Kind::link) before["target"] = e.before.target;
  Json j = Json::object();
  j["seq"] = e.seq;
  j["turn"] = e.turn;
  j["task"] = e.task;
  j["time"] = format_local_time(e.time, "%Y-%m-%dT%H:%M:%S");
  j["path"] = e.path;
  j["before"] = std::move(before);
  if (e.tree) j["tree"] = true;
  std::string name = seq_name(e.seq) + ".json";
  write_file_atomic(path_join(path_join(dir(), "entries"), name), dump_indented(j),
                    {.owner_only = true, .durable = false, .home_file = true});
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
                                            const std::string& task, bool tree) {
  if (turn != tag_turn_ || task != tag_task_) {
    tag_turn_ = turn;
    tag_task_ = task;
    tag_paths_.clear();
  }
  if (auto it = tag_paths_.find(path); it != tag_paths_.end()) return it->second;
  SnapshotEntry e;
  e.turn = turn;
  e.task = task;
  e.time = std::chrono::system_clock::now();
  e.path = path;
  e.tree = tree;
  try {
    std::string bytes;
    e.before = read_state(path, opts_.max_file_bytes, &bytes);
    if (e.before.kind == PathState::Kind::other || e.before.kind == PathState::Kind::directory)
      return std::nullopt;  // nothing a rewind could put back
    if (e.before.kind == PathState::Kind::file && e.before.digest.empty()) {
      e.too_large = true;
      e.before.kind = PathState::Kind::unknown;
    } else {
      ensure_dirs();
      if (e.before.kind == PathState::Kind::file) store_content(e.before.digest, bytes);
      e.seq = next_seq_;
      write_entry(e);
    }
  } catch (const Interrupted&) {
    throw;
  } catch (const std::exception& ex) {
    e.failure = ex.what();
    e.before = PathState{};
  }
  e.seq = next_seq_++;
  tag_paths_[path] = e.seq;
  entries_.push_back(std::move(e));
  return entries_.back().seq;
}

void SnapshotJournal::take_after(long seq) {
  SnapshotEntry* e = find_seq(seq);
  if (!e) return;
  try {
    e->after = read_state(e->path, opts_.max_file_bytes, nullptr);
  } catch (const std::exception&) {
    e->after.reset();  // unknown: a rewind will take the path as changed since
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

void SnapshotScope::add(const std::string& path, bool tree) {
  if (!journal_) return;
  if (auto seq = journal_->record(path, turn_, task_, tree)) touched_.push_back(*seq);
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

void snapshot_before_change(const std::string& path) {
  SnapshotScope* scope = g_innermost;
  if (!scope || !scope->journal_) return;
  auto st = lstat_path(path);
  if (!st || !st->is_dir()) {
    scope->add(path);
    return;
  }
  walk_tree(path, [&](const WalkEntry& e) {
    if (e.type != EntryType::directory) scope->add(e.path);
    return true;
  });
}

void snapshot_copy_target(const PathChange& change) {
  SnapshotScope* scope = g_innermost;
  if (!scope || !scope->journal_) return;
  if (change.tree) {
    scope->add(change.target, true);
  } else {
    snapshot_before_change(change.target);
  }
}

BeforeChange snapshot_move_from(const std::string& src) {
  return [src](const PathChange& change) {
    snapshot_copy_target(change);
    snapshot_before_change(src);
  };
}

}  // namespace velkor
