#include "commands/rewind.h"

#include <limits>
#include <set>

#include "agent/agent.h"
#include "agent/config.h"
#include "platform/fs_walk.h"
#include "platform/iso_time.h"
#include "platform/text.h"
#include "term/ask.h"
#include "term/report.h"
#include "term/safe_text.h"
#include "tools/snapshots.h"
#include "tools/workspace.h"

namespace velkor {
namespace {

constexpr std::size_t kTaskChars = 60;

std::string shown_path(const Agent& agent, const std::string& path) {
  return visible_name(rel_to_workdir(path, agent.workdir));
}

// The task on one line: white space runs become one blank, cut at kTaskChars characters.
std::string task_line(const std::string& task) {
  std::string one = join(split_ws(task), " ");
  std::string cut = cp_prefix(one, kTaskChars);
  return visible_name(cut) + (cut.size() < one.size() ? "…" : "");
}

// "14:05:11" today, "2026-01-31 14:05:11" on another day.
std::string when(std::chrono::system_clock::time_point t) {
  const auto now = std::chrono::system_clock::now();
  if (format_local_time(t, "%Y-%m-%d") == format_local_time(now, "%Y-%m-%d"))
    return format_local_time(t, "%H:%M:%S");
  return format_local_time(t, "%Y-%m-%d %H:%M:%S");
}

// Which process made the change: this one, or another one by its pid.
std::string made_by(const TurnChanges& g) {
  return "(" + (g.this_process ? std::string("this session") : "process " + std::to_string(g.pid)) +
         ", turn " + std::to_string(g.turn) + ")";
}

void warn_damaged(const std::vector<std::string>& warnings) {
  for (const auto& w : warnings) print_warning(visible_controls(w));
}

void list_turns(const Agent& agent) {
  std::vector<std::string> warnings;
  auto groups = agent.snapshots->changes_by_turn(&warnings);
  warn_damaged(warnings);
  if (groups.empty()) {
    print_note("No file changes to rewind.");
    return;
  }
  Report r("File changes, newest first");
  r.rule(50);
  for (auto g = groups.rbegin(); g != groups.rend(); ++g) {
    r.line("  " + c(bYLW, BOLD, std::to_string(g->number)) + "  " + c(bBLK, when(g->time)) + "  " +
           c(bWHT, task_line(g->task)) + "  " + c(bBLK, made_by(*g)));
    for (const auto& path : g->paths) {
      auto moved = g->moved_to.find(path);
      r.line("      " + shown_path(agent, path) +
             (moved == g->moved_to.end() ? "" : " → " + shown_path(agent, moved->second)));
    }
  }
  r.blank();
  r.line(c(bBLK, "  /rewind <n> puts the files back as they were before change n"));
  print_lines(r.lines());
}

// What restoring the item does to the path as it is now.
std::string action_of(const RewindItem& item) {
  if (item.target.kind == PathState::Kind::unknown) return "keep";
  if (item.kind == SnapshotEntry::Kind::move) return "move back";
  if (item.target.kind == PathState::Kind::absent) return "remove";
  return lstat_path(item.path) ? "restore" : "re-create";
}

std::string item_line(const Agent& agent, const RewindItem& item) {
  std::string line = "    " + pad_to(action_of(item), 10) + shown_path(agent, item.path);
  if (item.target.kind == PathState::Kind::directory) line += "/";
  if (item.kind == SnapshotEntry::Kind::move) line += " ← " + shown_path(agent, item.moved_to);
  if (item.target.kind == PathState::Kind::unknown) return c(bBLK, line + "  (not recorded)");
  if (item.changed_since) return c(bYLW, line + "  (changed since)");
  return line;
}

void rewind_from(Agent& agent, int number) {
  SnapshotJournal& journal = *agent.snapshots;
  std::vector<std::string> warnings;
  const auto groups = journal.changes_by_turn(&warnings);
  warn_damaged(warnings);
  if (groups.empty()) {
    print_note("No file changes to rewind.");
    return;
  }
  if (number > groups.back().number) {
    print_note("No file changes from change " + std::to_string(number) + " on.");
    return;
  }
  RewindPlan plan = journal.plan_rewind(number);
  const auto& items = plan.items;
  const std::string before = "before change " + std::to_string(number);
  if (items.empty()) {
    print_note("Files are already as they were " + before + ".");
    journal.forget(plan.settled);
    return;
  }
  bool any_changed_since = false;
  p();
  p(c(bCYN, BOLD, "  Files changed from change " + std::to_string(number) + " on:"));
  for (const auto& item : items) {
    p(item_line(agent, item));
    any_changed_since = any_changed_since || item.changed_since;
  }
  if (any_changed_since) print_note("Files changed since are kept unless you answer all.");
  auto answer = ask_line(c(
      bYLW, "  Rewind " + std::to_string(items.size()) + " file(s) to " + before + "? [y/N/all] "));
  if (!answer) {
    p();
    return;
  }
  std::string a = to_lower_ascii(strip(*answer));
  bool all = a == "all";
  if (!all && a != "y" && a != "yes") {
    print_note("Cancelled.");
    return;
  }
  std::vector<RewindItem> chosen;
  for (const auto& item : items) {
    const std::string shown = shown_path(agent, item.path);
    if (item.target.kind == PathState::Kind::unknown) {
      print_warning("Not restored (no snapshot): " + shown);
    } else if (item.changed_since && !all) {
      print_warning("Skipped (changed since): " + shown);
    } else {
      chosen.push_back(item);
    }
  }
  std::size_t restored = 0, failed = 0;
  std::vector<SnapshotEntry> done = plan.settled;
  const auto outcomes = journal.rewind(chosen);
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    switch (outcomes[i].result) {
      case RewindOutcome::Result::restored:
        ++restored;
        done.insert(done.end(), chosen[i].changes.begin(), chosen[i].changes.end());
        break;
      case RewindOutcome::Result::kept:
        print_note(visible_controls(outcomes[i].message));
        break;
      case RewindOutcome::Result::failed:
        ++failed;
        print_error(visible_controls(outcomes[i].message));
        break;
    }
  }
  journal.forget(done);
  // Only what was put back counts; what failed is said in red, never under a green line.
  if (restored > 0) print_ok("Restored " + std::to_string(restored) + " file(s) to " + before);
  if (failed > 0) {
    print_error(std::to_string(failed) + " of " + std::to_string(chosen.size()) +
                " file(s) could not be restored");
  }
}

}  // namespace

void cmd_rewind(Agent& agent, const std::string& rest) {
  if (strip(rest).empty()) {
    list_turns(agent);
    return;
  }
  // Changes are numbered from 1, the oldest.
  auto number = parse_whole_number(rest);
  if (!number || *number < 1 || *number > std::numeric_limits<int>::max()) {
    print_usage("/rewind [n]");
    return;
  }
  rewind_from(agent, static_cast<int>(*number));
}

std::vector<CommandRow> rewind_rows() {
  return {
      {{"/rewind"}, cmd_rewind, ArgKind::none},
  };
}

}  // namespace velkor
