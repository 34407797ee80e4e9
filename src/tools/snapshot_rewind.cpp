// The rewinding side of the snapshot journal: the changes by turn, the plan of a rewind, undoing
// changes, and the pruning of old journals.
#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <tuple>

#include "platform/digest.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/fs_ops.h"
#include "platform/fs_walk.h"
#include "platform/paths.h"
#include "tools/snapshot_state.h"
#include "tools/snapshots.h"

namespace velkor {
namespace {

using SysClock = std::chrono::system_clock;
using EntryKind = SnapshotEntry::Kind;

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

const std::string& result_path(const SnapshotEntry& e) {
  return e.kind == EntryKind::move ? e.moved_to : e.path;
}

}  // namespace

namespace {

// The changes of `entries` (in the order they were made) grouped by journal and tag, each group
// in the order of its first change; the index of each entry's group in `group_of`.
std::vector<TurnChanges> group(const std::vector<SnapshotEntry>& entries, const std::string& own,
                               std::vector<std::size_t>* group_of = nullptr) {
  std::vector<TurnChanges> out;
  std::map<std::string, std::size_t> open;  // journal to its latest group
  for (const auto& e : entries) {
    auto it = open.find(e.journal);
    if (it == open.end() || out[it->second].turn != e.turn || out[it->second].task != e.task) {
      TurnChanges g;
      g.number = static_cast<int>(out.size()) + 1;
      g.turn = e.turn;
      g.time = e.time;
      g.task = e.task;
      g.pid = e.pid;
      g.this_process = e.journal == own;
      open[e.journal] = out.size();
      out.push_back(std::move(g));
      it = open.find(e.journal);
    }
    if (group_of) group_of->push_back(it->second);
    auto& g = out[it->second];
    if (std::find(g.paths.begin(), g.paths.end(), e.path) == g.paths.end())
      g.paths.push_back(e.path);
    if (e.kind == EntryKind::move) g.moved_to[e.path] = e.moved_to;
  }
  return out;
}

// Raises FsError when a directory above `path` is a symbolic link now: the change was recorded
// through real directories, and writing through a link put there since would reach elsewhere.
void refuse_linked_parents(const std::string& path) {
  for (std::string dir = path_dirname(path); !dir.empty() && dir != "/"; dir = path_dirname(dir)) {
    auto st = lstat_path(dir);
    if (st && st->is_symlink())
      throw FsError("'" + dir + "' has become a symbolic link since; '" + path + "' left as it is");
  }
}

// Undoes one change. Raises OsError or FsError with the message for the user, or RewindKept.
void undo(const SnapshotEntry& e) {
  const std::string& path = e.path;
  refuse_linked_parents(path);
  if (e.kind == EntryKind::move) refuse_linked_parents(e.moved_to);
  auto st = lstat_path(path);
  switch (e.kind) {
    case EntryKind::made_dir:
      if (!st) return;
      if (!st->is_dir()) throw FsError("'" + path + "' is no longer a directory; left as it is");
      try {
        remove_empty_dir(path);
      } catch (const OsError& err) {
        if (err.err() != ENOTEMPTY && err.err() != EEXIST) throw;
        throw RewindKept("Kept " + path + ": it holds files the change did not put there");
      }
      return;
    case EntryKind::tree_copy:
      // What the copy created goes whole; a file or link put there since is someone else's.
      if (!st) return;
      if (!st->is_dir()) throw FsError("'" + path + "' is no longer a directory; left as it is");
      remove_tree(path);
      return;
    case EntryKind::move: {
      if (st) throw FsError("'" + path + "' exists again; '" + e.moved_to + "' left as it is");
      if (!lstat_path(e.moved_to))
        throw FsError("'" + e.moved_to + "' is gone; cannot move it back");
      std::string parent = path_dirname(path);
      if (!parent.empty()) make_dirs(parent);
      move_across(e.moved_to, path);
      return;
    }
    case EntryKind::change:
      break;
  }
  const PathState& target = e.before;
  if (target.kind == PathState::Kind::unknown)
    throw FsError("no snapshot of '" + path + "' was taken");
  std::string parent = path_dirname(path);
  if (target.kind == PathState::Kind::directory) {
    if (st && !st->is_dir())
      throw FsError("'" + path + "' is no longer a directory; left as it is");
    if (!st) {
      if (!parent.empty()) make_dirs(parent);
      make_dir(path);
    }
    set_mode(path, target.mode);
    return;
  }
  if (st && st->is_dir()) throw FsError("'" + path + "' is now a directory; left as it is");
  if (target.kind == PathState::Kind::absent) {
    if (st) remove_file(path);
    return;
  }
  if (target.kind == PathState::Kind::link) {
    if (!parent.empty()) make_dirs(parent);
    replace_with_symlink(target.target, path);
    return;
  }
  const std::string object = path_join(path_join(e.journal, "objects"),
                                       target.object.empty() ? target.digest : target.object);
  std::string bytes;
  bool intact = false;
  try {
    bytes = read_file_bytes(object, {.regular_only = true});
    if (!target.digest.empty()) {
      // A copy, written without a flush: its digest says whether it survived.
      intact = hex_digest_bytes("sha256", bytes) == target.digest;
    } else if (auto kept = lstat_path(object)) {
      // The replaced file itself, kept by a second name: still the same file, unchanged since.
      intact = kept->dev == target.dev && kept->ino == target.ino && kept->size == target.size &&
               kept->mtime.tv_sec * 1000000000LL + kept->mtime.tv_nsec == target.mtime_ns &&
               static_cast<long long>(bytes.size()) == target.size;
    }
  } catch (const std::runtime_error&) {
    intact = false;
  }
  // A content lost or damaged since must not become the file.
  if (!intact) throw FsError("the snapshot of '" + path + "' is missing or damaged; left as it is");
  if (!parent.empty()) make_dirs(parent);
  // Writing through a link would change the file it points to, not put the file back here.
  if (st && st->is_symlink()) remove_file(path);
  write_file_atomic(path, bytes, {.mode = static_cast<int>(target.mode)});
}

// Whether `a` was made before `b`.
bool earlier(const SnapshotEntry& a, const SnapshotEntry& b) {
  return std::tie(a.time, a.journal, a.seq) < std::tie(b.time, b.journal, b.seq);
}

}  // namespace

std::vector<TurnChanges> SnapshotJournal::changes_by_turn(
    std::vector<std::string>* warnings) const {
  return group(load(warnings), dir());
}

RewindPlan SnapshotJournal::plan_rewind(int number) const {
  RewindPlan plan;
  const std::vector<SnapshotEntry> all = load(nullptr);
  std::vector<std::size_t> group_of;
  group(all, dir(), &group_of);
  std::map<std::string, std::size_t> index;  // path to its place in `keys`
  std::vector<std::vector<const SnapshotEntry*>> keys;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (static_cast<int>(group_of[i]) + 1 < number) continue;
    auto [it, fresh] = index.emplace(all[i].path, keys.size());
    if (fresh) keys.emplace_back();
    keys[it->second].push_back(&all[i]);
  }
  const long long max = opts_.max_file_bytes;
  for (const auto& changes : keys) {
    const SnapshotEntry& first = *changes.front();
    const SnapshotEntry& last = *changes.back();
    RewindItem item;
    item.path = first.path;
    item.target = first.before;
    item.kind = last.kind;
    item.moved_to = last.moved_to;
    for (const auto* e : changes) item.changes.push_back(*e);
    const bool moved = std::any_of(changes.begin(), changes.end(), [](const SnapshotEntry* e) {
      return e->kind == EntryKind::move;
    });
    // Already as it was: nothing to undo. A move is always undone: what it took away is not kept
    // to compare with.
    if (!moved && item.target.kind != PathState::Kind::unknown &&
        holds_state(item.path, item.target, max)) {
      plan.settled.insert(plan.settled.end(), item.changes.begin(), item.changes.end());
      continue;
    }
    item.changed_since = !last.after || !holds_state(result_path(last), *last.after, max);
    plan.items.push_back(std::move(item));
  }
  // What a later move took further along is checked by that move: undone first, it puts the
  // path back where the earlier change left it.
  for (auto& item : plan.items) {
    const SnapshotEntry& last = item.changes.back();
    for (const auto& later : plan.items) {
      if (later.kind == EntryKind::move && earlier(last, later.changes.front()) &&
          path_within(result_path(last), later.path))
        item.changed_since = false;
    }
  }
  return plan;
}

void SnapshotJournal::restore(const RewindItem& item) const {
  for (auto it = item.changes.rbegin(); it != item.changes.rend(); ++it) undo(*it);
}

std::vector<RewindOutcome> SnapshotJournal::rewind(const std::vector<RewindItem>& items) const {
  std::vector<RewindOutcome> outcomes(items.size());
  std::vector<bool> stopped(items.size(), false);
  std::vector<std::pair<const SnapshotEntry*, std::size_t>> order;  // change, item
  for (std::size_t i = 0; i < items.size(); ++i)
    for (const auto& e : items[i].changes) order.emplace_back(&e, i);
  // Newest first: each change is undone onto the state it left.
  std::sort(order.begin(), order.end(),
            [](const auto& a, const auto& b) { return earlier(*b.first, *a.first); });
  for (const auto& [e, i] : order) {
    if (stopped[i]) continue;
    try {
      undo(*e);
    } catch (const RewindKept& k) {
      outcomes[i] = {RewindOutcome::Result::kept, k.what()};
      stopped[i] = true;
    } catch (const std::runtime_error& err) {
      outcomes[i] = {RewindOutcome::Result::failed, err.what()};
      stopped[i] = true;
    }
  }
  return outcomes;
}

void SnapshotJournal::forget(const std::vector<SnapshotEntry>& changes) {
  std::map<std::string, Json> by_journal;
  std::set<long> own;
  for (const auto& e : changes) {
    auto [it, fresh] = by_journal.emplace(e.journal, Json::array());
    it->second.push_back(e.seq);
    if (e.journal == dir()) own.insert(e.seq);
  }
  for (const auto& [journal, seqs] : by_journal) {
    Json line = Json::object();
    line["rewound"] = seqs;
    try {
      append_file(path_join(journal, "journal.jsonl"), dump_wire(line) + "\n",
                  {.durable = false, .home_file = true});
    } catch (const std::runtime_error&) {
      // The changes show again at the next rewind, already undone: "already as it was".
    }
  }
  std::erase_if(entries_, [&](const SnapshotEntry& e) { return own.count(e.seq) > 0; });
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
    // Each change is appended to journal.jsonl (an earlier form wrote into entries/), which
    // leaves the journal directory's own time stamp behind.
    for (const std::string& p : {j.path, path_join(j.path, "journal.jsonl"),
                                 path_join(j.path, "objects"), path_join(j.path, "entries")})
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
