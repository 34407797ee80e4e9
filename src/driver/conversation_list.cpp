#include "driver/conversation_list.h"

#include <algorithm>

#include "platform/iso_time.h"
#include "platform/json_text.h"
#include "platform/text.h"
#include "term/columns.h"
#include "term/safe_text.h"
#include "term/style.h"

namespace velkor {
namespace {

constexpr std::size_t kTaskChars = 200;

std::string first_line(const std::string& text) {
  std::string line = strip(text.substr(0, text.find('\n')));
  return cp_len(line) > kTaskChars ? cp_prefix(line, kTaskChars) + "…" : line;
}

bool resumable(const ConversationEntry& e) { return e.damage.empty() && !e.id.empty(); }

std::string file_name(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One row: the fixed columns, then the text that is cut to what the width leaves.
std::string row(const ConversationEntry& e, const std::string& number, int cols) {
  std::string fixed = "  " + number + c(bBLK, list_time(e.modified)) + "  ";
  std::string rest;
  if (!resumable(e)) {
    fixed += c(bRED, "damaged ") + "  ";
    // The reader's message names the file by its whole path; the row names it once, shorter.
    const std::string named = "'" + e.path + "' ";
    const std::string why =
        e.damage.starts_with(named) ? e.damage.substr(named.size()) : "— " + e.damage;
    rest = c(bRED, visible_name(file_name(e.path)) + " " + visible_name(why));
  } else {
    std::string count = std::to_string(e.messages);
    if (count.size() < 4) count.insert(0, 4 - count.size(), ' ');
    fixed += c(bCYN, short_id(e.id)) + "  " + c(bBLK, count + " msgs") + "  ";
    if (e.open_in) rest += c(bYLW, "● open in pid " + std::to_string(*e.open_in)) + "  ";
    if (!e.name.empty()) rest += c(bMAG, "[" + visible_name(e.name) + "]") + " ";
    const std::string task = first_line(e.first_task);
    rest += task.empty() ? c(bBLK, "(no task yet)") : c(bWHT, visible_name(task));
  }
  const std::size_t used = text_columns(fixed);
  const std::size_t room = cols > 0 && static_cast<std::size_t>(cols) > used + 1
                               ? static_cast<std::size_t>(cols) - used - 1
                               : 0;
  if (text_columns(rest) > room) {
    rest = room > 0 ? cut_to_columns(rest, room - 1) + c(bBLK, "…") : "";
  }
  return fixed + rest;
}

}  // namespace

std::string list_time(std::chrono::system_clock::time_point t) {
  return format_local_time(t, "%Y-%m-%d %H:%M");
}

std::string short_id(const std::string& id) { return id.substr(0, 8); }

std::string directory_title(const std::string& workdir) {
  return "Conversations in " + visible_name(workdir);
}

std::vector<const ConversationEntry*> pickable(const ConversationList& list) {
  std::vector<const ConversationEntry*> out;
  for (const auto& e : list.entries)
    if (resumable(e)) out.push_back(&e);
  return out;
}

std::vector<std::string> conversation_lines(const std::string& title, const ConversationList& list,
                                            bool numbered, int cols) {
  std::vector<std::string> lines{"", c(bCYN, BOLD, "  " + title), c(bBLK, "  " + repeat("─", 50))};
  const std::size_t count = pickable(list).size();
  const std::size_t width = std::to_string(std::max<std::size_t>(count, 1)).size();
  std::size_t n = 0;
  for (const auto& e : list.entries) {
    std::string number;
    if (numbered && resumable(e)) {
      std::string shown = std::to_string(++n);
      number = std::string(width - shown.size(), ' ') + c(bYLW, BOLD, shown) + "  ";
    } else if (numbered) {
      number = std::string(width + 2, ' ');
    }
    lines.push_back(row(e, number, cols));
  }
  if (list.older > 0) {
    lines.push_back(c(
        bBLK, "  … and " + std::to_string(list.older) + " older: velkor sessions lists them all"));
  }
  return lines;
}

Json conversations_json(const std::string& workdir, const ConversationList& list) {
  Json all = Json::array();
  for (const auto& e : list.entries) {
    Json j = Json::object();
    j["id"] = e.id.empty() ? Json(nullptr) : Json(e.id);
    j["time"] = format_local_time(e.modified, "%Y-%m-%dT%H:%M:%S");
    j["messages"] = e.messages;
    j["first_task"] = first_line(e.first_task);
    j["source"] = e.source == ConversationEntry::Source::saved ? "saved" : "autosave";
    j["name"] = e.name.empty() ? Json(nullptr) : Json(e.name);
    j["file"] = e.path;
    j["open_pid"] = e.open_in ? Json(*e.open_in) : Json(nullptr);
    j["damaged"] = !e.damage.empty();
    j["error"] = e.damage.empty() ? Json(nullptr) : Json(e.damage);
    all.push_back(std::move(j));
  }
  Json out = Json::object();
  out["workdir"] = workdir;
  out["conversations"] = std::move(all);
  return out;
}

}  // namespace velkor
