// `velkor rules check [--] <command…>`: how the rules of the current directory judge a shell
// command, for scripts and for people writing rules. The words after "check" (and an optional
// "--") joined by blanks are the command line. Prints one JSON object on standard output:
// {"command", "decision" ("allow", "ask" or "deny"), "why" (null for allow), "rules" (each
// matching rule: "file", "line", "decision", "tool", "command", "path", "why" where it has them),
// "unapproved" (project files whose allow rules wait for approval)}, and ends with status 0 for
// allow, 1 for ask and 2 for deny. Rule files that do not read end it with their message on
// standard error and status 2, as a script should not run what could not be checked. Nothing is
// asked and nothing is approved.
#pragma once

namespace velkor {

// Whether the command line asks for this subcommand ("velkor rules check …").
bool is_rules_check(int argc, char** argv);
int run_rules_check(int argc, char** argv);

}  // namespace velkor
