// `velkor sessions [--json] [workdir]`: the recent conversations of a working directory (the
// current one by default), newest first, as `--resume` lists them (driver/conversation_list.h):
// text for people, or with --json one JSON object on one line for scripts. Nothing is asked and no
// file is changed; a damaged autosave is a row of its own. Ends with status 0, 1 when the
// directory is not one (or the JSON could not be written), 2 for a command line it rejects.
// "sessions" must be the first argument; a working directory of that name is "./sessions".
#pragma once

namespace velkor {

// Whether the command line asks for this subcommand.
bool is_sessions_command(int argc, char** argv);
int run_sessions_command(int argc, char** argv);

}  // namespace velkor
