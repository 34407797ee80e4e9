#include "tools/display.h"

#include <algorithm>
#include <cstdio>

#include "platform/json_text.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "term/highlight.h"
#include "term/safe_text.h"
#include "term/style.h"

namespace velkor {

namespace {

const std::string kIndent(11, ' ');

// An argument as it stands, in its text form.
std::string raw_text(const Json& v) {
  return v.is_string() ? v.get<std::string>()
                       : v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// An argument as the call line shows it: a line break, a carriage return or an escape sequence in
// it must not start a row of its own, move the cursor over the line or act on the terminal.
std::string text_form(const Json& v) { return visible_name(raw_text(v)); }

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

// The first `n` characters that show of styled text; escape sequences are kept whole and a cut
// text that carried styling ends with a reset.
std::string first_shown_chars(std::string_view s, std::size_t n) {
  std::size_t shown = 0, i = 0;
  bool styled = false;
  while (i < s.size()) {
    if (std::size_t e = ansi_escape_len(s, i)) {
      i += e;
      styled = true;
      continue;
    }
    if (shown == n) break;
    ++shown;
    i += cp_byte_offset(s.substr(i), 1);
  }
  if (i >= s.size()) return std::string(s);
  std::string out(s.substr(0, i));
  if (styled) out += R;
  return out;
}

// Outside text is made safe before it is coloured: a preview the tool styled keeps its colour
// sequences (and nothing else that acts on the terminal), any other is shown with stand-ins.
std::string preview_line(const std::string& line, bool styled) {
  std::string cut = styled ? visible_controls(first_shown_chars(line, 120), {true, true})
                           : visible_controls(first_chars(line, 120));
  const std::string plain = styled ? strip_ansi(cut) : cut;
  const std::string* col = &bBLK;
  if (starts_with(plain, "+++") || starts_with(plain, "---"))
    col = &bBLK;
  else if (starts_with(plain, "+"))
    col = &bGRN;
  else if (starts_with(plain, "-"))
    col = &bRED;
  else if (starts_with(plain, "@@"))
    col = &bCYN;
  return c(*col, cut);
}

}  // namespace

ToolDisplay display_of(const ToolRow* row, const std::string& name) {
  if (row) return row->display;
  return ToolDisplay{"🔧", bBLK, name, nullptr};
}

std::string call_primary(const ToolDisplay& display, const Json& raw_args) {
  static const Json kEmpty = Json::object();
  const Json& args = raw_args.is_object() ? raw_args : kEmpty;
  if (display.primary) return display.primary(args);
  if (args.empty()) return "";
  return c(bBLK, first_chars(text_form(args.begin().value()), 70));
}

std::string tool_call_line(const ToolDisplay& display, const Json& args, int cols) {
  std::string line =
      c(bBLK, "  ") + c(display.colour, BOLD, display.icon + " " + pad_to(display.label, 12));
  if (cols > 22)
    line += cut_styled(call_primary(display, args), static_cast<std::size_t>(cols - 22));
  return line;
}

namespace call_shows {

std::string command(const Json& args) {
  std::string cmd = arg(args, "command");
  auto [word, rest] = split_command_word(cmd);
  if (word.empty()) return cmd;
  if (rest.empty()) return c(bGRN, BOLD, word);
  return c(bGRN, BOLD, word) + " " + c(bWHT, rest);
}

std::string path(const Json& args) { return styled_path(arg(args, "path")); }

std::string glob_pattern(const Json& args) { return c(bYLW, arg(args, "pattern")); }

std::string file_list(const Json& args) {
  auto it = args.find("files");
  std::vector<std::string> shown;
  std::size_t total = 0;
  if (it != args.end() && it->is_array()) {
    total = it->size();
    for (std::size_t k = 0; k < std::min<std::size_t>(3, total); ++k) {
      const Json& entry = (*it)[k];
      bool has = entry.is_object() && entry.contains("path");
      shown.push_back(has ? text_form(entry["path"]) : "?");
    }
  }
  std::string out = c(bGRN, join(shown, ", "));
  if (total > 3) out += c(bBLK, " +" + std::to_string(total - 3) + " more");
  return out;
}

std::string src_dest(const Json& args) {
  return c(bYLW, arg(args, "src")) + c(bBLK, " → ") + c(bWHT, arg(args, "dest"));
}

std::string search(const Json& args) {
  return c(bYLW, BOLD, arg(args, "pattern")) + c(bBLK, "  in ") + c(bWHT, arg(args, "path", "."));
}

std::string code(const Json& args) {
  auto it = args.find("code");
  std::string code = it == args.end() ? "" : raw_text(*it);
  return c(bBLK, first_chars(visible_name(replace_all(code, "\n", " ")), 70));
}

std::string url(const Json& args) { return c(bBLU, arg(args, "url")); }

std::string find(const Json& args) {
  return c(bYLW, arg(args, "name_pattern", "*")) + c(bBLK, " in ") +
         c(bWHT, arg(args, "root", "."));
}

std::string diff(const Json& args) {
  return c(bYLW, arg(args, "path_a")) + c(bBLK, " ↔ ") + c(bYLW, arg(args, "path_b"));
}

}  // namespace call_shows

std::vector<std::string> tool_result_lines(const TR& result, double elapsed, long collapse_lines) {
  // However the setting is chosen, the first line is shown and the rest are counted honestly. The
  // lines are walked, not stored: a result can hold millions of them.
  std::size_t limit = static_cast<std::size_t>(std::max(1L, collapse_lines));
  std::vector<std::string_view> shown;
  std::size_t count = 0;
  std::string_view line;
  for (LineCursor cursor(result.preview); cursor.next(line); ++count)
    if (shown.size() < limit) shown.push_back(line);
  if (shown.empty()) return {""};
  if (result.preview_is_head) {
    count = 0;
    for (LineCursor cursor(result.data); cursor.next(line);) ++count;
  }
  char secs[64];
  std::snprintf(secs, sizeof secs, "  %.2fs", elapsed);
  std::string mark = result.ok ? c(bGRN, "  ✓") : c(bRED, "  ✗");
  std::vector<std::string> out;
  const bool styled = result.preview_styled;
  out.push_back(mark + c(bBLK, secs) + "  " + preview_line(std::string(shown[0]), styled));
  for (std::size_t i = 1; i < shown.size(); ++i)
    out.push_back(c(bBLK, kIndent) + preview_line(std::string(shown[i]), styled));
  if (count > limit) {
    out.push_back(c(bBLK, kIndent + "··· " + std::to_string(count - limit) + " more lines  ") +
                  c(DIM, bBLK, "(use /last to view full output)"));
  }
  out.push_back("");
  return out;
}

}  // namespace velkor
