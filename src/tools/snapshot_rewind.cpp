// The reading side of the snapshot journal: the changes by turn, the plan of a rewind, the restore
// of one path, and the pruning of old journals.
#include <algorithm>
#include <cctype>
#include <set>

#include "platform/digest.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/fs_ops.h"
#include "platform/fs_walk.h"
#include "platform/paths.h"
#include "tools/snapshots.h"

namespace velkor {
namespace {

using SysClock = std::chrono::system_clock;

// Whether the state of `path` now is `then`: same kind, same link target, or a file with the same
// bits and content (an unchanged identity and time stamp vouch for the content without reading).
bool holds_state(const std::string& path, const PathState& then, long long max_bytes) {
  auto st = lstat_path(path);
  if (!st) return then.kind == PathState::Kind::absent;
  switch (then.kind) {
    case PathState::Kind::link:
      if (!st->is_symlink()) return false;
      try {
        return read_link(path) == then.target;
      } catch (const std::runtime_error&) {
        return false;
      }
    case PathState::Kind::directory:
      return st->is_dir();
    case PathState::Kind::file:
      break;
    default:
      return false;
  }
  if (!st->is_regular() || (st->mode & 07777) != then.mode || st->size != then.size) return false;
  long long mtime_ns = st->mtime.tv_sec * 1000000000LL + st->mtime.tv_nsec;
  if (st->dev == then.dev && st->ino == then.ino && mtime_ns == then.mtime_ns) return true;
  if (then.digest.empty() || st->size > max_bytes) return false;
  try {
    return hex_digest_bytes(
               "sha256", read_file_bytes(path, {.regular_only = true, .max_bytes = max_bytes})) ==
           then.digest;
  } catch (const std::runtime_error&) {
    return false;
  }
}

// "<8 digits>-<6 digits>-<digits>": the names of journals, the only entries pruning removes.
bool is_journal_name(const std::string& name) {
  auto digits = [&](std::size_t from, std::size_t n) {
    if (from + n > name.size()) return false;
    for (std::size_t i = from; i < from + n; ++i)
      if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
    return true;
  };
  return name.size() > 16 && digits(0, 8) && name[8] == '-' && digits(9, 6) && name[15] == '-' &&
         digits(16, name.size() - 16);
}

SysClock::time_point time_of(const timespec& t) {
  return SysClock::time_point(std::chrono::duration_cast<SysClock::duration>(
      std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
}

}  // namespace

std::vector<TurnChanges> SnapshotJournal::changes_by_turn() const {
  std::vector<TurnChanges> out;
  for (const auto& e : entries_) {
    if (out.empty() || out.back().turn != e.turn || out.back().task != e.task)
      out.push_back({e.turn, e.time, e.task, {}});
    auto& paths = out.back().paths;
    if (std::find(paths.begin(), paths.end(), e.path) == paths.end()) paths.push_back(e.path);
  }
  return out;
}

std::vector<RewindItem> SnapshotJournal::plan_rewind(long turn) const {
  std::vector<RewindItem> items;
  std::set<std::string> seen;
  const long long max = opts_.max_file_bytes;
  for (const auto& e : entries_) {
    if (e.turn < turn || !seen.insert(e.path).second) continue;
    // What the agent left is the state after the last change it made to the path.
    const SnapshotEntry* last = &e;
    for (const auto& later : entries_)
      if (later.path == e.path && later.seq > last->seq) last = &later;
    RewindItem item{e.path, e.before, false, e.tree};
    if (item.target.kind != PathState::Kind::unknown && holds_state(e.path, item.target, max))
      continue;  // already as it was
    item.changed_since = !last->after || !holds_state(e.path, *last->after, max);
    items.push_back(std::move(item));
  }
  return items;
}

void SnapshotJournal::restore(const RewindItem& item) const {
  const std::string& path = item.path;
  const PathState& target = item.target;
  if (target.kind == PathState::Kind::unknown)
    throw FsError("no snapshot of '" + path + "' was taken");
  auto st = lstat_path(path);
  if (item.tree) {
    // What the copy created goes whole; a file or link put there since is someone else's.
    if (st && !st->is_dir())
      throw FsError("'" + path + "' is no longer a directory; left as it is");
    if (st) remove_tree(path);
    return;
  }
  if (st && st->is_dir()) throw FsError("'" + path + "' is now a directory; left as it is");
  if (target.kind == PathState::Kind::absent) {
    if (st) remove_file(path);
    return;
  }
  std::string parent = path_dirname(path);
  if (target.kind == PathState::Kind::link) {
    if (!parent.empty()) make_dirs(parent);
    replace_with_symlink(target.target, path);
    return;
  }
  std::string bytes;
  try {
    bytes = read_file_bytes(path_join(path_join(dir(), "objects"), target.digest),
                            {.regular_only = true});
  } catch (const std::runtime_error&) {
    bytes.clear();
  }
  // A content lost or damaged since (it is written without a flush) must not become the file.
  if (hex_digest_bytes("sha256", bytes) != target.digest)
    throw FsError("the snapshot of '" + path + "' is missing or damaged; left as it is");
  if (!parent.empty()) make_dirs(parent);
  // Writing through a link would change the file it points to, not put the file back here.
  if (st && st->is_symlink()) remove_file(path);
  write_file_atomic(path, bytes, {.mode = static_cast<int>(target.mode)});
}

void SnapshotJournal::forget(long turn, const std::vector<std::string>& paths) {
  std::set<std::string> gone(paths.begin(), paths.end());
  std::erase_if(entries_,
                [&](const SnapshotEntry& e) { return e.turn >= turn && gone.count(e.path); });
  // The next change of a path starts a fresh record, whatever tag it comes under.
  tag_turn_ = -1;
  tag_task_.clear();
  tag_paths_.clear();
}

void prune_snapshot_store(const std::string& store, const std::string& keep,
                          SysClock::time_point now, SysClock::duration max_age,
                          long long max_bytes) {
  std::vector<DirEntry> names;
  try {
    names = list_directory(store);
  } catch (const std::runtime_error&) {
    return;
  }
  struct Journal {
    std::string path;
    SysClock::time_point last;
    long long bytes = 0;
  };
  std::vector<Journal> kept;
  for (const auto& d : names) {
    if (d.type != EntryType::directory || d.name == keep || !is_journal_name(d.name)) continue;
    Journal j{path_join(store, d.name), {}, 0};
    // Each change writes into entries/, which leaves the journal's own time stamp behind.
    for (const std::string& p : {j.path, path_join(j.path, "entries")})
      if (auto st = lstat_path(p)) j.last = std::max(j.last, time_of(st->mtime));
    try {
      if (now - j.last > max_age) {
        remove_tree(j.path);
        continue;
      }
      walk_tree(
          j.path,
          [&](const WalkEntry& e) {
            if (e.type == EntryType::regular)
              if (auto st = stat_entry(e, false)) j.bytes += st->size;
            return true;
          },
          false);
    } catch (const OsError&) {
      continue;
    } catch (const FsError&) {
      continue;
    }
    kept.push_back(std::move(j));
  }
  long long total = 0;
  for (const auto& j : kept) total += j.bytes;
  std::sort(kept.begin(), kept.end(),
            [](const Journal& a, const Journal& b) { return a.last < b.last; });
  for (const auto& j : kept) {
    if (total <= max_bytes) break;
    try {
      remove_tree(j.path);
      total -= j.bytes;
    } catch (const OsError&) {
    }
  }
}

}  // namespace velkor
