#include "agent/compaction.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <stdexcept>

#include "agent/session_file.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/fs_ops.h"
#include "platform/iso_time.h"
#include "platform/text.h"
#include "term/style.h"
#include "tools/tool_args.h"

namespace velkor {

const char* const kCompactSystem = "You summarise coding sessions concisely for an AI agent.";
namespace {

// What every summary must keep, and how long it may be.
const std::string kSummaryRules =
    "1. Files created/modified (exact paths)\n"
    "2. Key decisions and architectural choices\n"
    "3. Bugs found and fixes applied\n"
    "4. Current state and what's left to do\n"
    "5. Any important commands or config discovered\n"
    "\n"
    "Max 400 words. Be precise, not fluffy.\n"
    "\n";

const std::string kMergeAsk =
    "These are summaries of consecutive parts of one coding session, oldest first. Merge them "
    "into one summary of the whole session. Preserve:\n" +
    kSummaryRules;

}  // namespace

const std::string kCompactAsk = "Summarise this coding session. Preserve:\n" + kSummaryRules;

namespace {

constexpr std::size_t kOldResultEnds = 1000;

// A text member of an object; "" when absent or not text.
std::string text_member(const Json& m, const char* key) {
  if (!m.is_object()) return "";
  auto it = m.find(key);
  return it != m.end() && it->is_string() ? it->get<std::string>() : "";
}

std::string role_of(const Json& m) { return text_member(m, "role"); }

// Where the last round's tool results begin: just after the last assistant message that calls
// tools (the end when there is none).
std::size_t last_round_start(const Json& messages) {
  for (std::size_t i = messages.size(); i-- > 0;) {
    const Json& m = messages[i];
    if (role_of(m) == "assistant" && m.contains("tool_calls")) return i + 1;
  }
  return messages.size();
}

class Summariser {
 public:
  Summariser(const SummaryAsk& ask, long budget_tokens)
      : ask_(ask), room_(static_cast<std::size_t>(std::max(budget_tokens, 1L)) * 4) {}

  bool fits(std::size_t chars) const { return chars <= room_; }
  std::size_t room() const { return room_; }

  std::string ask(const std::string& user) {
    ++requests;
    std::string reply = ask_(kCompactSystem, user);
    if (strip(reply).empty()) throw std::runtime_error("empty summary");
    return reply;
  }

  // One summary of `entries`, in parts when they do not fit one request.
  std::string summarise(const std::vector<std::string>& entries) {
    const std::size_t header = cp_len(kCompactAsk);
    std::size_t total = header;
    for (const auto& e : entries) total += cp_len(e) + 1;
    if (fits(total)) return ask(kCompactAsk + join(entries, "\n"));

    // Room for the entries of one part, after the instructions and the part's label.
    const std::size_t part_room = room_ > header + 64 ? room_ - header - 64 : 64;
    std::vector<std::vector<std::string>> parts(1);
    std::size_t filled = 0;
    for (const auto& entry : entries) {
      const std::size_t left = part_room - std::min(filled, part_room);
      std::string e = entry;
      // An entry too large for any part keeps its ends: as much as the current part has left
      // when that is at least half a part, else a part of its own.
      if (cp_len(entry) > part_room)
        e = keep_ends(
            entry, std::max<std::size_t>((left >= part_room / 2 ? left : part_room) / 2, 80) - 40);
      const std::size_t n = cp_len(e) + 1;
      if (filled + n > part_room && !parts.back().empty()) {
        parts.emplace_back();
        filled = 0;
      }
      parts.back().push_back(std::move(e));
      filled += n;
    }
    if (parts.size() == 1) return ask(kCompactAsk + join(parts[0], "\n"));
    std::vector<std::string> summaries;
    for (std::size_t i = 0; i < parts.size(); ++i)
      summaries.push_back(ask(kCompactAsk +
                              ("[Part " + std::to_string(i + 1) + " of " +
                               std::to_string(parts.size()) + " of the session]\n") +
                              join(parts[i], "\n")));
    return merge(summaries);
  }

  std::size_t requests = 0;

 private:
  std::string merge(std::vector<std::string> summaries) {
    if (summaries.size() == 1) return summaries[0];
    std::string text = kMergeAsk;
    for (std::size_t i = 0; i < summaries.size(); ++i)
      text += (i ? "\n\n" : "") + ("Part " + std::to_string(i + 1) + ":\n") + summaries[i];
    if (fits(cp_len(text)) || summaries.size() == 2) {
      if (!fits(cp_len(text))) {
        // Two that do not fit together: each keeps its ends.
        const std::size_t each = room_ / 4 > 100 ? room_ / 4 - 50 : 50;
        for (auto& s : summaries) s = keep_ends(s, each);
        return merge_two(summaries);
      }
      return ask(text);
    }
    const auto half = summaries.begin() + static_cast<std::ptrdiff_t>(summaries.size() / 2);
    std::string first = merge(std::vector<std::string>(summaries.begin(), half));
    std::string second = merge(std::vector<std::string>(half, summaries.end()));
    return merge({first, second});
  }

  std::string merge_two(const std::vector<std::string>& two) {
    return ask(kMergeAsk + "Part 1:\n" + two[0] + "\n\nPart 2:\n" + two[1]);
  }

  const SummaryAsk& ask_;
  std::size_t room_;
};

std::string step_text(const Json& value) {
  std::string text = value.is_string() ? value.get<std::string>() : dump_wire(value);
  return replace_all(text, "\n", " ");
}

struct TurnRecord {
  std::string task;
  std::vector<std::string> tools;
  std::vector<std::string> files;
};

void add_calls(const Json& m, TurnRecord& turn) {
  auto calls = m.find("tool_calls");
  if (calls == m.end() || !calls->is_array()) return;
  for (const auto& call : *calls) {
    if (!call.is_object()) continue;
    auto fn = call.find("function");
    if (fn == call.end() || !fn->is_object()) continue;
    std::string name = text_member(*fn, "name");
    if (name.empty()) name = "?";
    std::vector<std::string> paths;
    if (auto a = fn->find("arguments"); a != fn->end() && a->is_string())
      if (auto args = try_parse_json(a->get<std::string>())) paths = path_arguments(*args);
    turn.tools.push_back(paths.empty() ? name : name + " " + join(paths, " "));
    for (auto& p : paths) {
      bool seen = false;
      for (const auto& f : turn.files) seen = seen || f == p;
      if (!seen) turn.files.push_back(std::move(p));
    }
  }
}

}  // namespace

std::string keep_ends(const std::string& text, std::size_t keep) {
  const std::size_t n = cp_len(text);
  if (n <= 2 * keep) return text;
  return cp_prefix(text, keep) + "\n…[" + fmt_thousands(static_cast<long long>(n - 2 * keep)) +
         " characters cut]…\n" + cp_suffix(text, keep);
}

std::string compaction_tail(const std::vector<std::string>& files_changed, const Json& open_steps) {
  std::string out;
  if (!files_changed.empty()) {
    out += "\n\n## Files changed this session";
    for (const auto& f : files_changed) out += "\n- " + f;
  }
  if (open_steps.is_array() && !open_steps.empty()) {
    out += "\n\n## Open plan steps";
    for (const auto& step : open_steps) {
      if (!step.is_object()) continue;
      out += "\n- " + step_text(step.value("id", Json(""))) + ". " +
             step_text(step.value("title", Json(""))) + ": " +
             step_text(step.value("detail", Json("")));
    }
  }
  return out;
}

Compacted compact_conversation(const CompactionInput& input, const SummaryAsk& ask) {
  const Json& messages = *input.messages;
  const std::size_t recent = last_round_start(messages);
  std::vector<std::string> entries;
  std::vector<std::string> contents;
  entries.reserve(messages.size());
  for (const auto& m : messages) {
    std::string content = input.content(m);
    if (input.content_limit) content = cp_prefix(content, input.content_limit);
    entries.push_back(role_of(m) + ": " + content);
    contents.push_back(std::move(content));
  }
  Summariser summariser(ask, input.budget_tokens);
  std::size_t total = cp_len(kCompactAsk);
  for (const auto& e : entries) total += cp_len(e) + 1;
  if (!input.content_limit && !summariser.fits(total)) {
    for (std::size_t i = 0; i < recent && i < messages.size(); ++i)
      if (role_of(messages[i]) == "tool")
        entries[i] = "tool: " + keep_ends(contents[i], kOldResultEnds);
  }
  contents.clear();

  Compacted out;
  out.summary = summariser.summarise(entries);
  out.requests = summariser.requests;
  std::string content =
      "[Session Summary]\n" + out.summary + compaction_tail(input.files_changed, input.open_steps);
  out.messages = Json::array({Json{{"role", "system"}, {"content", std::move(content)}}});
  for (std::size_t i = messages.size(); i-- > 0;) {
    if (role_of(messages[i]) == "user") {
      out.messages.push_back(messages[i]);
      break;
    }
  }
  return out;
}

std::string compaction_record(const Json& dropped, const std::string& summary,
                              const std::string& workdir, long tokens_before, long tokens_after,
                              std::chrono::system_clock::time_point when) {
  std::vector<TurnRecord> turns;
  TurnRecord before;  // what came before the first user message (an earlier summary, say)
  bool any_before = false;
  for (const auto& m : dropped) {
    const std::string role = role_of(m);
    if (role == "user") {
      TurnRecord turn;
      std::vector<std::string> lines = split_lines(strip(text_member(m, "content")));
      turn.task = lines.empty() ? "(empty)" : cp_prefix(lines[0], 200);
      turns.push_back(std::move(turn));
      continue;
    }
    TurnRecord& into = turns.empty() ? before : turns.back();
    any_before = any_before || turns.empty();
    if (role == "assistant") add_calls(m, into);
  }
  std::string out = "# Compaction of " + format_local_time(when, "%Y-%m-%d %H:%M:%S") + "\n\n";
  out += "Working directory: " + workdir + "\n";
  out += std::to_string(dropped.size()) + " messages compacted (" + fmt_thousands(tokens_before) +
         " → " + fmt_thousands(tokens_after) + " tokens).\n\n## Turns dropped\n";
  auto write_turn = [&](const std::string& title, const TurnRecord& t) {
    out += "\n### " + title + "\n";
    out += "- Tools: " + (t.tools.empty() ? std::string("none") : join(t.tools, ", ")) + "\n";
    out += "- Files: " + (t.files.empty() ? std::string("none") : join(t.files, ", ")) + "\n";
  };
  if (any_before) write_turn("Before the first request", before);
  for (std::size_t i = 0; i < turns.size(); ++i)
    write_turn("Turn " + std::to_string(i + 1) + ": " + turns[i].task, turns[i]);
  out += "\n## Summary\n\n" + summary + "\n";
  return out;
}

std::string COMPACTIONS_DIR() { return SESSIONS_DIR() + "/.compactions"; }

std::string write_compaction_record(const std::string& record,
                                    std::chrono::system_clock::time_point when) {
  // The record quotes tasks and paths: only the owner may look into the folders.
  make_private_dir(SESSIONS_DIR());
  make_private_dir(COMPACTIONS_DIR());
  const std::string stem = COMPACTIONS_DIR() + "/" + format_local_time(when, "%Y%m%d-%H%M%S");
  for (int n = 1;; ++n) {
    const std::string path = stem + (n == 1 ? "" : "-" + std::to_string(n)) + ".md";
    // Written under a fresh name and renamed without replacing: a file or a link that is there
    // already is never written through.
    const std::string temp = temp_path_beside(path);
    write_file_atomic(temp, record, {.owner_only = true});
    try {
      rename_no_replace(temp, path);
      return path;
    } catch (const OsError& e) {
      remove_file(temp);
      if (e.err() != EEXIST || n >= 100) throw;
    }
  }
}

}  // namespace velkor
