// Reading the journals back from disk: every journal of the store that a process started in this
// working directory wrote, line by line, with what cannot be read passed over.
#include <algorithm>
#include <map>
#include <optional>
#include <tuple>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/fs_walk.h"
#include "platform/paths.h"
#include "tools/snapshot_state.h"
#include "tools/snapshots.h"

namespace velkor {
namespace {

using EntryKind = SnapshotEntry::Kind;

// Journals are small (a line per change); anything larger was not written by the program.
constexpr long long kMaxJournalBytes = 256LL << 20;

EntryKind entry_kind_of(const std::string& name) {
  if (name == "made_dir") return EntryKind::made_dir;
  if (name == "tree_copy") return EntryKind::tree_copy;
  if (name == "move") return EntryKind::move;
  return EntryKind::change;
}

std::string text_of(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<long long> number_of(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<long long>();
}

// One journal's changes that were not put back, in seq order. False when the journal is not one
// of this working directory (or has no readable first line); `damaged` counts the lines passed
// over.
bool read_journal(const std::string& dir, const std::string& workdir,
                  std::vector<SnapshotEntry>& out, std::size_t& damaged) {
  std::string text;
  try {
    text = read_file_bytes(path_join(dir, "journal.jsonl"),
                           {.regular_only = true, .max_bytes = kMaxJournalBytes});
  } catch (const OsError& e) {
    if (e.err() == ENOENT) return false;  // a journal of an earlier form, or none yet
    ++damaged;
    return false;
  } catch (const FileReadError&) {
    ++damaged;
    return false;
  }
  std::map<long, SnapshotEntry> entries;
  long pid = 0;
  bool first = true;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    // A last line without its line feed is still being written, or was cut by a kill: not a
    // damage anyone could mend.
    if (end == std::string::npos) break;
    auto line = try_parse_json(std::string_view(text).substr(at, end - at));
    at = end + 1;
    if (!line || !line->is_object()) {
      if (first) {
        ++damaged;
        return false;
      }
      ++damaged;
      continue;
    }
    if (first) {
      first = false;
      if (!line->contains("journal")) {
        ++damaged;
        return false;
      }
      if (text_of(*line, "workdir") != workdir) return false;
      pid = static_cast<long>(number_of(*line, "pid").value_or(0));
      continue;
    }
    if (auto seq = number_of(*line, "seq")) {
      SnapshotEntry e;
      e.journal = dir;
      e.pid = pid;
      e.seq = static_cast<long>(*seq);
      e.kind = entry_kind_of(text_of(*line, "kind"));
      e.turn = static_cast<long>(number_of(*line, "turn").value_or(0));
      e.task = text_of(*line, "task");
      e.time = std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::nanoseconds(number_of(*line, "time_ns").value_or(0))));
      e.path = text_of(*line, "path");
      e.moved_to = text_of(*line, "moved_to");
      auto before = line->find("before");
      e.before = before != line->end() ? state_from_json(*before) : PathState{};
      if (e.path.empty() || (e.kind == EntryKind::move && e.moved_to.empty())) {
        ++damaged;
        continue;
      }
      entries[e.seq] = std::move(e);
    } else if (auto after = number_of(*line, "after")) {
      auto it = entries.find(static_cast<long>(*after));
      auto state = line->find("state");
      if (it == entries.end() || state == line->end()) {
        ++damaged;
        continue;
      }
      if (state->is_null()) {
        it->second.after.reset();
      } else {
        it->second.after = state_from_json(*state);
      }
    } else if (auto put_back = line->find("rewound");
               put_back != line->end() && put_back->is_array()) {
      for (const auto& seq : *put_back)
        if (seq.is_number_integer()) entries.erase(seq.get<long>());
    } else if (auto unchanged = number_of(*line, "unchanged")) {
      entries.erase(static_cast<long>(*unchanged));  // the change failed: nothing happened
    } else {
      ++damaged;
    }
  }
  for (auto& [seq, e] : entries) out.push_back(std::move(e));
  return true;
}

}  // namespace

std::vector<SnapshotEntry> SnapshotJournal::load(std::vector<std::string>* warnings) const {
  std::vector<SnapshotEntry> all;
  std::vector<DirEntry> names;
  try {
    names = list_directory(opts_.store);
  } catch (const std::runtime_error&) {
    return all;  // no store yet: nothing was recorded
  }
  std::sort(names.begin(), names.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  for (const auto& d : names) {
    if (d.type != EntryType::directory) continue;
    const std::string dir = path_join(opts_.store, d.name);
    std::size_t damaged = 0;
    read_journal(dir, opts_.workdir, all, damaged);
    if (damaged && warnings) {
      warnings->push_back("Passed over " + std::to_string(damaged) +
                          " damaged line(s) of the snapshot journal " + dir);
    }
  }
  // In the order the changes were made.
  std::sort(all.begin(), all.end(), [](const SnapshotEntry& a, const SnapshotEntry& b) {
    return std::tie(a.time, a.journal, a.seq) < std::tie(b.time, b.journal, b.seq);
  });
  return all;
}

}  // namespace velkor
