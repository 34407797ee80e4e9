// The checks that run before every tool call, and the questions they put to the user.
//
// Each check looks at a pending call and answers allow, deny (with the reason the model gets as
// the call's result) or ask (with the question to show). The agent runs its checks in order for
// every call of a tool it offers; the strictest answer wins: any deny denies the call without a
// question, otherwise the first ask is put to the user once and "y" or "yes" lets the call run.
// A check that raises counts as a deny with its message; only Interrupted passes through.
//
// Questions go through an Asker so that tests answer them in-process. The terminal asker never
// writes a question to standard output when that is not a terminal (standard error is used when it
// is one) and never waits when no terminal can answer: the call is then declined at once, as end
// of input declines it. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/json_fwd.h"
#include "provider/tool_call.h"
#include "tools/tool_set.h"

namespace velkor {

class Agent;

struct CheckVerdict {
  enum class Kind { allow, deny, ask };
  Kind kind = Kind::allow;
  std::string reason;    // deny: the model's result; ask: the result when the user says no
  std::string question;  // ask: the styled question, the cursor left after its last line
  std::string by;        // who decided, for the display and reports

  static CheckVerdict allow() { return {}; }
  static CheckVerdict deny(std::string reason, std::string by) {
    return {Kind::deny, std::move(reason), "", std::move(by)};
  }
  static CheckVerdict ask(std::string question, std::string declined, std::string by) {
    return {Kind::ask, std::move(declined), std::move(question), std::move(by)};
  }
};

// A call about to run: the model's call, the row that would run it, and the agent.
struct PendingCall {
  const ToolCall& call;
  const ToolRow& row;
  const Agent& agent;
};

using PreCallCheck = std::function<CheckVerdict(const PendingCall&)>;

struct NamedCheck {
  std::string name;  // for the reason of a check that fails
  PreCallCheck check;
};

// The answer to one question.
struct AskAnswer {
  enum class Kind {
    line,         // `text` was typed
    eof,          // end of input
    interrupted,  // Ctrl+C at the question
    no_terminal,  // nobody can answer: nothing was shown and nothing waited
  };
  Kind kind = Kind::line;
  std::string text;
};

class Asker {
 public:
  virtual ~Asker() = default;
  virtual AskAnswer ask(const std::string& question) = 0;
};

// Asks on the terminal: the question goes to `preferred_fd` (1 or 2) when it is a terminal, else
// to the other of the two when that is one; the answer is read from standard input, which must be
// a terminal. After Ctrl+C a line feed is printed so that what follows starts on its own line.
class TerminalAsker : public Asker {
 public:
  explicit TerminalAsker(int preferred_fd = 1) : preferred_fd_(preferred_fd) {}
  AskAnswer ask(const std::string& question) override;

 private:
  int preferred_fd_;
};

// What the checks and the user decided for one call.
struct CallDecision {
  bool allowed = true;
  std::string reason;  // denied: the model's result
  std::string by;      // denied: who decided ("user" when the user said no)
};

CallDecision decide_call(const std::vector<NamedCheck>& checks, const PendingCall& pending,
                         Asker& asker);

// The confirmation of destructive tools: asks before a call of a destructive row while the agent's
// confirmation is on.
CheckVerdict confirm_destructive(const PendingCall& pending);

// The question of that confirmation, e.g. "\n  ⚠  Destructive: move_path  src/old.txt\n  Confirm?
// [y/N] ", styled; the path shown is the "path" argument, else "src", else "?".
std::string destructive_question(const std::string& name, const Json& args);

}  // namespace velkor
