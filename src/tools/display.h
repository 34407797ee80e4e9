// Tool activity display: the call line printed when a tool starts and the result block printed
// when it has run (mark, run time, the first preview lines with diff colouring, a count of the
// hidden lines). The text builders are pure; display_tool_call and display_tool_result print
// through p(). Main thread only.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/json_text.h"
#include "tools/tool_result.h"

namespace velkor {

struct ToolMeta {
  std::string icon;  // two columns wide: narrow glyphs carry a trailing blank
  std::string col;   // SGR colour code
  std::string label;
};

// Display row of every tool, by tool name.
extern const std::map<std::string, ToolMeta> TOOL_META;
// The row for `name`; a tool missing from the table gets "🔧", bBLK and its own name.
ToolMeta tool_meta(const std::string& name);

// The call's most telling argument, styled. Never fails: missing arguments take defaults, other
// value types show their text form, arguments that are not an object count as empty.
std::string _tool_primary(const std::string& name, const Json& args);

// The call line for a terminal `cols` wide: two blanks, icon and padded label, and the primary
// text cut to its first cols - 22 characters of styled text (escape sequences count). A cut never
// splits an escape sequence, and a cut line ends with a reset so no colour runs on.
std::string tool_call_line(const std::string& name, const Json& args, int cols);
// The result block's lines, the closing empty line included. `collapse_lines` preview lines are
// shown (at least the first line always); the rest are counted.
std::vector<std::string> tool_result_lines(const TR& result, double elapsed, long collapse_lines);

// Print the two forms above, with COLS().
void display_tool_call(const std::string& name, const Json& args);
void display_tool_result(const std::string& name, const TR& result, double elapsed,
                         long collapse_lines);

}  // namespace velkor
