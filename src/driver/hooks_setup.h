// Putting the configured hooks in force at start-up. The user's settings file and the project's
// are read (each error one warning; one broken file does not keep the other's hooks out); the
// project's hooks run only once approved: asked about once when `can_ask` (an interactive
// session), else passed over with one warning. When no hook is configured the agent gets none and
// nothing is added to its calls. Main thread only.
#pragma once

#include <string>

#include "hooks/hook_process.h"

namespace velkor {

class Agent;

// The hooks start in the agent's sandbox (tools/sandbox_policy.h); `start` stands in for that
// (tests).
void install_hooks(Agent& agent, bool can_ask, HookStarter start = {});

// SessionStart hooks when made, SessionEnd hooks when destroyed (nothing escapes either).
class HookSession {
 public:
  HookSession(Agent& agent, const std::string& source);
  ~HookSession();
  HookSession(const HookSession&) = delete;
  HookSession& operator=(const HookSession&) = delete;

 private:
  Agent& agent_;
};

}  // namespace velkor
