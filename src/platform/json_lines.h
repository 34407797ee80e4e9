// Where the values of a JSON text begin, for messages that point at a line of a file the user
// writes ("<file>:<line>: unknown key"), and how deeply the text nests, so that a file nested
// too deeply is refused before it is parsed.
//
// A scan of the text's brackets, strings and separators that never fails: on malformed text the
// lines are those of what could be read (the parser reports the fault itself). Any thread.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace velkor {

struct JsonLines {
  // The line (from 1) on which each value starts, by its JSON pointer ("" for the whole text,
  // "/rules/0/tool"); only values at most `depth_limit` levels deep are listed.
  std::unordered_map<std::string, int> lines;
  // The deepest nesting of arrays and objects seen; the scan stops once it passes the limit.
  int max_depth = 0;
  int deepest_line = 1;  // where the nesting first passed the limit (or reached max_depth)

  // The line of `pointer`, else of the nearest value that holds it; 1 when nothing is known.
  int line_of(std::string pointer) const;
};

JsonLines scan_json_lines(std::string_view text, int depth_limit);

// A JSON pointer step for an object key ("~" and "/" escaped) or an array index.
std::string json_pointer_key(std::string_view key);
std::string json_pointer_index(std::size_t index);

}  // namespace velkor
