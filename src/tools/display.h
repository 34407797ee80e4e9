// Tool activity display: the call line printed when a tool starts and the result block printed
// when it has run (mark, run time, the first preview lines with diff colouring, a count of the
// hidden lines), and the call-line texts of the built-in tools. Everything here is pure; the
// terminal display of the turn loop prints it.
#pragma once

#include <string>
#include <vector>

#include "platform/json_fwd.h"
#include "tools/tool_result.h"
#include "tools/tool_set.h"

namespace velkor {

// The display of a call of `name`: its row's, or for a tool the set does not hold "🔧", bBLK and
// the name itself.
ToolDisplay display_of(const ToolRow* row, const std::string& name);

// The call's most telling argument, styled, by the display's `primary` (the first argument's
// value, cut to 70 characters, when it has none). Arguments that are not an object count as empty.
std::string call_primary(const ToolDisplay& display, const Json& args);

// The call line for a terminal `cols` wide: two blanks, icon and padded label, and the primary
// text cut to its first cols - 22 characters of styled text (escape sequences count). A cut never
// splits an escape sequence, and a cut line ends with a reset so no colour runs on.
std::string tool_call_line(const ToolDisplay& display, const Json& args, int cols);

// The result block's lines, the closing empty line included. `collapse_lines` preview lines are
// shown (at least the first line always); the rest are counted.
std::vector<std::string> tool_result_lines(const TR& result, double elapsed, long collapse_lines);

// Call-line texts of the built-in tools, by the arguments they show. Outside text in them is made
// visible (control characters as stand-ins) before it is styled.
namespace call_shows {
std::string command(const Json& args);       // the first word bold, the rest plain
std::string path(const Json& args);          // "path": the folder dim, the name bold
std::string glob_pattern(const Json& args);  // "pattern"
std::string file_list(const Json& args);     // the first three "files" paths and a count
std::string src_dest(const Json& args);      // "src → dest"
std::string search(const Json& args);        // "pattern  in path"
std::string code(const Json& args);          // the first 70 characters on one line
std::string url(const Json& args);
std::string find(const Json& args);  // "name_pattern in root"
std::string diff(const Json& args);  // "path_a ↔ path_b"
}  // namespace call_shows

}  // namespace velkor
