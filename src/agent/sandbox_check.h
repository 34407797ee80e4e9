// The sandbox's say before a call of a built-in tool that runs a program (run_command,
// run_python), one of the agent's checks:
//   - a run_command call with "sandbox": false while the sandbox is on asks whether that one
//     command may run outside it, in every approval mode but `never`, which denies it;
//   - a call that the sandbox would confine while no backend works here shows the warning once
//     (why, and how to get one) and then needs approval like any call that does (the mode
//     decides whether it is asked, allowed or denied), or is denied when the sandbox is
//     required.
// Main thread only; the first call while the sandbox is on probes the backends.
#pragma once

#include "agent/checks.h"

namespace velkor {

CheckVerdict sandbox_check(const PendingCall& pending);

// The questions, e.g. "\n  ⚠  Outside the sandbox: run_command  git commit -m x\n  Confirm?
// [y/N] ", styled.
std::string outside_sandbox_question(const std::string& name, const std::string& shown);
std::string no_sandbox_question(const std::string& name, const std::string& shown);

}  // namespace velkor
