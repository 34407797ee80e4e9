// The file-system commands of the browsing theme: /ls, /tree, /cat, /grep and /find.
#include <algorithm>
#include <cerrno>
#include <chrono>

#include "agent/agent.h"
#include "commands/browsing.h"
#include "platform/errors.h"
#include "platform/fs_walk.h"
#include "platform/interrupt.h"
#include "platform/iso_time.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "term/highlight.h"
#include "term/report.h"
#include "term/safe_text.h"
#include "term/style.h"
#include "tools/search_tool.h"
#include "tools/workspace.h"

namespace velkor {
namespace {

constexpr int kTreeMaxDepth = 5;  // directories this deep are shown but not opened
constexpr std::size_t kFindShown = 30;
constexpr std::size_t kLsNameWidth = 43;

// Collects printed lines and hands them to the sink in large pieces: a tree or a file of
// thousands of lines would otherwise cost one write per line. What was built reaches the screen
// on every way out, an interrupt included.
class LineBuffer {
 public:
  LineBuffer() = default;
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;
  ~LineBuffer() {
    try {
      flush();
    } catch (const std::exception&) {
      // Nothing more can be shown.
    }
  }
  void line(std::string_view text) {
    buf_ += text;
    buf_ += '\n';
    if (buf_.size() >= (std::size_t{1} << 16)) flush();
  }
  void flush() {
    if (!buf_.empty()) out_write(buf_);
    buf_.clear();
    out_flush();
  }

 private:
  std::string buf_;
};

std::string resolve_arg(const Agent& agent, const std::string& rest) {
  std::string arg = strip(rest);
  return _resolve(agent.workdir, arg.empty() ? "." : arg);
}

// The entry `name` of `dir`: the status of what it points to, or of the link itself when it
// dangles. Raises OsError when neither can be read (the entry vanished).
ListedEntry describe(const std::string& dir, const std::string& name) {
  std::string full = path_join(dir, name);
  auto st = stat_path(full);
  if (!st) st = lstat_path(full);
  if (!st) throw OsError(errno, full);
  ListedEntry e;
  e.name = name;
  e.is_dir = st->is_dir();
  e.is_file = st->is_regular();
  e.size = st->size;
  e.mtime = static_cast<long long>(st->mtime.tv_sec);
  return e;
}

// The described entries of `dir` in listing order, hidden ones left out unless `hidden`. Raises
// OsError for the directory itself and for an entry that cannot be looked at.
std::vector<ListedEntry> listing(const std::string& dir, bool hidden) {
  std::vector<DirEntry> names = list_directory(dir);
  std::vector<ListedEntry> out;
  out.reserve(names.size());
  std::size_t n = 0;
  for (const DirEntry& d : names) {
    if ((++n & 1023) == 0) check_interrupt();
    if (!hidden && starts_with(d.name, ".")) continue;
    out.push_back(describe(dir, d.name));
  }
  sort_listing(out);
  return out;
}

const std::string& ls_colour(const std::string& name) {
  static const std::vector<std::string> kCode = {"py", "js", "ts", "go", "rs", "rb"};
  static const std::vector<std::string> kText = {"md", "txt", "json", "yaml", "toml"};
  std::string suffix = name_suffix(name);
  if (std::find(kCode.begin(), kCode.end(), suffix) != kCode.end()) return bCYN;
  if (std::find(kText.begin(), kText.end(), suffix) != kText.end()) return bGRN;
  return bWHT;
}

std::string ls_line(const ListedEntry& e) {
  std::string name = visible_name(e.name);
  if (e.is_dir) return "  " + c(bBLU, BOLD, "📁") + " " + c(bBLU, BOLD, name + "/");
  std::size_t len = cp_len(name);
  std::string pad(len < kLsNameWidth ? kLsNameWidth - len : 0, ' ');
  auto mtime = std::chrono::system_clock::time_point(std::chrono::seconds(e.mtime));
  return "    " + c(ls_colour(e.name), name) + pad + "  " +
         c(bBLK, _hsize(static_cast<double>(e.size))) + "  " +
         c(bBLK, format_local_time(mtime, "%m/%d %H:%M"));
}

void tree_walk(const std::string& dir, const std::string& prefix, int depth, LineBuffer& out) {
  if (depth > kTreeMaxDepth) return;
  std::vector<DirEntry> names;
  try {
    names = list_directory(dir);
  } catch (const OsError&) {
    return;  // a directory that cannot be listed shows nothing
  }
  std::vector<ListedEntry> entries;
  entries.reserve(names.size());
  for (const DirEntry& d : names) {
    if (!starts_with(d.name, ".")) entries.push_back(describe(dir, d.name));
  }
  sort_listing(entries);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    check_interrupt();
    const ListedEntry& e = entries[i];
    bool last = i + 1 == entries.size();
    std::string lead = c(bBLK, prefix + (last ? "└── " : "├── "));
    std::string name = visible_name(e.name);
    if (e.is_dir) {
      out.line(lead + c(bBLU, BOLD, name + "/"));
      tree_walk(path_join(dir, e.name), prefix + (last ? "    " : "│   "), depth + 1, out);
    } else {
      out.line(lead + name + c(bBLK, "  " + _hsize(static_cast<double>(e.size))));
    }
  }
}

}  // namespace

void sort_listing(std::vector<ListedEntry>& entries) {
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    keys.push_back(to_lower_ascii(entries[i].name));
    order[i] = i;
  }
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (entries[a].is_file != entries[b].is_file) return !entries[a].is_file;
    if (keys[a] != keys[b]) return keys[a] < keys[b];
    return entries[a].name < entries[b].name;
  });
  std::vector<ListedEntry> sorted;
  sorted.reserve(entries.size());
  for (std::size_t i : order) sorted.push_back(std::move(entries[i]));
  entries = std::move(sorted);
}

std::string name_suffix(const std::string& name) {
  std::size_t start = name.find_first_not_of('.');
  if (start == std::string::npos) return "";
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot < start) return "";
  return name.substr(dot + 1);
}

void cmd_ls(Agent& agent, const std::string& rest) {
  std::string path = resolve_arg(agent, rest);
  std::vector<ListedEntry> entries;
  try {
    entries = listing(path, true);
  } catch (const OsError& e) {
    p(c(bRED, "  Error: " + visible_name(e.what())));
    return;
  }
  LineBuffer out;
  out.line("");
  out.line(c(bBLK, "  ") + c(bCYN, BOLD, visible_name(path)));
  out.line(c(bBLK, "  " + repeat("─", 60)));
  std::size_t n = 0;
  for (const ListedEntry& e : entries) {
    if ((++n & 1023) == 0) check_interrupt();
    out.line(ls_line(e));
  }
  out.line("");
}

void cmd_tree(Agent& agent, const std::string& rest) {
  std::string path = resolve_arg(agent, rest);
  LineBuffer out;
  out.line("");
  out.line(c(bCYN, BOLD, "  " + visible_name(path)));
  tree_walk(path, "", 0, out);
  out.line("");
}

void cmd_cat(Agent& agent, const std::string& rest) {
  std::string arg = strip(rest);
  if (arg.empty()) {
    print_usage("/cat <file>");
    return;
  }
  std::string path = _resolve(agent.workdir, arg);
  std::string text;
  try {
    text = read_text_file(path);
  } catch (const OsError& e) {
    if (e.err() == ENOENT || e.err() == ENOTDIR) {
      p(c(bRED, "  Not found: " + visible_name(path)));
    } else {
      p(c(bRED, "  Error: " + visible_name(e.what())));
    }
    return;
  } catch (const FileReadError& e) {
    p(c(bRED, "  Error: " + visible_name(e.what())));
    return;
  }
  Highlighter highlight = find_syntaxer(name_suffix(path_basename(path)));
  std::vector<std::string_view> lines = split_line_views(text);
  LineBuffer out;
  out.line("");
  out.line(c(bBLK, "  ┌─ ") + c(bCYN, BOLD, visible_name(path)) +
           c(bBLK, " ─── " + std::to_string(lines.size()) + " lines"));
  const std::string bar = c(bBLK, "  │");
  const std::string sep = c(bBLK, "│ ");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if ((i & 255) == 255) check_interrupt();
    std::string number = std::to_string(i + 1);
    if (number.size() < 4) number.insert(0, 4 - number.size(), ' ');
    std::string shown = visible_name(lines[i]);
    out.line(bar + c(bBLK, " " + number + " ") + sep + (highlight ? highlight(shown) : shown));
  }
  out.line(c(bBLK, "  └" + repeat("─", static_cast<std::size_t>(std::max(0, COLS() - 4)))));
  out.line("");
}

void cmd_grep(Agent& agent, const std::string& rest) {
  std::string arg = strip(rest);
  if (arg.empty()) {
    print_usage("/grep <pattern> [glob]");
    return;
  }
  auto [pattern, glob] = split_first_word(arg);
  Json args = {{"pattern", pattern}, {"file_glob", glob.empty() ? "*" : glob}, {"context", 1}};
  TR result = impl_search_files(args, agent.workdir);
  LineBuffer out;
  std::string_view preview = result.preview;
  while (!preview.empty()) {
    std::size_t nl = preview.find('\n');
    out.line("  " + visible_controls(preview.substr(0, nl), {false, true}));
    if (nl == std::string_view::npos) break;
    preview.remove_prefix(nl + 1);
  }
  out.line("");
}

void cmd_find(Agent& agent, const std::string& rest) {
  std::string pattern = to_lower_ascii(strip(rest));
  if (pattern.empty()) {
    print_usage("/find <pattern>");
    return;
  }
  const std::string& root = agent.workdir;
  std::size_t base_len = root.size() + (ends_with(root, "/") ? 0 : 1);
  std::vector<std::string> matches;
  walk_tree(root, [&](const WalkEntry& e) {
    if (starts_with(e.name, ".")) return false;  // nothing hidden, nor anything below it
    if (e.type == EntryType::directory) return true;
    if (e.type != EntryType::regular && e.type != EntryType::symlink) return true;
    std::string rel = e.path.substr(std::min(e.path.size(), base_len));
    if (to_lower_ascii(rel).find(pattern) == std::string::npos) return true;
    if (e.type == EntryType::symlink) {
      auto st = stat_entry(e, true);
      if (!st || !st->is_regular()) return true;
    }
    matches.push_back(std::move(rel));
    return true;
  });
  std::string shown_pattern = visible_name(pattern);
  if (matches.empty()) {
    p(c(bBLK, "  No files matching '" + shown_pattern + "'"));
    return;
  }
  std::sort(matches.begin(), matches.end());
  LineBuffer out;
  out.line("");
  out.line(c(bCYN, BOLD, "  Files matching '" + shown_pattern + "'"));
  out.line(c(bBLK, "  " + repeat("─", 50)));
  for (std::size_t i = 0; i < matches.size() && i < kFindShown; ++i) {
    const std::string& rel = matches[i];
    std::string full = path_join(root, rel);
    auto st = stat_path(full);
    if (!st) throw OsError(errno, full);
    std::size_t at = to_lower_ascii(rel).find(pattern);
    out.line("  📄  " + visible_name(rel.substr(0, at)) +
             c(bYLW, BOLD, visible_name(rel.substr(at, pattern.size()))) +
             visible_name(rel.substr(at + pattern.size())) + "  " +
             c(bBLK, _hsize(static_cast<double>(st->size))));
  }
  if (matches.size() > kFindShown) {
    out.line(c(bBLK, "  ... and " + std::to_string(matches.size() - kFindShown) + " more"));
  }
  out.line("");
}

}  // namespace velkor
