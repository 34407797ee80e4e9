#include "tools/survey_tools.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>

#include "platform/digest.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/fs_ops.h"
#include "platform/fs_walk.h"
#include "platform/glob.h"
#include "platform/interrupt.h"
#include "platform/iso_time.h"
#include "platform/line_diff.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "term/style.h"
#include "tools/tool_args.h"
#include "tools/workspace.h"

namespace velkor {
namespace {

constexpr std::size_t kFindLimit = 200;

TR failed(const std::exception& e) { return TR(false, e.what()); }

// The extension as list_files compares it: after the last ".", none when that "." begins the
// name or ends it.
std::string_view extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
  return name.substr(dot + 1);
}

struct Listed {
  std::string path;
  std::size_t name_at = 0;  // the entry's own name is path.substr(name_at)
  FileStatus st;            // kind "other" and size 0 when the entry could not be looked at
  std::string_view name() const { return std::string_view(path).substr(name_at); }
  bool is_file() const { return st.is_regular(); }
  bool is_dir() const { return st.is_dir(); }
};

// What list_files shows of an entry: the status of what it points to, or for a dangling link
// (or one that cannot be followed) the link itself.
Listed listed(std::string path, std::size_t name_len, const std::optional<FileStatus>& st) {
  Listed l;
  l.name_at = path.size() - name_len;
  l.path = std::move(path);
  if (st) l.st = *st;
  return l;
}

// Lines of a file counted as the text reader would see them: LF, CR LF and lone CR each end one,
// plus one. Read in pieces; bad UTF-8 cannot hide a CR or LF, so the bytes need no decoding.
std::size_t count_text_lines(const std::string& path) {
  std::size_t n = 1;
  bool cr_pending = false;
  read_file_pieces(path, {.regular_only = true}, [&](std::string_view piece) {
    for (char ch : piece) {
      if (ch == '\n') {
        if (!cr_pending) ++n;
        cr_pending = false;
      } else if (ch == '\r') {
        ++n;
        cr_pending = true;
      } else {
        cr_pending = false;
      }
    }
    return true;
  });
  return n;
}

// The first `chars` characters of a file's text, read without loading more of it than needed.
std::string text_prefix(const std::string& path, long long chars) {
  // A character takes at most four bytes (CR LF two for one); a few more keep a sequence cut at
  // the end of the read from reaching the characters kept.
  std::size_t want =
      static_cast<std::size_t>(chars > (kMaxTextFileBytes / 4) ? kMaxTextFileBytes : chars * 4 + 8);
  std::string bytes;
  read_file_pieces(path, {.regular_only = true}, [&](std::string_view piece) {
    bytes.append(piece.substr(0, want - bytes.size()));
    return bytes.size() < want;
  });
  return cp_prefix(bytes_to_text(bytes), static_cast<std::size_t>(chars));
}

std::string local_stamp(const timespec& ts) {
  std::tm tm{};
  time_t secs = ts.tv_sec;
  localtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// A time bound of find_files, read when the first file reaches its test; a text that is not a
// local ISO 8601 time ends the call as a crash.
class TimeBound {
 public:
  TimeBound(std::string name, std::optional<std::string> text)
      : name_(std::move(name)), text_(std::move(text)) {}
  bool active() const { return text_ && !text_->empty(); }
  const LocalTime& value() {
    if (!value_) {
      try {
        value_ = parse_iso_local(*text_);
      } catch (const IsoTimeError& e) {
        throw ToolCrash("ValueError", e.what(), "reading argument '" + name_ + "' as a time");
      }
    }
    return *value_;
  }

 private:
  std::string name_;
  std::optional<std::string> text_;
  std::optional<LocalTime> value_;
};

}  // namespace

TR impl_list_files(const Json& args, const std::string& workdir) {
  Args a(args);
  std::string path = _resolve(workdir, a.os_str_or("path", "."));
  bool recursive = a.flag("recursive");
  bool show_hidden = a.flag("show_hidden");
  std::string filter = a.str_or("ext_filter", "");
  filter.erase(0, filter.find_first_not_of('.') == std::string::npos
                      ? filter.size()
                      : filter.find_first_not_of('.'));
  std::vector<Listed> items;
  if (recursive) {
    walk_tree(path, [&](const WalkEntry& e) {
      if (!show_hidden && starts_with(e.name, ".")) return true;  // never shown, never looked at
      if (e.type == EntryType::directory) {
        // The walk already knows a directory for one, and its size is never shown.
        FileStatus dir;
        dir.type = EntryType::directory;
        items.push_back(listed(e.path, e.name.size(), dir));
        return true;
      }
      auto st = stat_entry(e, true);
      if (!st) st = stat_entry(e, false);
      items.push_back(listed(e.path, e.name.size(), st));
      return true;
    });
  } else {
    std::vector<DirEntry> entries;
    try {
      entries = list_directory(path);
    } catch (const OsError& e) {
      return failed(e);
    }
    for (auto& e : entries) {
      if (!show_hidden && starts_with(e.name, ".")) continue;
      std::string full = path_join(path, e.name);
      auto st = stat_path(full);
      if (!st) st = lstat_path(full);
      items.push_back(listed(std::move(full), e.name.size(), st));
    }
  }
  // Sorted through small keys rather than moving the entries; equal keys keep the walk's order.
  struct Key {
    bool file;
    std::string_view name;
    std::size_t at;
  };
  std::vector<Key> order;
  order.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    order.push_back({items[i].is_file(), items[i].name(), i});
  }
  std::sort(order.begin(), order.end(), [](const Key& x, const Key& y) {
    if (x.file != y.file) return !x.file;
    if (int c = x.name.compare(y.name)) return c < 0;
    return x.at < y.at;
  });
  std::string data;
  for (const Key& k : order) {
    const Listed& l = items[k.at];
    if (!filter.empty() && l.is_file() && extension(l.name()) != filter) continue;
    if (!data.empty()) data += '\n';
    std::string rel = rel_to_workdir(l.path, workdir);
    if (l.is_dir()) {
      data += "📁  " + rel + "/";
    } else {
      data += "📄  " + rel + "  (" + _hsize(static_cast<double>(l.st.size)) + ")";
    }
  }
  return TR(true, data.empty() ? "(empty)" : data);
}

TR impl_find_files(const Json& args, const std::string& workdir) {
  Args a(args);
  std::string root = _resolve(workdir, a.os_str_or("root", "."));
  Wildcard pattern(a.str_or("name_pattern", "*"));
  auto min_size = a.opt_int("min_size");
  auto max_size = a.opt_int("max_size");
  TimeBound newer("newer_than", a.opt_str("newer_than"));
  TimeBound older("older_than", a.opt_str("older_than"));
  std::vector<std::string> lines;
  walk_tree(root, [&](const WalkEntry& e) {
    // Once the result holds its 200 lines nothing later can change it (a time bound that does
    // not parse failed at the first file it was read for), so the rest of the walk looks at
    // nothing.
    if (lines.size() >= kFindLimit) return true;
    if (e.type != EntryType::regular && e.type != EntryType::symlink) return true;
    if (!pattern.match(e.name)) return true;
    auto st = stat_entry(e, true);
    if (!st || !st->is_regular()) return true;
    if (min_size && *min_size != 0 && st->size < *min_size) return true;
    if (max_size && *max_size != 0 && st->size > *max_size) return true;
    if (newer.active() || older.active()) {
      LocalTime t = local_time_of(st->mtime);
      if (newer.active() && t < newer.value()) return true;
      if (older.active() && older.value() < t) return true;
    }
    lines.push_back(rel_to_workdir(e.path, workdir) + "  (" +
                    _hsize(static_cast<double>(st->size)) + ")");
    return true;
  });
  return TR(true, lines.empty() ? "No files found." : join(lines, "\n"));
}

TR impl_glob_read(const Json& args, const std::string& workdir) {
  Args a(args);
  std::string pattern = a.os_str_or("pattern", "**/*");
  long long max_files = a.int_or("max_files", 20);
  long long max_bytes = a.int_or("max_bytes_each", 8000);
  if (pattern.empty()) throw ToolCrash("ValueError", "Unacceptable pattern: ''");
  if (pattern[0] == '/') {
    throw ToolCrash("ValueError", "Non-relative patterns are unsupported: '" + pattern + "'");
  }
  if (max_files < 0) return TR(false, "max_files must be 0 or more");
  if (max_bytes < 0) return TR(false, "max_bytes_each must be 0 or more");
  std::vector<std::string> matches = glob_expand(workdir, pattern);
  if (static_cast<long long>(matches.size()) > max_files) {
    matches.resize(static_cast<std::size_t>(max_files));
  }
  if (matches.empty()) return TR(true, "No files matched.");
  std::vector<std::string> sections;
  for (const auto& m : matches) {
    auto st = stat_path(m);
    if (!st || !st->is_regular()) continue;
    std::string rel = rel_to_workdir(m, workdir);
    try {
      std::string text = text_prefix(m, max_bytes);
      if (st->size > max_bytes) text += "... (truncated)";
      sections.push_back("=== " + rel + " ===\n" + text);
    } catch (const std::runtime_error& e) {
      sections.push_back("=== " + rel + " === ERROR: " + e.what());
    }
  }
  return TR(true, join(sections, "\n\n"), "Read " + std::to_string(sections.size()) + " files");
}

TR impl_file_info(const Json& args, const std::string& workdir) {
  Args a(args);
  std::string path = _resolve(workdir, a.os_str("path"));
  std::optional<FileStatus> st;
  std::size_t lines = 0;
  try {
    st = stat_path(path);
    if (!st) throw OsError(errno, path);
    if (st->is_regular()) lines = count_text_lines(path);
  } catch (const std::runtime_error& e) {
    return failed(e);
  }
  std::string data = "path:     " + path + "\nsize:     " + _hsize(static_cast<double>(st->size)) +
                     "\nlines:    " + std::to_string(lines) +
                     "\nmodified: " + local_stamp(st->mtime) +
                     "\nperms:    " + mode_string(st->mode);
  return TR(true, data);
}

TR impl_hash_file(const Json& args, const std::string& workdir) {
  Args a(args);
  std::string path = _resolve(workdir, a.os_str("path"));
  std::string algo = a.str_or("algo", "sha256");
  try {
    return TR(true, algo + ": " + hex_digest_file(algo, path));
  } catch (const std::runtime_error& e) {
    return failed(e);
  }
}

TR impl_diff_files(const Json& args, const std::string& workdir) {
  Args a(args);
  std::string path_a = _resolve(workdir, a.os_str("path_a"));
  std::string path_b = _resolve(workdir, a.os_str("path_b"));
  std::string text_a, text_b;
  try {
    text_a = read_text_file(path_a);
    text_b = read_text_file(path_b);
  } catch (const std::runtime_error& e) {
    return failed(e);
  }
  auto diff = unified_diff(split_lines_keep(text_a), split_lines_keep(text_b), path_a, path_b, 3);
  if (diff.empty()) return TR(true, "(identical)");
  std::string data;
  for (const auto& l : diff) data += l;
  return TR(true, data);
}

}  // namespace velkor
