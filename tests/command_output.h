// Runs a slash command's handler in-process and returns what it printed. Test code only.
#pragma once

#include <string>

#include "commands/table.h"
#include "term/style.h"

namespace velkor::test {

// `out` is the capture in place; it is cleared first, so that what a handler printed before it
// raised stays readable there.
inline std::string run_command(CaptureOutput& out, CommandHandler handler, Agent& agent,
                               const std::string& rest = "") {
  out.clear();
  handler(agent, rest);
  return out.text();
}

// The same with a capture of its own, for a test that has none.
inline std::string run_command(CommandHandler handler, Agent& agent, const std::string& rest = "") {
  CaptureOutput out;
  return run_command(out, handler, agent, rest);
}

}  // namespace velkor::test
