// The input history: `_hist` in memory (oldest first, never cut) and ~/.velkor_history on disk
// (the 2000 newest entries, one per line, no line feed after the last).
#pragma once

#include <string>
#include <vector>

namespace velkor {

inline constexpr std::size_t HIST_FILE_MAX = 2000;

std::vector<std::string>& _hist();
std::string hist_file_path();
// Reads the file into `_hist`: lines with trailing white space removed, blank lines left out. A
// file that is there but cannot be read (or is no regular file, or is over 64 MB) is reported
// once and never written over by _save_hist.
void _load_hist();
// Writes the newest HIST_FILE_MAX entries, replacing the file (owner-only, 0600). A failure to
// write is ignored: losing the history file must never interrupt the user's work.
void _save_hist();
// Appends a non-blank line as typed and saves; a key typed after "/key <provider>" is left out
// (key_line_for_history).
void record_history(const std::string& line);

}  // namespace velkor
