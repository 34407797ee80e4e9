#include "driver/prompt.h"

#include <algorithm>
#include <cstdlib>

#include "agent/agent.h"
#include "commands/completion.h"
#include "commands/table.h"
#include "driver/history.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/fs_walk.h"
#include "platform/interrupt.h"
#include "platform/line_editor.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"
#include "term/style.h"

namespace velkor {
namespace {

constexpr std::size_t kEditorHistoryPerPrompt = 200;
const char* const kMarker = "\"\"\"";

std::string collect_multiline() {
  p(c(bBLK, std::string("  Multi-line mode · type ") + kMarker + " alone on a line to send"));
  std::vector<std::string> lines;
  while (true) {
    LineResult r = read_line(c(bBLK, "  … "));
    if (r.kind != LineResult::Kind::line) break;
    if (strip(r.text) == kMarker) break;
    lines.push_back(r.text);
  }
  return join(lines, "\n");
}

// The entries of the one directory the typed part names, whose names start with its last part;
// hidden ones only when that part starts with ".". Directories end in "/". Only links are looked
// at one by one, so that a directory of many files answers quickly.
std::vector<std::string> complete_path(const std::string& base, const std::string& word,
                                       const std::string& lead = "") {
  std::string dir_part =
      word.substr(0, word.rfind('/') == std::string::npos ? 0 : word.rfind('/') + 1);
  std::string name_part = word.substr(dir_part.size());
  std::string dir = _resolve(base, dir_part);
  std::vector<std::string> out;
  std::vector<DirEntry> entries;
  try {
    entries = list_directory(dir);
  } catch (const OsError&) {
    return out;
  }
  for (const DirEntry& e : entries) {
    const std::string& name = e.name;
    if (!name.starts_with(name_part)) continue;
    if (name[0] == '.' && !name_part.starts_with(".")) continue;
    bool is_dir = e.type == EntryType::directory ||
                  (e.type != EntryType::regular && is_directory(path_join(dir, name)));
    out.push_back(lead + dir_part + name + (is_dir ? "/" : ""));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

std::string prompt_dir(const std::string& workdir, const std::string& home) {
  std::string h = home;
  while (h.size() > 1 && h.back() == '/') h.pop_back();
  if (workdir == h) return "~/.";
  if (h != "/" && workdir.starts_with(h + "/")) return "~/" + workdir.substr(h.size() + 1);
  return workdir;
}

std::string build_prompt(const std::string& dir_shown, const std::string& branch, bool has_memory) {
  std::string out = "\n" + c(bCYN, BOLD, dir_shown);
  if (!branch.empty()) out += " " + c(bBLK, "on") + " " + c(bYLW, branch);
  if (has_memory) out += " " + c(bBLK, "◦ mem");
  out += "\n" + c(bMAG, BOLD, "❯") + " ";
  return out;
}

namespace {

// Whether git could find a repository from `dir`: a ".git" entry there or in a parent, or a
// repository named by the environment. Without one git only says "not a git repository", so the
// prompt need not pay for starting it.
bool may_be_in_repository(const std::string& dir) {
  if (std::getenv("GIT_DIR")) return true;
  std::string d = dir;
  while (true) {
    if (path_exists(path_join(d, ".git"))) return true;
    if (d == "/" || d.empty()) return false;
    d = path_dirname(d);
  }
}

}  // namespace

std::string git_branch(const std::string& workdir) {
  if (!may_be_in_repository(workdir)) return "";
  try {
    ProcessOptions opts;
    opts.cwd = workdir;
    opts.timeout_secs = 1;
    ProcessResult r = run_process({"git", "branch", "--show-current"}, opts);
    if (r.timed_out || r.status != 0) return "";
    return strip(r.out);
  } catch (const std::exception&) {
    return "";
  }
}

std::string get_input(Agent& agent) {
  // The editor keeps its history between prompts: hand it only the entries it has not seen, the
  // last kEditorHistoryPerPrompt at the first prompt (or when the history was replaced).
  static std::size_t handed = 0;
  static bool started = false;
  const auto& hist = _hist();
  std::size_t first = handed;
  if (!started || handed > hist.size())
    first = hist.size() > kEditorHistoryPerPrompt ? hist.size() - kEditorHistoryPerPrompt : 0;
  started = true;
  for (std::size_t i = first; i < hist.size(); ++i) editor_history_add(hist[i]);
  handed = hist.size();

  // Servers that became ready or failed since the last prompt.
  for (const auto& line : sync_tool_sources(agent)) p(c(bYLW, line));
  std::string prompt = build_prompt(prompt_dir(agent.workdir, home_dir()),
                                    git_branch(agent.workdir), !agent.memory.notes.empty());
  LineResult r = read_line(prompt);
  if (r.kind == LineResult::Kind::eof) return "/exit";
  if (r.kind == LineResult::Kind::interrupted) {
    p();
    return "";
  }
  record_history(r.text);
  if (strip(r.text) == kMarker) return collect_multiline();
  return r.text;
}

std::vector<std::string> completions(const Agent& agent, const std::string& before,
                                     const std::string& word, ArgKindLookup kind_for_line) {
  std::vector<std::string> out;
  // An @path mention, anywhere in a task.
  if (word.starts_with("@") && !lstrip(before).starts_with("/"))
    return complete_path(agent.workdir, word.substr(1), "@");
  std::string head = lstrip(before);
  bool first_word = head.find_first_of(" \t") == std::string::npos;
  if (first_word && word.starts_with("/")) {
    // The first word of every key: "/list" of "/list custom" too.
    for (const auto& name : command_names()) {
      std::string first = name.substr(0, name.find(' '));
      if (first.starts_with(word)) out.push_back(first);
    }
    for (const char* exit_word : {"/exit", "/quit"})
      if (std::string(exit_word).starts_with(word)) out.emplace_back(exit_word);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }
  if (first_word) return out;
  // The words before the one being completed decide its kind.
  const std::string words_before = head.substr(0, head.size() - word.size());
  ArgKind kind = kind_for_line(words_before);
  // Right after a command: its sub-words too ("/models all", "/key remove").
  if (split_ws(words_before).size() == 1) {
    for (const auto& sub : sub_words(to_lower_ascii(strip(words_before))))
      if (sub.starts_with(word)) out.push_back(sub);
  }
  std::vector<std::string> candidates = kind == ArgKind::path ? complete_path(agent.workdir, word)
                                        : kind == ArgKind::start_path
                                            ? complete_path(current_dir(), word)
                                            : argument_candidates(kind);
  for (auto& candidate : candidates)
    if (candidate.starts_with(word)) out.push_back(std::move(candidate));
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void install_completion(Agent& agent) {
  set_completer([&agent](const std::string& before, const std::string& word) {
    return completions(agent, before, word);
  });
}

}  // namespace velkor
