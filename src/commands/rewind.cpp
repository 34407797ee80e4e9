#include "commands/rewind.h"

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

void list_turns(const Agent& agent) {
  auto groups = agent.snapshots->changes_by_turn();
  if (groups.empty()) {
    print_note("No file changes to rewind.");
    return;
  }
  Report r("File changes by turn");
  r.rule(50);
  for (const auto& g : groups) {
    r.line("  " + c(bYLW, BOLD, "turn " + std::to_string(g.turn)) + "  " +
           c(bBLK, format_local_time(g.time, "%H:%M:%S")) + "  " + c(bWHT, task_line(g.task)));
    for (const auto& path : g.paths) {
      auto moved = g.moved_to.find(path);
      r.line("      " + shown_path(agent, path) +
             (moved == g.moved_to.end() ? "" : " → " + shown_path(agent, moved->second)));
    }
  }
  r.blank();
  r.line(c(bBLK, "  /rewind <n> puts these files back as they were before turn n"));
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
  if (item.kind == SnapshotEntry::Kind::move) line += " ← " + shown_path(agent, item.moved_to);
  if (item.target.kind == PathState::Kind::unknown) return c(bBLK, line + "  (not recorded)");
  if (item.changed_since) return c(bYLW, line + "  (changed since)");
  return line;
}

void rewind_from(Agent& agent, long turn) {
  SnapshotJournal& journal = *agent.snapshots;
  std::vector<std::string> changed;
  for (const auto& g : journal.changes_by_turn())
    if (g.turn >= turn) changed.insert(changed.end(), g.paths.begin(), g.paths.end());
  if (changed.empty()) {
    print_note("No file changes from turn " + std::to_string(turn) + " on.");
    return;
  }
  RewindPlan plan = journal.plan_rewind(turn);
  const auto& items = plan.items;
  const std::string before = "before turn " + std::to_string(turn);
  if (items.empty()) {
    print_note("Files are already as they were " + before + ".");
    journal.forget(plan.settled);
    return;
  }
  bool any_changed_since = false;
  p();
  p(c(bCYN, BOLD, "  Files changed from turn " + std::to_string(turn) + " on:"));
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
  std::size_t restored = 0;
  std::vector<long> done = plan.settled;
  const auto outcomes = journal.rewind(chosen);
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    switch (outcomes[i].result) {
      case RewindOutcome::Result::restored:
        ++restored;
        done.insert(done.end(), chosen[i].seqs.begin(), chosen[i].seqs.end());
        break;
      case RewindOutcome::Result::kept:
        print_note(visible_controls(outcomes[i].message));
        break;
      case RewindOutcome::Result::failed:
        print_error(visible_controls(outcomes[i].message));
        break;
    }
  }
  journal.forget(done);
  print_ok("Restored " + std::to_string(restored) + " file(s) to " + before);
}

}  // namespace

void cmd_rewind(Agent& agent, const std::string& rest) {
  if (strip(rest).empty()) {
    list_turns(agent);
    return;
  }
  auto turn = parse_whole_number(rest);
  if (!turn || *turn < 0) {
    print_usage("/rewind [turn]");
    return;
  }
  rewind_from(agent, *turn);
}

std::vector<CommandRow> rewind_rows() {
  return {
      {{"/rewind"}, cmd_rewind, ArgKind::none},
  };
}

}  // namespace velkor
