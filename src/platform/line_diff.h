// Line diffs in the unified format.
//
// `unified_diff` compares two lists of lines (each keeping its terminator) and returns the diff as
// a list of lines: "--- <from>" and "+++ <to>" (no dates), then hunks headed
// "@@ -<start>,<count> +<start>,<count> @@" (a count of 1 is left out with its comma; an empty
// range gives the line before it and 0), then the lines prefixed by " ", "-" or "+". Header and
// hunk lines end with LF; every other line ends as the line it shows, so the last line of a text
// without a final line feed runs into the next line when the list is joined. Changes closer than
// twice the context share a hunk. Nothing is returned when the lists are equal.
//
// The matching is Myers' shortest edit script; past a few thousand differences it falls back to
// anchoring on lines that occur once on each side, so large unrelated inputs stay fast (the diff
// is still correct, if not minimal). Pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velkor {

// Splits `text` into lines, each with its terminator: LF, CR LF, CR, VT, FF, FS, GS, RS, NEL, LS
// or PS. A terminator at the very end starts no further line; the empty text has no lines.
std::vector<std::string_view> split_lines_keep(std::string_view text);

std::vector<std::string> unified_diff(const std::vector<std::string_view>& a,
                                      const std::vector<std::string_view>& b,
                                      const std::string& from_label, const std::string& to_label,
                                      int context);

}  // namespace velkor
