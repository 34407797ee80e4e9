// What a simple shell command does, as far as approval goes: the words it really runs as, whether
// it is on the list of commands that delete or overwrite what no snapshot can take back, and
// whether it hands another command line to a shell (eval, sh -c), which must be judged too.
//
// Pure functions of the words; any thread.
#pragma once

#include <string>
#include <vector>

namespace velkor {

// The words a command runs as: programs that only start another one are taken off with their
// options ("sudo -u x rm a", "env A=1 nice -n 5 rm a", "xargs -0 rm" all run "rm"), the command
// name is reduced to its last path component ("/bin/rm" is "rm") and git's options before its
// subcommand are dropped ("git -C dir push" is "git push").
std::vector<std::string> effective_words(const std::vector<std::string>& words);

// Why the command, given by its effective words, deletes or overwrites beyond what a snapshot can
// take back ("rm cannot be undone", "git push --force cannot be undone"); empty when it does not.
// Covers rm, rmdir, unlink, shred, truncate, dd, mkfs*, git reset --hard, git clean,
// git checkout --, git restore, git push --force/-f, chmod -R, chown -R, find -delete and
// find -exec with such a command.
std::string destructive_reason(const std::vector<std::string>& effective);

// A command line that the command hands to a shell: the script of "sh -c SCRIPT", "bash -c",
// "eval WORDS", "env -S STRING", and of "find -exec" with those.
struct HiddenScript {
  std::string why;     // "sh -c runs another command line"
  std::string script;  // to be split and judged in its turn
};
std::vector<HiddenScript> hidden_scripts(const std::vector<std::string>& effective);

}  // namespace velkor
