#include "commands/files_shell.h"

#include <cerrno>
#include <cstdlib>
#include <map>

#include "agent/agent.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/fs_ops.h"
#include "platform/fs_walk.h"
#include "platform/interrupt.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"
#include "term/ask.h"
#include "term/report.h"
#include "term/safe_text.h"
#include "tools/sandbox_policy.h"
#include "tools/snapshots.h"
#include "tools/workspace.h"

namespace velkor {
namespace {

// The extension after the last "." of a name; none for a name whose only dots lead it.
std::string extension_of(const std::string& name) {
  std::size_t first = name.find_first_not_of('.');
  if (first == std::string::npos) return "";
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot < first) return "";
  return name.substr(dot + 1);
}

// Reads a file for /add; nullopt after printing why it cannot be added. A FIFO or a device is
// refused before it is opened, so that reading never waits on one, and a file past
// kMaxTextFileBytes is refused too.
std::optional<std::string> read_for_add(const std::string& full) {
  auto st = stat_path(full);
  if (!st) {
    if (errno == ENOENT) {
      p(c(bRED, "  Not found: " + visible_name(full)));
    } else {
      print_error(errno_message(errno, full));
    }
    return std::nullopt;
  }
  if (st->is_dir()) {
    print_error(errno_message(EISDIR, full));
    return std::nullopt;
  }
  if (!st->is_regular()) {
    print_error("'" + full + "' is not a regular file");
    return std::nullopt;
  }
  try {
    return read_text_file(full);
  } catch (const OsError& e) {
    print_error(e.what());
  } catch (const FileReadError& e) {
    print_error(e.what());
  }
  return std::nullopt;
}

// The source and the destination of /cp and /mv: the first word, and everything after the blanks
// that follow it.
std::optional<std::pair<std::string, std::string>> two_paths(const std::string& rest) {
  auto [src, dst] = split_first_word(strip(rest));
  if (src.empty() || dst.empty()) return std::nullopt;
  return std::make_pair(src, dst);
}

// A file command's changes go into the journal under the turn they follow, tagged with the
// command line; what the snapshots have to say is printed after the command's own line.
class CommandSnapshots {
 public:
  CommandSnapshots(Agent& agent, const std::string& line)
      : scope_(agent.snapshots.get(), agent.total_turns, line) {}
  void warn() const {
    for (const auto& note : scope_.notes()) print_warning(visible_controls(note));
  }

 private:
  SnapshotScope scope_;
};

void copy_or_move(Agent& agent, const std::string& rest, const std::string& command, bool move) {
  auto paths = two_paths(rest);
  if (!paths) {
    print_usage(command + " <src> <dst>");
    return;
  }
  std::string src = _resolve(agent.workdir, paths->first);
  std::string dst = _resolve(agent.workdir, paths->second);
  CommandSnapshots snapshots(agent, command + " " + rest);
  try {
    // The copy or move checks first and records exactly what it will change after.
    if (move) {
      move_path(src, dst, snapshot_move_from(src));
    } else {
      copy_path(src, dst, snapshot_copy_target);
    }
  } catch (const std::runtime_error& e) {
    print_error(e.what());
    snapshots.warn();
    return;
  }
  print_ok(path_basename(src) + " → " + dst);
  snapshots.warn();
}

}  // namespace

std::string name_for_model(const std::string& full, const std::string& workdir) {
  if (full != workdir && path_within(full, workdir)) {
    return full.substr(workdir == "/" ? 1 : workdir.size() + 1);
  }
  return path_basename(full);
}

std::string file_for_model(const std::string& full, const std::string& workdir,
                           const std::string& text) {
  return "File: `" + name_for_model(full, workdir) + "`\n\n```" + fence_tag(path_basename(full)) +
         "\n" + text + "\n```";
}

std::string fence_tag(const std::string& file_name) {
  static const std::map<std::string, std::string> tags = {
      {"py", "python"},     {"js", "javascript"},  {"jsx", "javascript"},
      {"ts", "typescript"}, {"tsx", "typescript"}, {"sh", "bash"},
      {"rb", "ruby"},       {"rs", "rust"},        {"md", "markdown"}};
  std::string ext = extension_of(file_name);
  auto it = tags.find(ext);
  return it == tags.end() ? ext : it->second;
}

void cmd_cd(Agent& agent, const std::string& rest) {
  if (rest.empty()) {
    print_usage("/cd <path>");
    return;
  }
  std::string full = _resolve(agent.workdir, rest);
  if (!is_directory(full)) {
    p(c(bRED, "  Not a directory: " + visible_name(full)));
    return;
  }
  agent.workdir = full;
  print_ok(full);
  // The instruction files from the repository root down to the new directory.
  for (const auto& warning : agent.rediscover_instructions()) print_warning(visible_name(warning));
}

void cmd_pwd(Agent& agent, const std::string&) { p(c(bCYN, "  " + visible_name(agent.workdir))); }

void cmd_add(Agent& agent, const std::string& rest) {
  if (rest.empty()) {
    print_usage("/add <file>");
    return;
  }
  std::string full = _resolve(agent.workdir, rest);
  auto text = read_for_add(full);
  if (!text) return;
  agent.messages.push_back(
      Json{{"role", "user"}, {"content", file_for_model(full, agent.workdir, *text)}});
  print_ok("Added " + path_basename(full) + " (" + std::to_string(line_count(*text)) +
           " lines) to context");
  agent.autosave();
}

void cmd_touch(Agent& agent, const std::string& rest) {
  if (rest.empty()) {
    print_usage("/touch <file>");
    return;
  }
  std::string full = _resolve(agent.workdir, rest);
  CommandSnapshots snapshots(agent, "/touch " + rest);
  if (!is_directory(full)) snapshot_before_change(full);
  touch_file(full);
  print_ok(full);
  snapshots.warn();
}

void cmd_rm(Agent& agent, const std::string& rest) {
  if (rest.empty()) {
    print_usage("/rm <path>");
    return;
  }
  // A link named last is what goes, never what it points to.
  std::string path = _resolve_keep_link(agent.workdir, rest);
  auto st = lstat_path(path);
  if (!st || !st->is_symlink()) path = _resolve(agent.workdir, rest);
  std::optional<std::string> answer =
      ask_line(c(bYLW, "  Delete " + visible_name(path) + "? [y/N] "));
  if (!answer) {
    p();
    return;
  }
  std::string a = to_lower_ascii(strip(*answer));
  if (a != "y" && a != "yes") {
    print_note("Cancelled.");
    return;
  }
  CommandSnapshots snapshots(agent, "/rm " + rest);
  try {
    snapshot_before_change(path);
    remove_tree(path);
  } catch (const std::runtime_error& e) {
    print_error(e.what());
    snapshots.warn();
    return;
  }
  print_ok("deleted");
  snapshots.warn();
}

void cmd_cp(Agent& agent, const std::string& rest) { copy_or_move(agent, rest, "/cp", false); }

void cmd_mv(Agent& agent, const std::string& rest) { copy_or_move(agent, rest, "/mv", true); }

void cmd_edit(Agent& agent, const std::string& rest) {
  if (rest.empty()) {
    print_usage("/edit <file>");
    return;
  }
  // The value names one program; it is not split into words.
  const char* env = std::getenv("EDITOR");
  std::string editor = env && *env ? env : "nano";
  ProcessOptions opts;
  opts.cwd = agent.workdir;
  opts.mode = OutputMode::terminal;
  run_process({editor, _resolve(agent.workdir, rest)}, opts);
}

void cmd_run(Agent& agent, const std::string& rest) {
  if (strip(rest).empty()) {
    print_usage("/run <command>");
    return;
  }
  try {
    ProcessOptions opts;
    opts.cwd = agent.workdir;
    opts.mode = OutputMode::terminal;
    run_sandboxed(agent.sandbox.get(), shell_argv(rest), opts, agent.workdir);
  } catch (const Interrupted&) {
    throw;
  } catch (const std::exception& e) {
    print_error(e.what());
  }
}

std::vector<CommandRow> files_shell_rows() {
  return {
      {{"/cd"}, cmd_cd, ArgKind::path},
      {{"/pwd"}, cmd_pwd, ArgKind::none},
      {{"/add"}, cmd_add, ArgKind::path},
      {{"/touch"}, cmd_touch, ArgKind::path},
      {{"/rm"}, cmd_rm, ArgKind::path},
      {{"/cp"}, cmd_cp, ArgKind::path},
      {{"/mv"}, cmd_mv, ArgKind::path},
      {{"/edit"}, cmd_edit, ArgKind::path},
      {{"/run"}, cmd_run, ArgKind::free_text},
      {{"/python", "/py"}, cmd_python, ArgKind::free_text},
      {{"/watch"}, cmd_watch, ArgKind::free_text},
      {{"/deps"}, cmd_deps, ArgKind::none},
      {{"/profile"}, cmd_profile, ArgKind::path},
  };
}

}  // namespace velkor
