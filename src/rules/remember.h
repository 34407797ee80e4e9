// The "always" and "never" answers to an approval question: the rules they stand for, written
// into .velkor/rules.local.json so that the next call of the same kind is decided without asking.
//
// For a shell command the rules name its first two words in each part ("git status && ls -la"
// gives run_command [git, status] and run_command [ls, -la]); for a tool that takes a path, the
// tool and the folder of the path ("src/*"); for any other tool, the tool. Main thread.
#pragma once

#include <string>
#include <vector>

#include "platform/json_text.h"
#include "platform/trust_store.h"
#include "rules/judge.h"
#include "rules/rule_book.h"

namespace velkor {

// The rule objects an answer writes, in file form ({"tool", "command", "path", "decision"}); empty
// when the call gives nothing a rule can name (a path outside the working directory).
std::vector<Json> answer_rules(const CallFacts& call, Decision decision, const std::string& base);

struct WrittenRule {
  RuleSource source;
  std::string described;  // Rule::describe()
};

// Adds `rules` to the book's local file and writes it (creating .velkor/ when needed), keeping
// the rules already there, and puts the file as written into the book. The file's approval
// follows along when its allow rules were in force before, so the new allow rules apply at once.
// Returns where each rule stands (one already in the file is not written twice). Raises
// RulesError when the file, as it is now or with the new rules, does not read (a broken file, or
// an inline test the new rules fail), OsError when it cannot be written; nothing is written then.
std::vector<WrittenRule> add_local_rules(RuleBook& book, const std::vector<Json>& rules,
                                         const TrustStore& trust);

}  // namespace velkor
