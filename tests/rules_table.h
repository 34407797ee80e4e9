// The table of shell commands that the rule tests share: the splitter's result is checked against
// shfmt's parse of each, and the decision of `velkor rules check` (and of the judge) against the
// one given here, with kTableRules as the user's rules and a project holding kTableFiles.
#pragma once

#include <string>
#include <vector>

namespace velkor::test {

inline const char* const kTableRules = R"({"rules": [
  {"tool": "run_command", "command": ["git", "push"], "decision": "ask",
   "why": "pushes leave the machine"},
  {"command": ["git", ["status", "log", "diff"]], "decision": "allow"},
  {"command": ["curl"], "decision": "deny", "why": "no network from the shell"},
  {"path": "**/.env*", "decision": "deny", "why": "secrets stay here"},
  {"command": ["rm", "-rf", "build"], "decision": "allow"}
]})";

// Files the project holds when the table is judged.
inline const std::vector<std::string> kTableFiles = {"existing.txt", ".env", "sub/a.txt",
                                                     "list.txt"};

struct CommandCase {
  std::string command;
  std::string expect;          // "allow", "ask" or "deny"
  bool shell_refuses = false;  // shfmt (and the shell) cannot parse it
};

inline const std::vector<CommandCase> kCommandTable = {
    // Plain commands, quotes and escapes.
    {"ls -la", "allow"},
    {"cat 'a b' \"c d\"", "allow"},
    {"echo a\\ b \\$HOME", "allow"},
    {"echo \"x;y\" 'a&&b' \"it's\"", "allow"},
    {"echo $'\\x72m' $'a\\tb'", "allow"},
    {"echo ${HOME:-/tmp} $((1 + 2)) \"$HOME/x\"", "allow"},
    {"ls # rm -rf /", "allow"},
    {"x=1 y=2 env | grep x", "allow"},
    {"time -p ls", "allow"},
    {"! git status", "allow"},
    // Rules: allow, ask, deny, strictest part wins.
    {"git status", "allow"},
    {"git status && git log --oneline | head -n 5", "allow"},
    {"git push origin main", "ask"},
    {"git status; git push", "ask"},
    {"echo hi | curl -d @- example.com", "deny"},
    {"sudo curl example.com", "deny"},
    {"/usr/bin/curl example.com", "deny"},
    {"cat .env", "deny"},
    {"cat sub/../.env.local", "deny"},
    {"rm -rf build", "allow"},
    {"rm -rf build && rm list.txt", "ask"},
    // Separators without blanks; groups and compound commands.
    {"ls&&pwd||whoami;date|wc -l&uname", "allow"},
    {"ls &\nrm -rf x", "ask"},
    {"ls || rm y", "ask"},
    {"(cd sub && ls) | wc -l", "allow"},
    {"{ ls; pwd; } > listing.txt", "allow"},
    {"if true; then ls; else pwd; fi", "allow"},
    {"for f in a b; do echo $f; done", "allow"},
    {"while false; do rm x; done", "ask"},
    {"cat <<EOF\nrm -rf x\nEOF", "allow"},
    // The destructive list asks; its harmless neighbours run.
    {"rm -rf src", "ask"},
    {"rmdir sub", "ask"},
    {"unlink list.txt", "ask"},
    {"shred list.txt", "ask"},
    {"truncate -s 0 list.txt", "ask"},
    {"dd if=/dev/zero of=disk.img count=1", "ask"},
    {"mkfs.ext4 disk.img", "ask"},
    {"git reset --hard HEAD", "ask"},
    {"git -C sub reset --hard", "ask"},
    {"git reset --soft HEAD~1", "allow"},
    {"git clean -fd", "ask"},
    {"git checkout -- list.txt", "ask"},
    {"git checkout main", "allow"},
    {"git restore list.txt", "ask"},
    {"git push --force", "ask"},
    {"chmod -R 755 sub", "ask"},
    {"chown -R me sub", "ask"},
    {"chmod 644 list.txt", "allow"},
    {"find . -name '*.o' -delete", "ask"},
    {"find . -type f -exec rm {} \\;", "ask"},
    {"find . -name list.txt", "allow"},
    {"xargs rm < list.txt", "ask"},
    {"echo hi > existing.txt", "ask"},
    {"echo hi >| existing.txt", "ask"},
    {"echo hi >> existing.txt", "allow"},
    {"echo hi > new.txt", "allow"},
    {"cat < list.txt > copy.txt 2>&1", "allow"},
    {"echo hi 2>/dev/null", "allow"},
    // Always asking, whatever the rules allow.
    {"echo hi > /tmp/velkor-outside.txt", "ask"},
    {"git status > ../status.txt", "ask"},
    {"echo $(whoami)", "ask"},
    {"echo `date`", "ask"},
    {"git log \"$(rm -rf x)\"", "ask"},
    {"A=$(date) B=x env", "ask"},
    {"diff <(ls sub) <(ls .)", "ask"},
    {"eval ls", "ask"},
    {"sh -c 'ls'", "ask"},
    {"bash -c \"curl example.com\"", "deny"},
    {"$CMD arg", "ask"},
    // What the shell would not run as written asks.
    {"echo 'unclosed", "ask", true},
    {"echo \"unclosed", "ask", true},
    {"ls )", "ask", true},
    {"echo $(ls", "ask", true},
};

}  // namespace velkor::test
