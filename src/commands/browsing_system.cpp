// The commands of the browsing theme that ask other programs and the system: /diff, /git, /env,
// /which and /sysinfo. Programs run with an argument vector, never through a shell line, and
// their output is decoded with U+FFFD for bytes that are not UTF-8.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "agent/agent.h"
#include "commands/browsing.h"
#include "platform/errors.h"
#include "platform/interrupt.h"
#include "platform/iso_time.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/system_info.h"
#include "platform/text.h"
#include "term/report.h"
#include "term/safe_text.h"
#include "term/style.h"
#include "tools/python.h"

namespace velkor {
namespace {

// A program's run: nothing when it could not be started.
std::optional<ProcessResult> run_captured(const std::vector<std::string>& argv,
                                          const std::string& cwd) {
  ProcessOptions opts;
  opts.cwd = cwd;
  try {
    return run_process(argv, opts);
  } catch (const OsError&) {
    return std::nullopt;
  }
}

std::string output_text(const std::string& bytes) {
  return normalize_newlines(decode_utf8_lossy(bytes));
}

// The lines of program output, split at line feeds only.
std::vector<std::string> output_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

std::string git_diff(const std::vector<std::string>& argv, const std::string& cwd) {
  auto r = run_captured(argv, cwd);
  return r ? output_text(r->out) : "";
}

const std::string& diff_colour(const std::string& line) {
  if (starts_with(line, "+++") || starts_with(line, "---")) return bBLK;
  if (starts_with(line, "+")) return bGRN;
  if (starts_with(line, "-")) return bRED;
  if (starts_with(line, "@@")) return bCYN;
  return bBLK;
}

const std::string& status_colour(const std::string& code) {
  if (code.find('A') != std::string::npos) return bGRN;
  if (code.find('D') != std::string::npos) return bRED;
  if (code.find('M') != std::string::npos) return bYLW;
  return bBLK;
}

std::string padded(const std::string& text, std::size_t width) {
  std::size_t len = cp_len(text);
  return len < width ? text + std::string(width - len, ' ') : text;
}

std::string fact_row(const std::string& key, const std::string& value) {
  return "  " + c(bBLK, padded(key, 14)) + c(bWHT, value);
}

}  // namespace

std::string disk_usage_text(const DiskUsage& d) {
  long percent = 0;
  if (d.total > 0) {
    percent = std::lrint(static_cast<double>(d.used) / static_cast<double>(d.total) * 100.0);
  }
  return _hsize(static_cast<double>(d.used)) + " / " + _hsize(static_cast<double>(d.total)) + " (" +
         std::to_string(percent) + "%)";
}

void cmd_diff(Agent& agent, const std::string& rest) {
  std::string arg = strip(rest);
  if (arg.empty()) {
    print_usage("/diff <file>");
    return;
  }
  std::string path = _resolve(agent.workdir, arg);
  std::string out = git_diff({"git", "diff", "--", path}, agent.workdir);
  if (strip(out).empty()) out = git_diff({"git", "diff", "HEAD", "--", path}, agent.workdir);
  if (strip(out).empty()) {
    p(c(bBLK, "  No changes detected."));
    return;
  }
  std::string text = "\n";
  for (const std::string& line : output_lines(out)) {
    text += c(diff_colour(line), "  " + visible_name(line)) + "\n";
  }
  text += "\n";
  out_write(text);
  out_flush();
}

void cmd_git(Agent& agent, const std::string&) {
  auto status = run_captured({"git", "status", "--short"}, agent.workdir);
  if (!status || status->status != 0) {
    p(c(bBLK, "  (not a git repository)"));
    return;
  }
  auto branch_run = run_captured({"git", "branch", "--show-current"}, agent.workdir);
  std::string branch = branch_run ? strip(output_text(branch_run->out)) : "";
  std::string text = "\n" + c(bCYN, BOLD, "  git  ") + c(bYLW, BOLD, visible_name(branch)) + "\n";
  for (const std::string& line : output_lines(output_text(status->out))) {
    std::string code = cp_prefix(line, 2);
    std::string name = cp_slice(line, 3);
    text += "  " + c(status_colour(code), visible_name(code)) + "  " + visible_name(name) + "\n";
  }
  text += "\n";
  out_write(text);
  out_flush();
}

void cmd_env(Agent&, const std::string&) {
  auto vars = environment_variables();
  std::sort(vars.begin(), vars.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string text = "\n";
  for (const auto& [name, value] : vars) {
    check_interrupt();
    std::string shown_name = visible_name(name);
    text += "  " + c(bCYN, padded(shown_name, 30)) +
            c(bBLK, visible_name(cp_prefix(decode_utf8_lossy(value), 80))) + "\n";
  }
  text += "\n";
  out_write(text);
  out_flush();
}

void cmd_which(Agent& agent, const std::string& rest) {
  std::string arg = strip(rest);
  if (arg.empty()) {
    print_usage("/which <command>");
    return;
  }
  auto r = run_captured({"which", arg}, agent.workdir);
  if (!r) {
    p(c(bRED, "  not found"));
    return;
  }
  std::string found = strip(output_text(r->out));
  p(c(r->status == 0 ? bWHT : bRED, "  " + (found.empty() ? "not found" : visible_name(found))));
}

void cmd_sysinfo(Agent&, const std::string&) {
  p();
  p(c(bCYN, BOLD, "  System Information"));
  p(c(bBLK, "  " + repeat("─", 40)));
  DiskUsage disk = disk_usage("/");
  OsFacts os = os_facts();
  const std::string& python = python_version();
  auto cpus = cpu_count();
  std::string now = format_local_time(std::chrono::system_clock::now(), "%Y-%m-%d %H:%M:%S");
  print_lines({
      fact_row("OS", visible_name(os.name + " " + os.release)),
      fact_row("Machine", visible_name(os.machine)),
      fact_row("Python", python.empty() ? "unknown" : visible_name(python)),
      fact_row("Hostname", visible_name(os.hostname)),
      fact_row("CPU cores", cpus ? std::to_string(*cpus) : "unknown"),
      fact_row("Disk /", disk_usage_text(disk)),
      fact_row("Time", now),
      "",
  });
}

}  // namespace velkor
