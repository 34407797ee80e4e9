#include "platform/json_lines.h"

#include <vector>

#include "platform/json_escape.h"

namespace velkor {
namespace {

struct Frame {
  bool object = false;
  std::string pointer;  // of the container itself
  std::size_t index = 0;
  std::string key;
};

// Reads the string whose opening quote is at `i`; returns the index after its closing quote (or
// the end), its decoded text in `out`, and counts the line feeds passed (none in valid JSON).
std::size_t read_string(std::string_view s, std::size_t i, std::string& out, int& line) {
  out.clear();
  while (i + 1 < s.size()) {
    const char c = s[++i];
    if (c == '"') return i + 1;
    if (c == '\n') ++line;
    if (c != '\\') {
      out += c;
      continue;
    }
    i = append_json_escape(s, i, out) - 1;
  }
  return s.size();
}

}  // namespace

std::string json_pointer_key(std::string_view key) {
  std::string out = "/";
  for (char c : key) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

std::string json_pointer_index(std::size_t index) { return "/" + std::to_string(index); }

int JsonLines::line_of(std::string pointer) const {
  while (true) {
    auto it = lines.find(pointer);
    if (it != lines.end()) return it->second;
    if (pointer.empty()) return 1;
    pointer.erase(pointer.rfind('/'));
  }
}

JsonLines scan_json_lines(std::string_view s, int depth_limit) {
  JsonLines out;
  std::vector<Frame> stack;
  int line = 1;
  bool value_expected = true;  // at the start, after "[", "," in a list and ":"
  std::string text;
  auto here = [&]() -> std::string {
    if (stack.empty()) return "";
    const Frame& f = stack.back();
    return f.pointer + (f.object ? json_pointer_key(f.key) : json_pointer_index(f.index));
  };
  auto value_starts = [&] {
    if (!value_expected) return;
    value_expected = false;
    if (static_cast<int>(stack.size()) <= depth_limit) out.lines.emplace(here(), line);
  };
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    switch (c) {
      case '\n':
        ++line;
        ++i;
        break;
      case '"': {
        const bool is_key = !stack.empty() && stack.back().object && !value_expected;
        if (!is_key) value_starts();
        i = read_string(s, i, text, line);
        if (is_key) stack.back().key = text;
        break;
      }
      case '{':
      case '[': {
        value_starts();
        std::string pointer = here();
        stack.push_back({c == '{', std::move(pointer), 0, ""});
        if (static_cast<int>(stack.size()) > out.max_depth) {
          out.max_depth = static_cast<int>(stack.size());
          out.deepest_line = line;
        }
        if (out.max_depth > depth_limit) return out;
        value_expected = c == '[';
        ++i;
        break;
      }
      case '}':
      case ']':
        if (!stack.empty()) stack.pop_back();
        value_expected = false;
        ++i;
        break;
      case ':':
        value_expected = true;
        ++i;
        break;
      case ',':
        if (!stack.empty() && !stack.back().object) {
          ++stack.back().index;
          value_expected = true;
        } else {
          value_expected = false;
        }
        ++i;
        break;
      case ' ':
      case '\t':
      case '\r':
        ++i;
        break;
      default:
        value_starts();
        while (i < s.size() &&
               std::string_view(" \t\r\n,:]}[{\"").find(s[i]) == std::string_view::npos)
          ++i;
    }
  }
  return out;
}

}  // namespace velkor
