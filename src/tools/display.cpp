/*
 * Turns a tool call and its result into styled terminal lines. For a call, the tool's name picks
 * its icon, colour and label and the rule for which argument to show; the styled argument is then
 * cut to the room the terminal width leaves. For a result, the preview is split into lines, and
 * each shown one is shortened and coloured by its diff prefix, with the mark and run time on the
 * first. Arguments and preview lines pass through visible_controls before colour is added, because
 * afterwards their own escape sequences could not be told from the styling.
 */
#include "tools/display.h"

#include <algorithm>
#include <cstdio>

#include "platform/paths.h"
#include "platform/text.h"
#include "term/highlight.h"
#include "term/safe_text.h"
#include "term/style.h"

namespace velkor {

// A tool without a branch of its own in _tool_primary, such as list_files, still gets its icon and
// label here and shows its first argument.
const std::map<std::string, ToolMeta> TOOL_META = {
    {"run_command", {"⚡", bYLW, "Bash"}},       {"read_file", {"📄", bCYN, "Read"}},
    {"write_file", {"✏ ", bGRN, "Write"}},      {"patch_file", {"✂ ", bCYN, "Edit"}},
    {"multi_patch", {"✂ ", bCYN, "MultiEdit"}}, {"list_files", {"📂", bBLU, "LS"}},
    {"search_files", {"🔍", bMAG, "Grep"}},      {"delete_path", {"🗑 ", bRED, "Delete"}},
    {"make_directory", {"📁", bBLU, "Mkdir"}},   {"copy_path", {"📋", bBLU, "Copy"}},
    {"move_path", {"✂ ", bYLW, "Move"}},        {"file_info", {"ℹ ", bBLK, "Stat"}},
    {"http_request", {"🌐", bCYN, "HTTP"}},      {"read_url", {"🌍", bCYN, "Fetch"}},
    {"hash_file", {"🔑", bMAG, "Hash"}},         {"run_python", {"🐍", bGRN, "Python"}},
    {"find_files", {"🔭", bMAG, "Find"}},        {"diff_files", {"≠ ", bBLU, "Diff"}},
    {"glob_read", {"📚", bCYN, "GlobRead"}},     {"write_many", {"📝", bGRN, "WriteMany"}},
    {"insert_lines", {"➕", bGRN, "Insert"}},
};

ToolMeta tool_meta(const std::string& name) {
  auto it = TOOL_META.find(name);
  return it != TOOL_META.end() ? it->second : ToolMeta{"🔧", bBLK, name};
}

namespace {

const std::string kIndent(11, ' ');

// An argument as the call line shows it: a carriage return or an escape sequence in it must not
// move the cursor over the line or act on the terminal.
std::string text_form(const Json& v) {
  // A string is taken as it is; dump() would put quotes around it and escape its contents.
  if (v.is_string()) return visible_controls(v.get<std::string>());
  // Without the replace handler, dump() throws on a string that is not valid UTF-8. The indent of
  // -1 keeps arrays and objects on one line.
  return visible_controls(v.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The fallback stands in only for a missing key: a key that is present with the value null shows
// as "null".
std::string arg(const Json& args, const char* key, const std::string& fallback = "") {
  auto it = args.find(key);
  return it == args.end() ? fallback : text_form(*it);
}

// The path split as a reader names it: the directory part shown dim, the final component bold.
std::string styled_path(const std::string& path) {
  // The components carry no leading slash, so it is noted here and put back when the directory
  // part is built.
  bool absolute = starts_with(path, "/");
  std::vector<std::string> parts;
  for (std::string_view part : path_components(path)) parts.emplace_back(part);
  if (parts.empty()) return c(bWHT, BOLD, path);
  std::string name = parts.back();
  parts.pop_back();
  // For "a//b/./c.txt/" the components are a, b and c.txt, so dir becomes "a/b"; for "/etc"
  // nothing is left to join and dir is "/".
  std::string dir = (absolute ? "/" : "") + join(parts, "/");
  if (dir.empty()) return c(bWHT, BOLD, path);  // the directory part is "."
  // A top-level name keeps a single slash in front of it.
  return c(bBLK, dir == "/" ? dir : dir + "/") + c(bWHT, BOLD, name);
}

std::string first_chars(const std::string& s, std::size_t n) { return cp_prefix(s, n); }

// The first `limit` characters of styled text, escape sequences counted. The cut never falls
// inside a sequence (it moves to the sequence's start), and a shortened text that carries
// styling ends with a reset so that its colour does not run into the next line.
std::string cut_styled(std::string_view s, std::size_t limit) {
  // `count` runs in characters and `i` in bytes; the limit applies to the first, the cut to the
  // second.
  std::size_t count = 0, i = 0;
  bool styled = false;
  while (i < s.size()) {
    if (std::size_t e = ansi_escape_len(s, i)) {
      // A sequence goes in whole or not at all. With limit 15, "src/app/" after a five-character
      // colour code brings the count to 13; the four-character reset would make 17, so the loop
      // stops before it.
      if (count + e > limit) break;
      count += e;
      i += e;
      styled = true;
      continue;
    }
    if (count + 1 > limit) break;
    std::size_t n = cp_byte_offset(s.substr(i), 1);
    count += 1;
    i += n;
  }
  // Text that fits comes back unchanged, without a second reset.
  if (i >= s.size()) return std::string(s);
  std::string out(s.substr(0, i));
  // This reset comes on top of `limit`, so the returned string can be longer than the limit,
  // though it shows no more characters.
  if (styled) out += R;
  return out;
}

std::string preview_line(const std::string& line) {
  // The line is cut to 120 characters before control characters are spelled out, so a line that
  // holds some can come out longer than 120.
  std::string cut = visible_controls(first_chars(line, 120));
  const std::string* col = &bBLK;
  // The three-sign headers must be tested before the single signs, which they also start with.
  // "++" is no header and falls through to green.
  if (starts_with(cut, "+++") || starts_with(cut, "---"))
    col = &bBLK;
  else if (starts_with(cut, "+"))
    col = &bGRN;
  else if (starts_with(cut, "-"))
    col = &bRED;
  else if (starts_with(cut, "@@"))
    col = &bCYN;
  return c(*col, cut);
}

}  // namespace

std::string _tool_primary(const std::string& name, const Json& raw_args) {
  static const Json kEmpty = Json::object();
  // A reference to the static empty object lets the rest of the method look up keys without asking
  // again whether it has an object.
  const Json& args = raw_args.is_object() ? raw_args : kEmpty;

  if (name == "run_command") {
    std::string cmd = arg(args, "command");
    auto [word, rest] = split_command_word(cmd);
    // A command of blanks only is returned as it stands, without colour.
    if (word.empty()) return cmd;
    if (rest.empty()) return c(bGRN, BOLD, word);
    return c(bGRN, BOLD, word) + " " + c(bWHT, rest);
  }
  static const char* path_tools[] = {"read_file",   "write_file",     "patch_file",
                                     "multi_patch", "file_info",      "hash_file",
                                     "delete_path", "make_directory", "insert_lines"};
  for (const char* t : path_tools)
    if (name == t) return styled_path(arg(args, "path"));
  if (name == "glob_read") return c(bYLW, arg(args, "pattern"));
  if (name == "write_many") {
    auto it = args.find("files");
    std::vector<std::string> shown;
    std::size_t total = 0;
    if (it != args.end() && it->is_array()) {
      total = it->size();
      for (std::size_t k = 0; k < std::min<std::size_t>(3, total); ++k) {
        const Json& entry = (*it)[k];
        // An element that is not an object, or has no path, keeps its place in the list as "?"; a
        // path of another type shows its text form, so 7 gives "7".
        bool has = entry.is_object() && entry.contains("path");
        shown.push_back(has ? text_form(entry["path"]) : "?");
      }
    }
    std::string out = c(bGRN, join(shown, ", "));
    if (total > 3) out += c(bBLK, " +" + std::to_string(total - 3) + " more");
    return out;
  }
  if (name == "copy_path" || name == "move_path")
    return c(bYLW, arg(args, "src")) + c(bBLK, " → ") + c(bWHT, arg(args, "dest"));
  if (name == "search_files")
    return c(bYLW, BOLD, arg(args, "pattern")) + c(bBLK, "  in ") + c(bWHT, arg(args, "path", "."));
  // Line feeds are still in the text after arg(), so they become blanks here to keep the code on
  // one line.
  if (name == "run_python")
    return c(bBLK, first_chars(replace_all(arg(args, "code"), "\n", " "), 70));
  if (name == "http_request" || name == "read_url") return c(bBLU, arg(args, "url"));
  if (name == "find_files")
    return c(bYLW, arg(args, "name_pattern", "*")) + c(bBLK, " in ") +
           c(bWHT, arg(args, "root", "."));
  if (name == "diff_files")
    return c(bYLW, arg(args, "path_a")) + c(bBLK, " ↔ ") + c(bYLW, arg(args, "path_b"));
  // An empty object has no first entry, so begin() below must not be dereferenced for it.
  if (args.empty()) return "";
  return c(bBLK, first_chars(text_form(args.begin().value()), 70));
}

std::string tool_call_line(const std::string& name, const Json& args, int cols) {
  ToolMeta meta = tool_meta(name);
  std::string line = c(bBLK, "  ") + c(meta.col, BOLD, meta.icon + " " + pad_to(meta.label, 12));
  // At 30 columns 8 characters remain for the argument; at 22 or fewer it is left out. The test
  // also keeps a negative difference from becoming a huge limit in the cast.
  if (cols > 22) line += cut_styled(_tool_primary(name, args), static_cast<std::size_t>(cols - 22));
  return line;
}

std::vector<std::string> tool_result_lines(const TR& result, double elapsed, long collapse_lines) {
  std::vector<std::string> lines = split_lines(result.preview);
  // The code below reads lines[0], so an empty preview has to return here, with neither mark nor
  // time.
  if (lines.empty()) return {""};
  char secs[64];
  std::snprintf(secs, sizeof secs, "  %.2fs", elapsed);
  std::string mark = result.ok ? c(bGRN, "  ✓") : c(bRED, "  ✗");
  // However the setting is chosen, the first line is shown and the rest are counted honestly.
  std::size_t limit = static_cast<std::size_t>(std::max(1L, collapse_lines));
  std::vector<std::string> out;
  out.push_back(mark + c(bBLK, secs) + "  " + preview_line(lines[0]));
  for (std::size_t i = 1; i < std::min(limit, lines.size()); ++i)
    out.push_back(c(bBLK, kIndent) + preview_line(lines[i]));
  if (lines.size() > limit) {
    out.push_back(
        c(bBLK, kIndent + "··· " + std::to_string(lines.size() - limit) + " more lines  ") +
        c(DIM, bBLK, "(use /cat to view full output)"));
  }
  out.push_back("");
  return out;
}

void display_tool_call(const std::string& name, const Json& args) {
  p(tool_call_line(name, args, COLS()));
}

void display_tool_result(const std::string& /*name*/, const TR& result, double elapsed,
                         long collapse_lines) {
  for (const auto& line : tool_result_lines(result, elapsed, collapse_lines)) p(line);
}

}  // namespace velkor
