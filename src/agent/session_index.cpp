#include "agent/session_index.h"

#include <algorithm>
#include <map>

#include "agent/session_file.h"
#include "agent/session_lock.h"
#include "platform/errors.h"
#include "platform/fs_walk.h"
#include "platform/interrupt.h"
#include "platform/random_id.h"
#include "platform/text.h"

namespace velkor {
namespace {

using Clock = std::chrono::system_clock;
constexpr std::string_view kJson = ".json";
constexpr std::size_t kKeyDigits = 16;

Clock::time_point time_of(const timespec& ts) {
  return Clock::time_point{std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds{ts.tv_sec} + std::chrono::nanoseconds{ts.tv_nsec})};
}

// The regular files of `dir` whose names end in ".json", with their times (never through a link).
// A folder that cannot be read has none.
std::vector<std::pair<std::string, Clock::time_point>> json_files(const std::string& dir) {
  std::vector<std::pair<std::string, Clock::time_point>> files;
  std::vector<DirEntry> entries;
  try {
    entries = list_directory(dir);
  } catch (const OsError&) {
    return files;
  }
  for (const auto& e : entries) {
    if (e.type != EntryType::regular || e.name.size() <= kJson.size() || !e.name.ends_with(kJson))
      continue;
    const std::string path = dir + "/" + e.name;
    if (auto st = lstat_path(path); st && st->is_regular())
      files.emplace_back(path, time_of(st->mtime));
  }
  return files;
}

bool is_key(std::string_view text) {
  return text.size() == kKeyDigits &&
         text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// An autosave file: "<key>.json" (the earlier form, its id made from the path),
// "<key>-<id>.json", or one of these put aside as "<stem>.unreadable-<time>.json" (no id: it is
// not a conversation that can be resumed). `key` is filled in; false for any other name.
bool autosave_entry(const std::string& path, std::string_view file, std::string& key,
                    ConversationEntry& entry) {
  if (file.size() < kKeyDigits + kJson.size() || !is_key(file.substr(0, kKeyDigits))) return false;
  key = std::string(file.substr(0, kKeyDigits));
  std::string_view rest = file.substr(kKeyDigits, file.size() - kKeyDigits - kJson.size());
  entry.source = ConversationEntry::Source::autosave;
  entry.path = path;
  if (rest.empty()) {
    entry.id = path_session_id(path);
    return true;
  }
  if (rest.size() == 37 && rest[0] == '-' && is_uuid_text(rest.substr(1))) {
    entry.id = std::string(rest.substr(1));
    return true;
  }
  return rest.find(".unreadable-") != std::string_view::npos;
}

// Every autosave (of the directory with the key `only_key`, when it is not empty).
void add_autosaves(std::vector<ConversationEntry>& out, const std::string& only_key) {
  for (auto& [path, when] : json_files(AUTOSAVE_DIR())) {
    ConversationEntry entry;
    std::string key;
    if (!autosave_entry(path, path.substr(AUTOSAVE_DIR().size() + 1), key, entry)) continue;
    if (!only_key.empty() && key != only_key) continue;
    entry.modified = when;
    out.push_back(std::move(entry));
  }
}

// Every saved session whose head can be read (of the directory `only_workdir`, when it is not
// empty).
void add_saved(std::vector<ConversationEntry>& out, const std::string& only_workdir) {
  for (auto& [path, when] : json_files(SESSIONS_DIR())) {
    SessionHead head;
    try {
      head = read_session_head(path);
    } catch (const Interrupted&) {
      throw;
    } catch (const std::exception&) {
      continue;
    }
    if (!head.object || (!only_workdir.empty() && head.workdir != only_workdir)) continue;
    ConversationEntry entry;
    entry.source = ConversationEntry::Source::saved;
    entry.id = head.id;
    entry.path = path;
    const std::string file = path.substr(SESSIONS_DIR().size() + 1);
    entry.name = file.substr(0, file.size() - kJson.size());
    entry.modified = when;
    out.push_back(std::move(entry));
  }
}

// One entry per id, from the newest file (a saved session's name carried over to it), newest
// first; the entries without an id stay each on its own.
std::vector<ConversationEntry> newest_per_id(std::vector<ConversationEntry> all) {
  auto newer = [](const ConversationEntry& a, const ConversationEntry& b) {
    return a.modified != b.modified ? a.modified > b.modified : a.path < b.path;
  };
  std::sort(all.begin(), all.end(), newer);
  std::vector<ConversationEntry> out;
  std::map<std::string, std::size_t> at;
  for (auto& entry : all) {
    if (entry.id.empty()) {
      out.push_back(std::move(entry));
      continue;
    }
    auto [it, fresh] = at.emplace(entry.id, out.size());
    if (fresh) {
      out.push_back(std::move(entry));
    } else if (out[it->second].name.empty() && !entry.name.empty()) {
      out[it->second].name = entry.name;
    }
  }
  return out;
}

std::string first_user_text(const Json& messages) {
  for (const auto& m : messages) {
    if (m.value("role", "") != "user") continue;
    auto content = m.find("content");
    return content != m.end() && content->is_string() ? content->get<std::string>() : "";
  }
  return "";
}

}  // namespace

ConversationList conversations_of(const std::string& workdir, std::size_t limit) {
  std::vector<ConversationEntry> all;
  add_autosaves(all, autosave_key(workdir));
  add_saved(all, workdir);
  ConversationList list;
  list.entries = newest_per_id(std::move(all));
  if (list.entries.size() > limit) {
    list.older = list.entries.size() - limit;
    list.entries.resize(limit);
  }
  for (auto& entry : list.entries) summarize(entry);
  return list;
}

std::vector<ConversationEntry> conversations_matching(const std::string& prefix) {
  const std::string wanted = to_lower_ascii(prefix);
  std::vector<ConversationEntry> all;
  add_autosaves(all, "");
  add_saved(all, "");
  std::erase_if(
      all, [&](const ConversationEntry& e) { return e.id.empty() || !e.id.starts_with(wanted); });
  return newest_per_id(std::move(all));
}

std::optional<ConversationEntry> latest_autosave(const std::string& workdir) {
  std::vector<ConversationEntry> all;
  add_autosaves(all, autosave_key(workdir));
  std::erase_if(all, [](const ConversationEntry& e) { return e.id.empty(); });
  auto newest = newest_per_id(std::move(all));
  if (newest.empty()) return std::nullopt;
  return std::move(newest.front());
}

bool newer_copy_exists(const std::string& id, const std::string& path) {
  auto st = stat_path(path);
  const Clock::time_point than = st ? time_of(st->mtime) : Clock::time_point::max();
  for (const auto& entry : conversations_matching(id)) {
    // Sorted newest first: the first file of the id that is not `path` decides.
    if (entry.id == id && entry.path != path) return entry.modified > than;
  }
  return false;
}

void summarize(ConversationEntry& entry) {
  entry.summarized = true;
  AutosaveRead read = read_autosave(entry.path, /*keep_aside_when_unreadable=*/false);
  if (read.state != AutosaveRead::State::loaded) {
    entry.damage = read.state == AutosaveRead::State::absent ? "the file is gone" : read.error;
    return;
  }
  entry.messages = read.messages.size();
  entry.first_task = first_user_text(read.messages);
  if (!entry.id.empty()) entry.open_in = conversation_holder(entry.id);
}

AutosaveRead read_conversation(const ConversationEntry& entry) {
  return read_autosave(entry.path, entry.source == ConversationEntry::Source::autosave);
}

}  // namespace velkor
