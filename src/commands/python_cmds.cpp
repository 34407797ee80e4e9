// The commands that run other programs with their output captured: /py, /watch, /deps and
// /profile.

#include <cerrno>
#include <chrono>
#include <set>
#include <stdexcept>

#include "agent/agent.h"
#include "commands/files_shell.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/fs_ops.h"
#include "platform/fs_walk.h"
#include "platform/interrupt.h"
#include "platform/iso_time.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"
#include "term/report.h"
#include "term/safe_text.h"
#include "term/spinner.h"
#include "tools/process_tools.h"
#include "tools/python.h"
#include "tools/sandbox_policy.h"

namespace velkor {
namespace {

constexpr double kWatchRunLimit = 30;
constexpr std::size_t kWatchShownLines = 40;
// The longest wait between two runs of /watch: far beyond any real use, and small enough that a
// deadline of now plus the wait cannot overflow the clock.
constexpr std::size_t kWatchMaxInterval = 1'000'000'000;
constexpr std::size_t kDepsMaxFiles = 100;
constexpr double kProfileLimit = 60;

bool all_ascii_digits(const std::string& s) {
  if (s.empty()) return false;
  for (char ch : s)
    if (ch < '0' || ch > '9') return false;
  return true;
}

bool is_name_start(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_';
}
bool is_name_char(char ch) { return is_name_start(ch) || (ch >= '0' && ch <= '9'); }

// The name after `keyword` and at least one white-space character at the start of `line`.
std::string name_after(std::string_view line, std::string_view keyword) {
  if (!line.starts_with(keyword)) return "";
  std::size_t i = keyword.size(), spaces = 0;
  while (i < line.size()) {
    std::size_t n = 0;
    char32_t cp = cp_at(line, i, n);
    if (!is_space_cp(cp)) break;
    i += n;
    ++spaces;
  }
  if (spaces == 0 || i >= line.size() || !is_name_start(line[i])) return "";
  std::size_t end = i;
  while (end < line.size() && is_name_char(line[end])) ++end;
  return std::string(line.substr(i, end - i));
}

bool has_decimal_number(const std::string& line) {
  auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
  for (std::size_t i = 1; i + 1 < line.size(); ++i) {
    if (line[i] == '.' && digit(line[i - 1]) && digit(line[i + 1])) return true;
  }
  return false;
}

// Standard output directly followed by standard error, as text; bytes that are not UTF-8 become
// U+FFFD, so that one stray byte does not hide the whole output.
std::string combined_output(const ProcessResult& r) {
  return bytes_to_text(r.out) + bytes_to_text(r.err);
}

// The first `limit` entries named "*.py" below `root`, in walk order.
std::vector<std::string> python_files(const std::string& root, std::size_t limit) {
  struct Enough {};
  std::vector<std::string> found;
  try {
    walk_tree(root, [&](const WalkEntry& e) {
      if (e.name.ends_with(".py")) {
        found.push_back(e.path);
        if (found.size() >= limit) throw Enough{};
      }
      return true;
    });
  } catch (const Enough&) {
  }
  return found;
}

// The imports of one file; nothing for anything that is not a regular file (a FIFO would never
// end its read) or cannot be read.
std::vector<std::string> imports_of(const std::string& path) {
  auto st = stat_path(path);
  if (!st || !st->is_regular()) return {};
  try {
    return import_names(bytes_to_text(read_file_bytes(path)));
  } catch (const std::runtime_error&) {
    return {};
  }
}

void print_watch_output(const std::string& output) {
  p(c(bBLK, "  ── " + format_local_time(std::chrono::system_clock::now(), "%H:%M:%S") + " " +
                repeat("─", 26)));
  std::vector<std::string> lines = split_lines(output);
  for (std::size_t i = 0; i < lines.size() && i < kWatchShownLines; ++i)
    p("  " + visible_controls(lines[i]));
  if (lines.size() > kWatchShownLines) p(c(bBLK, "  ..."));
}

}  // namespace

std::vector<std::string> import_names(const std::string& text) {
  std::vector<std::string> names;
  for (std::string_view line : split_line_views(text)) {
    std::string name = name_after(line, "import");
    if (name.empty()) name = name_after(line, "from");
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

void cmd_python(Agent& agent, const std::string& rest) {
  if (rest.empty()) {
    print_usage("/py <code>");
    return;
  }
  TR r = run_python_shown(Json{{"code", rest}}, agent.workdir, agent.sandbox.get());
  p();
  p(c(r.ok ? bGRN : bRED, "  " + visible_controls(r.data)));
  p();
}

void cmd_watch(Agent& agent, const std::string& rest) {
  std::string line = strip(rest);
  auto [first, after] = split_first_word(line);
  std::string command = line;
  std::size_t interval = 2;
  std::string shown = "2";
  if (all_ascii_digits(first)) {
    interval = std::min(*parse_index(first), kWatchMaxInterval);
    std::size_t nonzero = first.find_first_not_of('0');
    shown = nonzero == std::string::npos ? "0" : first.substr(nonzero);
    command = after;
  }
  if (command.empty()) {
    print_usage("/watch [interval_secs] <cmd>");
    return;
  }
  print_note("Watching every " + shown + "s · Ctrl+C to stop");
  std::string last_shown;
  try {
    while (true) {
      ProcessOptions opts;
      opts.cwd = agent.workdir;
      opts.timeout_secs = kWatchRunLimit;
      ProcessResult r =
          run_sandboxed(agent.sandbox.get(), shell_argv(command), opts, agent.workdir);
      if (r.timed_out) {
        throw std::runtime_error("Command '" + command + "' timed out after 30 seconds");
      }
      std::string output = strip(combined_output(r));
      if (output != last_shown) {
        print_watch_output(output);
        last_shown = output;
      }
      if (interval > 0) interruptible_sleep(static_cast<double>(interval));
    }
  } catch (const Interrupted&) {
    p();
    print_note("Stopped.");
  }
}

void cmd_deps(Agent& agent, const std::string&) {
  p();
  p(c(bCYN, BOLD, "  Dependencies"));
  p(c(bBLK, "  " + repeat("─", 40)));
  std::set<std::string> names;
  for (const auto& path : python_files(agent.workdir, kDepsMaxFiles)) {
    for (auto& name : imports_of(path)) names.insert(std::move(name));
  }
  const std::set<std::string>& stdlib = python_stdlib_modules();
  std::erase_if(names, [&](const std::string& n) { return n.starts_with("_") || stdlib.count(n); });
  print_note("Detected imports:");
  if (names.empty()) {
    print_note("(no third-party imports found)");
  } else {
    // An empty directory of its own: a project file named like a module must not be what the
    // probe imports (and runs).
    ScratchDir scratch;
    for (const auto& name : names) {
      std::optional<bool> found =
          python_probe_module(name, scratch.path(), 2, agent.sandbox.get(), agent.workdir);
      std::string status = !found   ? c(bBLK, "? unknown")
                           : *found ? c(bGRN, "✓ installed")
                                    : c(bRED, "✗ missing");
      p("    " + c(bWHT, pad_to(name, 25)) + status);
    }
  }
  p();
}

void cmd_profile(Agent& agent, const std::string& rest) {
  if (rest.empty()) {
    print_usage("/profile <file.py>");
    return;
  }
  std::string script = _resolve(agent.workdir, rest);
  if (!path_exists(script)) {
    p(c(bRED, "  File not found: " + visible_name(script)));
    return;
  }
  // The interpreter would wait on a FIFO for a writer until the time-out; refused as /cat does.
  if (auto st = stat_path(script); st && !st->is_regular()) {
    print_error(st->is_dir() ? errno_message(EISDIR, script)
                             : "Not a regular file: '" + script + "'");
    return;
  }
  Spinner spinner("Profiling");
  spinner.start();
  std::string report;
  try {
    ProcessResult r = python_profile(script, agent.workdir, kProfileLimit, agent.sandbox.get());
    if (r.timed_out) {
      throw std::runtime_error("Command '" + python_program() + " -m cProfile -s cumulative " +
                               script + "' timed out after 60 seconds");
    }
    report = strip(combined_output(r));
  } catch (const Interrupted&) {
    spinner.stop("interrupted", bYLW);
    throw;
  } catch (...) {
    spinner.stop("error", bRED);
    throw;
  }
  spinner.stop();
  std::vector<std::string> lines = split_lines(report);
  p();
  p(c(bCYN, BOLD, "  Profile Results"));
  p(c(bBLK, "  " + repeat("─", 60)));
  for (std::size_t i = 0; i < lines.size() && i < 5; ++i)
    p(c(bBLK, "  " + visible_controls(lines[i])));
  std::size_t rows = 0;
  for (const auto& line : lines) {
    if (rows == 20) break;
    if (!has_decimal_number(line)) continue;
    p(c(bWHT, "  " + visible_controls(cp_prefix(line, 120))));
    ++rows;
  }
  p();
}

}  // namespace velkor
