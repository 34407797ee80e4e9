#include "commands/instructions_cmds.h"

#include "agent/agent.h"
#include "agent/instructions.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "term/report.h"
#include "term/safe_text.h"
#include "term/style.h"

namespace velkor {
namespace {

std::string bytes_text(std::size_t n) {
  return fmt_thousands(static_cast<long long>(n)) + " bytes";
}

void file_rows(Report& report, const std::vector<InstructionFile>& files) {
  for (const auto& f : files) {
    std::string row = "  " + c(bWHT, pad_to(visible_name(f.shown), 32)) +
                      c(bBLK, pad_to(bytes_text(f.bytes), 14));
    if (f.cut) row += c(bYLW, "  cut by " + bytes_text(f.cut));
    report.line(row);
    for (const auto& note : f.notes) report.line(c(bBLK, "    " + visible_name(note)));
  }
}

void file_texts(Report& report, const std::vector<InstructionFile>& files) {
  for (const auto& f : files) {
    report.blank().line(c(bCYN, "  " + visible_name(f.shown)));
    for (const auto& line : split_lines(f.text))
      report.line(c(bBLK, "  │ ") + visible_controls(line, {.keep_line_feeds = false}));
  }
}

}  // namespace

std::vector<std::string> instructions_lines(const ProjectInstructions& instructions) {
  Report report("Project Instructions");
  report.rule(50);
  report.row("Repository", visible_name(instructions.root()), 13);
  const auto& chain = instructions.chain();
  const auto& nested = instructions.nested();
  if (chain.empty() && nested.empty()) {
    report.blank().line(c(bBLK, "  No instruction files (AGENTS.md and the like) in use."));
  }
  if (!chain.empty()) {
    report.blank().line(c(bBLK, "  In the system prompt, root first"));
    file_rows(report, chain);
  }
  if (!nested.empty()) {
    report.blank().line(c(bBLK, "  Added to a tool result when a tool worked in their directory"));
    file_rows(report, nested);
  }
  if (!instructions.refused().empty()) {
    report.blank().line(c(bBLK, "  Ignored"));
    for (const auto& r : instructions.refused())
      report.line("  " + c(bWHT, pad_to(visible_name(r.shown), 32)) + c(bYLW, visible_name(r.why)));
  }
  report.blank().row("Budget",
                     bytes_text(instructions.bytes_used()) + " of " +
                         bytes_text(static_cast<std::size_t>(instructions.options().budget)) +
                         " (instruction_bytes)",
                     13);
  file_texts(report, chain);
  file_texts(report, nested);
  return report.lines();
}

std::string init_prompt(const std::string& root) {
  return join({"Write an `AGENTS.md` file at the root of this repository (`" + root +
                   "`) for coding agents that work on this project.",
               "",
               "1. Explore first: the layout, the languages, how to build, run and test it, and "
               "any docs for contributors (README, CONTRIBUTING, CLAUDE.md, GEMINI.md).",
               "2. Write short sections: project overview, layout, build and test commands, "
               "code style and conventions, and what an agent must not do.",
               "3. Be concrete (exact commands and paths), no filler; keep it under 150 lines.",
               "4. Create only `AGENTS.md`; change no other file."},
              "\n");
}

void cmd_instructions(Agent& agent, const std::string&) {
  print_lines(instructions_lines(agent.instructions));
}

void cmd_init(Agent& agent, const std::string&) {
  const std::string root = agent.instructions.root();
  const std::string target = path_join(root, "AGENTS.md");
  if (path_exists(target)) {
    print_note("AGENTS.md already exists: " + visible_name(target) + " (/instructions shows it)");
    return;
  }
  agent.chat(init_prompt(root));
  for (const auto& warning : agent.rediscover_instructions()) print_warning(visible_name(warning));
  if (path_exists(target))
    print_ok("AGENTS.md is in use from now on (/instructions shows it)");
  else
    print_note("No AGENTS.md was written.");
}

std::vector<CommandRow> instruction_rows() {
  return {
      {{"/instructions"}, cmd_instructions},
      {{"/init"}, cmd_init},
  };
}

}  // namespace velkor
