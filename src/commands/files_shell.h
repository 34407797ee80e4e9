// File and shell commands: the working directory, files put into the conversation, file
// operations, the user's editor, shell command lines, Python snippets, a watched command, the
// project's imports and a profiled script.
//
// Paths are resolved against the agent's working directory (platform/paths.h). Usage lines and the
// failures a command expects are printed; anything else (a missing editor, a watched command past
// its limit, a profile that cannot run) escapes to the main loop, which prints "  Error: ...".
// Ctrl+C kills a child that is still running (with its process group when its output is captured)
// and reaps it; the interrupt then passes out, except where a command handles it itself (the /rm
// question, /watch). Main thread only.
#pragma once

#include <string>
#include <vector>

#include "commands/table.h"

namespace velkor {

class Agent;

// files_shell.cpp
void cmd_cd(Agent& agent, const std::string& rest);
void cmd_pwd(Agent& agent, const std::string& rest);
void cmd_add(Agent& agent, const std::string& rest);
void cmd_touch(Agent& agent, const std::string& rest);
void cmd_rm(Agent& agent, const std::string& rest);
void cmd_cp(Agent& agent, const std::string& rest);
void cmd_mv(Agent& agent, const std::string& rest);
void cmd_edit(Agent& agent, const std::string& rest);
// Runs a shell command line in the agent's working directory with the terminal attached; also
// serves lines that start with "!".
void cmd_run(Agent& agent, const std::string& rest);

// python_cmds.cpp
void cmd_python(Agent& agent, const std::string& rest);
void cmd_watch(Agent& agent, const std::string& rest);
void cmd_deps(Agent& agent, const std::string& rest);
void cmd_profile(Agent& agent, const std::string& rest);

// The language tag of the fence /add writes for a file name ("main.py" gives "python", "Makefile"
// the empty tag).
std::string fence_tag(const std::string& file_name);

// The name a file is given to the model by: its path below `workdir`, or its bare name when it
// lies outside.
std::string name_for_model(const std::string& full, const std::string& workdir);
// A file as /add and an @path mention give it to the model: "File: `<name>`", an empty line, and
// `text` in a fence tagged by the file's extension.
std::string file_for_model(const std::string& full, const std::string& workdir,
                           const std::string& text);

// The import names a Python source contributes: the first name after "import" or "from" at the
// very start of a line (relative and indented imports give nothing).
std::vector<std::string> import_names(const std::string& text);

}  // namespace velkor
