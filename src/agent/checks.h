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
// of input declines it. A question has four answers: "y" runs the call once, "a" runs it and
// writes a rule that lets such calls run from now on, "d" declines it and writes a rule that
// denies them; anything else declines it. Main thread only.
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
  // deny: what the display says after "✗ " and, dimmed, after that; an empty label stands for
  // "denied by <by>" with the reason.
  std::string label;
  std::string detail;
  // ask: for the answers "a" (always, true) and "d" (never, false), records the rule they stand
  // for and returns the line that says so; raises when it cannot. Empty: "a" and "d" count as
  // "y" and "n".
  std::function<std::string(bool always)> remember;

  static CheckVerdict allow() { return {}; }
  static CheckVerdict deny(std::string reason, std::string by) {
    CheckVerdict v;
    v.kind = Kind::deny;
    v.reason = std::move(reason);
    v.by = std::move(by);
    return v;
  }
  static CheckVerdict ask(std::string question, std::string declined, std::string by) {
    CheckVerdict v;
    v.kind = Kind::ask;
    v.reason = std::move(declined);
    v.question = std::move(question);
    v.by = std::move(by);
    return v;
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
// A SIGTERM or SIGHUP that a script's task takes as Ctrl+C raises Interrupted instead of
// answering: the task ends.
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
  std::string reason;         // denied: the model's result
  std::string by;             // denied: who decided ("user" when the user said no)
  std::string label, detail;  // denied: as in CheckVerdict
  // After an "always" or "never" answer: the line saying which rule was written, or, when
  // `note_failed`, why none was.
  std::string note;
  bool note_failed = false;
};

CallDecision decide_call(const std::vector<NamedCheck>& checks, const PendingCall& pending,
                         Asker& asker);

// The approval of calls (agent/approval.h): the rules and the defaults judge the call, the
// approval mode has its say, and a call that must ask asks — destructive calls (delete_path,
// move_path, the destructive shell commands) with the destructive confirmation.
CheckVerdict confirm_destructive(const PendingCall& pending);

// The question of the destructive confirmation, e.g. "\n  ⚠  Destructive: move_path
// src/old.txt\n  Confirm? [y/N/a/d] ", styled; what is shown is the "path" argument, else
// "src", else "command", else "?".
std::string destructive_question(const std::string& name, const Json& args);

// The answer hint of every question: "  Confirm? [y/N/a/d] ", styled.
std::string confirm_hint();

}  // namespace velkor
