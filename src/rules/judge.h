// Judging one tool call against the rules: which rules match, and the decision they and the
// defaults give before the approval mode has its say.
//
// Defaults, where no rule matches: every tool runs, except the destructive rows (delete_path,
// move_path), which ask, and the shell commands on the destructive list (rm, git reset --hard, …,
// and ">" onto an existing file), which ask the same way. A shell command line is split first and
// every part is judged on its own; the line runs unasked only when every part may. Command
// substitution, eval, sh -c, an unknown command name, output redirected outside the working
// directory, and a line the splitter cannot read whole always ask, whatever the rules allow.
// Rules that deny or ask see through wrappers (sudo, env, xargs, …) and look at the commands in
// substitutions and in sh -c scripts; rules that allow match the words as written.
//
// Path rules are tried against the paths a call names, both as written (made relative to the
// working directory, ".." applied) and with symbolic links resolved, so a link to a denied file
// is denied too; a path outside the working directory matches no path rule. For shell commands
// they are tried against every argument and every redirected file.
//
// Reads the file system (links, whether a redirected file exists) but changes nothing. Main thread
// or any thread, as long as the book is not changed meanwhile.
#pragma once

#include <string>
#include <vector>

#include "platform/json_fwd.h"
#include "rules/rule_book.h"
#include "tools/tool_set.h"

namespace velkor {

enum class ApprovalMode {
  ask,        // ask where the rules or the defaults say so
  automatic,  // "auto": asks only for the destructive defaults; deny rules still deny
  never,      // every question becomes a denial; nothing waits
  yolo,       // everything runs but what deny rules stop
};

std::string_view approval_mode_name(ApprovalMode mode);  // "ask", "auto", "never", "yolo"
std::optional<ApprovalMode> parse_approval_mode(std::string_view name);

struct CallFacts {
  std::string tool;
  ToolClass tool_class = ToolClass::outside;
  const Json* args = nullptr;  // the arguments object (anything else counts as empty)
  std::string workdir;         // absolute, links resolved
};

struct Judgement {
  Decision decision = Decision::allow;
  // The question comes from the destructive defaults (the auto mode keeps asking then).
  bool destructive = false;
  // The rule that decided a deny or an ask; null when a default or a construct did.
  const Rule* rule = nullptr;
  std::vector<const Rule*> matched;  // every rule that matched, in the book's order, once each
  std::string why;                   // why it asks or denies, for people; empty for allow
};

Judgement judge_call(const RuleBook& book, const CallFacts& call);

// The decision once the mode has had its say.
Decision decide_with_mode(const Judgement& j, ApprovalMode mode);

// The shell command of a run_command call; empty when there is none or it is not text.
std::string shell_command_of(const Json& args);

}  // namespace velkor
