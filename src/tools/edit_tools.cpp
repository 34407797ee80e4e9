#include "tools/edit_tools.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/fs_ops.h"
#include "platform/fs_walk.h"
#include "platform/json_text.h"
#include "platform/line_diff.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "term/style.h"
#include "tools/snapshots.h"
#include "tools/tool_args.h"
#include "tools/workspace.h"

namespace velkor {
namespace {

// Counted in characters, not bytes. It bounds only the preview of a read; the result's data stays
// whole.
constexpr std::size_t kPreviewChars = 3000;
constexpr std::size_t kPreviewDiffLines = 40;

// The failure of a file operation as the model sees it.
TR failed(const std::exception& e) { return TR(false, e.what()); }

std::size_t count_lf(std::string_view s) {
  return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n'));
}

// to_string supplies the minus sign itself, so only the plus is added; zero shows as "+0".
std::string signed_text(long long n) { return (n >= 0 ? "+" : "") + std::to_string(n); }

void make_parents(const std::string& path) {
  std::string parent = path_dirname(path);
  // A bare file name has no directory part, and then there is nothing to create.
  if (!parent.empty()) make_dirs(parent);
}

// "   7: <line>" for the lines `first` to `last` (1-based, inclusive) of `text`, joined by LF. A
// file can be large: the lines are walked twice as views, once to size the result exactly and
// once to fill it, so nothing but the result is allocated.
std::string numbered_lines(std::string_view text, long long first, long long last) {
  std::string out;
  for (bool fill : {false, true}) {
    std::size_t size = 0;
    LineCursor cursor(text);
    std::string_view line;
    // `last` may be the largest long long, for "to the end"; the cursor then ends the loop. A
    // range that starts past the end of the text gives an empty string.
    for (long long n = 1; n <= last && cursor.next(line); ++n) {
      if (n < first) continue;
      // The number is padded to four columns and simply grows beyond 9999; even the longest long
      // long with its colon and blank fits into 32 bytes.
      char label[32];
      int len = std::snprintf(label, sizeof label, "%4lld: ", n);
      if (fill) {
        if (n > first) out += '\n';
        out.append(label, static_cast<std::size_t>(len));
        out.append(line);
      } else {
        // This sum has to match what the filling pass appends, piece by piece, or the reserved
        // size is no longer exact.
        size += (n > first ? 1 : 0) + static_cast<std::size_t>(len) + line.size();
      }
    }
    if (!fill) out.reserve(size);
  }
  return out;
}

// Reads the file a tool edits; failures come back as the model's result.
bool read_for_edit(const std::string& path, std::string& text, TR& failure) {
  // `failure` is set only when the return value is false. Exceptions other than runtime_error pass
  // through to the caller.
  try {
    text = read_text_file(path);
    return true;
  } catch (const std::runtime_error& e) {
    failure = failed(e);
    return false;
  }
}

bool write_for_edit(const std::string& path, const std::string& text, TR& failure) {
  try {
    write_file_recorded(path, text);
    return true;
  } catch (const std::runtime_error& e) {
    failure = failed(e);
    return false;
  }
}

std::string write_preview(const std::string& data, const std::string& old_text,
                          const std::string& content, const std::string& name) {
  // The lines keep their line ends because the diff is later appended piece by piece with no
  // separator. Each change is shown with two lines of context.
  auto diff = unified_diff(split_lines_keep(old_text), split_lines_keep(content), "a/" + name,
                           "b/" + name, 2);
  // Identical old and new text gives no diff, and the headline stands alone without a count.
  if (diff.empty()) return data;
  std::size_t added = 0, removed = 0;
  for (const auto& l : diff) {
    if (l[0] == '+' && !starts_with(l, "+++")) ++added;
    if (l[0] == '-' && !starts_with(l, "---")) ++removed;
  }
  std::string preview =
      data + "  (+" + std::to_string(added) + " -" + std::to_string(removed) + " lines changed)\n";
  // Only the shown part is limited: a diff of 45 lines shows 40 and then "...", while the counts
  // above cover all 45.
  for (std::size_t i = 0; i < diff.size() && i < kPreviewDiffLines; ++i) preview += diff[i];
  if (diff.size() > kPreviewDiffLines) preview += "...";
  return preview;
}

}  // namespace

TR impl_read_file(const Json& args, const std::string& workdir) {
  Args a(args);
  std::string path = _resolve(workdir, a.os_str("path"));
  auto start = a.opt_int("start_line");
  auto end = a.opt_int("end_line");
  std::string text;
  try {
    text = read_text_file(path);
  } catch (const OsError& e) {
    // ENOTDIR means that a component before the last is not a directory, so for the model the file
    // does not exist either.
    if (e.err() == ENOENT || e.err() == ENOTDIR) return TR(false, "File not found: " + path);
    return failed(e);
  } catch (const std::runtime_error& e) {
    return failed(e);
  }
  bool use_start = start && *start != 0, use_end = end && *end != 0;
  std::string data;
  if (!use_start && !use_end) {
    data = std::move(text);
  } else {
    if ((use_start && *start < 0) || (use_end && *end < 0)) {
      return TR(false, "start_line and end_line are line numbers counted from 1");
    }
    data = numbered_lines(text, use_start ? *start : 1,
                          use_end ? *end : std::numeric_limits<long long>::max());
  }
  // The limit is in characters, but substr needs bytes; the offset returned falls between
  // characters, so none is split.
  std::size_t cut = cp_byte_offset(data, kPreviewChars);
  if (cut >= data.size()) return TR(true, data);
  // The preview is copied out of `data` before the next statement moves it away.
  std::string preview = data.substr(0, cut) + "\n...(truncated)";
  return TR(true, std::move(data), std::move(preview));
}

TR impl_write_file(const Json& args, const std::string& workdir) {
  Args a(args);
  std::string path = _resolve(workdir, a.os_str("path"));
  // Emptying the file because the content went missing would lose it and look like success.
  if (!a.has("content")) return TR(false, "Invalid arguments for write_file: missing 'content'");
  std::string content = a.str_or("content", "");
  bool append = a.flag("append");
  std::optional<std::string> old_text;
  std::optional<FileStatus> st;
  try {
    st = stat_path(path);
    if (append) {
      // Before the parents are made, so that the ones this write creates are recorded.
      if (!st || !st->is_dir()) snapshot_before_change(path);
      make_parents(path);
      // On the same file: a program holding it open (a log) goes on seeing what is added.
      append_file(path, content);
    } else {
      // A directory fails here with its message; a device or FIFO has no old text to compare.
      if (st && (st->is_regular() || st->is_dir())) old_text = read_text_file(path);
      write_file_recorded(path, content);
    }
    st = stat_path(path);
    if (!st) throw OsError(errno, path);
  } catch (const std::runtime_error& e) {
    return failed(e);
  }
  std::string data = std::string(append ? "Appended" : "Wrote") + " " + path + " — " +
                     std::to_string(line_count(content)) + " lines, " +
                     _hsize(static_cast<double>(st->size));
  if (!old_text) return TR(true, data);
  std::string preview = write_preview(data, *old_text, content, path_basename(path));
  return TR(true, data, preview);
}

TR impl_patch_file(const Json& args, const std::string& workdir) {
  Args a(args);
  std::string path = _resolve(workdir, a.os_str("path"));
  std::string old_str = a.str_or("old_str", "");
  std::string new_str = a.str_or("new_str", "");
  std::string text;
  TR failure;
  if (!read_for_edit(path, text, failure)) return failure;
  std::size_t count = 0, first = std::string::npos;
  // An empty old_str matches at every gap between characters, one more than there are characters:
  // "abc" gives 4 and is refused as not unique. Only an empty file gives 1, and new_str then
  // becomes its content. The search loop below cannot handle this case, since it would never move
  // on.
  if (old_str.empty()) {
    count = cp_len(text) + 1;
    first = 0;
  } else {
    // The search goes on behind each match, so overlapping ones are not counted: "aa" occurs twice
    // in "aaaa" and once in "aaa".
    for (std::size_t pos = text.find(old_str); pos != std::string::npos;
         pos = text.find(old_str, pos + old_str.size())) {
      if (count++ == 0) first = pos;
    }
  }
  if (count == 0) return TR(false, "old_str not found in file");
  if (count > 1)
    return TR(false, "old_str found " + std::to_string(count) + " times — must be unique");
  text.replace(first, old_str.size(), new_str);
  if (!write_for_edit(path, text, failure)) return failure;
  // The counts become signed before the subtraction, since an unsigned difference would wrap when
  // lines are removed. Three line feeds replaced by one give "-2".
  long long delta =
      static_cast<long long>(count_lf(new_str)) - static_cast<long long>(count_lf(old_str));
  return TR(true, "Patched " + path_basename(path) + "  (" + signed_text(delta) + " lines)");
}

// Patches apply in order, each to the text the ones before it produced, so a later old_str may
// match text that an earlier patch put in. If any of them fails, the method returns before the
// write and the file keeps its old content, including for patches that had matched.
TR impl_multi_patch(const Json& args, const std::string& workdir) {
  Args a(args);
  std::string path = _resolve(workdir, a.os_str("path"));
  const Json* patches = a.opt_array("patches");
  std::string text;
  TR failure;
  if (!read_for_edit(path, text, failure)) return failure;
  std::size_t n = patches ? patches->size() : 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Json& p = (*patches)[i];
    std::string label = "Patch #" + std::to_string(i + 1);
    if (!p.is_object())
      return TR(false, label + ": a patch must be an object, not " + json_kind(p));
    Args pa(p);
    std::string old_str = pa.str_or("old_str", "");
    std::string new_str = pa.str_or("new_str", "");
    // Unlike impl_patch_file this takes the first match and does not require it to be the only
    // one. An empty old_str matches at position 0, which puts new_str in front of the text.
    std::size_t pos = text.find(old_str);
    if (pos == std::string::npos) {
      return TR(false, label + ": old_str not found:\n" + cp_prefix(old_str, 80));
    }
    text.replace(pos, old_str.size(), new_str);
  }
  if (!write_for_edit(path, text, failure)) return failure;
  // A patch that fails returns earlier, so at this point the number applied equals the number
  // given.
  std::string count = std::to_string(n);
  return TR(true, "Applied " + count + "/" + count + " patches to " + path_basename(path));
}

TR impl_insert_lines(const Json& args, const std::string& workdir) {
  Args a(args);
  std::string path = _resolve(workdir, a.os_str("path"));
  long long after = a.int_or("after_line", 0);
  const Json* after_raw = a.get("after_line");
  // The message repeats the value from the arguments, not the position after clamping.
  std::string shown = after_raw ? after_raw->dump() : "0";
  std::string content = a.str_or("content", "");
  if (after < 0) return TR(false, "after_line must be 0 (before the first line) or a line number");
  std::string text;
  TR failure;
  if (!read_for_edit(path, text, failure)) return failure;
  // The lines keep their ends, so joining them again gives the original text byte for byte.
  auto lines = split_lines_keep(text);
  // The added line feed keeps the line that follows apart from the block. Empty content therefore
  // inserts one blank line.
  std::string block = ends_with(content, "\n") ? content : content + "\n";
  // A number past the end is clamped: 99 in a file of 3 lines inserts after the third.
  std::size_t pos =
      static_cast<std::size_t>(std::min<long long>(after, static_cast<long long>(lines.size())));
  std::string out;
  out.reserve(text.size() + block.size());
  for (std::size_t i = 0; i < pos; ++i) out += lines[i];
  out += block;
  for (std::size_t i = pos; i < lines.size(); ++i) out += lines[i];
  if (!write_for_edit(path, out, failure)) return failure;
  return TR(true, "Inserted " + std::to_string(count_lf(block)) + " lines after line " + shown +
                      " in " + path_basename(path));
}

TR impl_write_many(const Json& args, const std::string& workdir) {
  Args a(args);
  const Json* files = a.opt_array("files");
  std::vector<std::string> records;
  std::size_t n = files ? files->size() : 0;
  for (std::size_t i = 0; i < n; ++i) {
    Args fa((*files)[i], "each element of 'files'");
    std::string given = fa.os_str("path");
    std::string content = fa.str_or("content", "");
    try {
      std::string path = _resolve(workdir, given);
      write_file_recorded(path, content);
    } catch (const std::runtime_error& e) {
      return TR(false, "Failed writing " + given + ": " + e.what() +
                           "\nCompleted: " + join(records, ", "));
    }
    records.push_back("✓ " + given + " (" + std::to_string(line_count(content)) + " lines)");
  }
  return TR(true, "Wrote " + std::to_string(n) + " files:\n" + join(records, "\n"));
}

}  // namespace velkor
