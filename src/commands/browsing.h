// Workspace browsing commands: listings, trees, file views, searches, git, the environment and
// system facts. None of them changes a file or the conversation. Relative paths are taken from the
// agent's working directory. Names, file contents and program output are printed with their
// control characters made visible. Each command checks for Ctrl+C while it works and lets
// `Interrupted` pass; unexpected failures escape to the slash dispatcher. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "commands/table.h"

namespace velkor {

class Agent;

// browsing_files.cpp: the file system.
void cmd_ls(Agent& agent, const std::string& rest);    // "/ls", "/dir"
void cmd_tree(Agent& agent, const std::string& rest);  // six levels, hidden entries left out
void cmd_cat(Agent& agent, const std::string& rest);   // framed, numbered, highlighted
void cmd_grep(Agent& agent, const std::string& rest);  // search_files with one line of context
void cmd_find(Agent& agent, const std::string& rest);  // file names holding a text

// last_output.cpp: the whole output of the last tool call, through the pager (PAGER, else
// "less -R") when standard output is a terminal and there is one, else printed; its control
// characters shown as stand-ins either way.
void cmd_last(Agent& agent, const std::string& rest);

// browsing_system.cpp: git, the environment and the machine.
void cmd_diff(Agent& agent, const std::string& rest);
void cmd_git(Agent& agent, const std::string& rest);
void cmd_env(Agent& agent, const std::string& rest);
void cmd_which(Agent& agent, const std::string& rest);
void cmd_sysinfo(Agent& agent, const std::string& rest);

// The order of /ls and /tree: everything that is not a regular file first, then regular files,
// each group by lower-cased name (ties by the name as written).
struct ListedEntry {
  std::string name;
  bool is_dir = false;   // a directory, or a link to one
  bool is_file = false;  // a regular file, or a link to one
  long long size = 0;    // of what a link points to; of the link itself when it dangles
  long long mtime = 0;   // seconds since the epoch
};
void sort_listing(std::vector<ListedEntry>& entries);

// The suffix of a file name without its dot, as written ("" for "Makefile" and ".bashrc").
std::string name_suffix(const std::string& name);

// The "Disk /" value of /sysinfo: "<used> / <total> (<percent>%)", "0%" for a total of 0.
struct DiskUsage;
std::string disk_usage_text(const DiskUsage& d);

}  // namespace velkor
