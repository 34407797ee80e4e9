#include "agent/checks.h"

#include <exception>
#include <optional>

#include "agent/agent.h"
#include "platform/interrupt.h"
#include "platform/line_editor.h"
#include "platform/terminal.h"
#include "platform/text.h"
#include "term/safe_text.h"
#include "term/style.h"

namespace velkor {
namespace {

std::string confirm_path(const Json& args) {
  for (const char* key : {"path", "src", "command"}) {
    if (args.is_object() && args.contains(key) && args[key].is_string() &&
        !args[key].get<std::string>().empty())
      return args[key].get<std::string>();
  }
  return "?";
}

CheckVerdict run_check(const NamedCheck& check, const PendingCall& pending) {
  try {
    return check.check(pending);
  } catch (const Interrupted&) {
    throw;
  } catch (const std::exception& e) {
    return CheckVerdict::deny(e.what(), check.name);
  } catch (...) {
    return CheckVerdict::deny("the check failed", check.name);
  }
}

}  // namespace

AskAnswer TerminalAsker::ask(const std::string& question) {
  if (!is_terminal(0)) return {AskAnswer::Kind::no_terminal, ""};
  const int other = preferred_fd_ == 1 ? 2 : 1;
  const int fd = is_terminal(preferred_fd_) ? preferred_fd_ : is_terminal(other) ? other : -1;
  if (fd < 0) return {AskAnswer::Kind::no_terminal, ""};
  out_flush();
  LineResult answer = read_line(question, fd);
  switch (answer.kind) {
    case LineResult::Kind::line:
      return {AskAnswer::Kind::line, answer.text};
    case LineResult::Kind::eof:
      return {AskAnswer::Kind::eof, ""};
    case LineResult::Kind::interrupted:
      p();
      // SIGTERM or SIGHUP, taken as Ctrl+C while a script's task runs, ends the task; only the
      // user's own Ctrl+C answers the question.
      if (deferred_terminate_signal()) throw Interrupted();
      return {AskAnswer::Kind::interrupted, ""};
  }
  return {AskAnswer::Kind::eof, ""};
}

CallDecision decide_call(const std::vector<NamedCheck>& checks, const PendingCall& pending,
                         Asker& asker) {
  std::optional<CheckVerdict> first_ask;
  for (const NamedCheck& check : checks) {
    CheckVerdict verdict = run_check(check, pending);
    if (verdict.kind == CheckVerdict::Kind::deny)
      return {false, verdict.reason, verdict.by, verdict.label, verdict.detail, "", false};
    if (verdict.kind == CheckVerdict::Kind::ask && !first_ask) first_ask = std::move(verdict);
  }
  if (!first_ask) return {};
  AskAnswer answer = asker.ask(first_ask->question);
  const std::string typed = to_lower_ascii(strip(answer.text));
  const bool line = answer.kind == AskAnswer::Kind::line;
  if (line && (typed == "y" || typed == "yes")) return {};
  const bool always = line && (typed == "a" || typed == "always");
  const bool never = line && (typed == "d" || typed == "never");
  CallDecision decision;
  if (!always) {
    decision.allowed = false;
    decision.reason = first_ask->reason;
    decision.by = "user";
  }
  if ((always || never) && first_ask->remember) {
    try {
      decision.note = first_ask->remember(always);
    } catch (const Interrupted&) {
      throw;
    } catch (const std::exception& e) {
      decision.note = "  ⚠  No rule written: " + visible_controls(e.what());
      decision.note_failed = true;
    }
  }
  return decision;
}

std::string confirm_hint() {
  return c(bBLK, "  Confirm? [") + c(bGRN, "y") + c(bBLK, "/") + c(bRED, "N") + c(bBLK, "/") +
         c(bGRN, "a") + c(bBLK, "/") + c(bRED, "d") + c(bBLK, "] ");
}

std::string destructive_question(const std::string& name, const Json& args) {
  return c(bYLW, BOLD, "\n  ⚠  Destructive: ") + c(bRED, BOLD, name) +
         c(bBLK, "  " + visible_controls(confirm_path(args)) + "\n") + confirm_hint();
}

}  // namespace velkor
