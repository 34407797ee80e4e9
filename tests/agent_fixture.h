// The fixture of the turn and command tests: a scripted agent working in a project folder of its
// own, HOME in another temporary folder, a fixed width, and the output captured; `run` runs a
// slash command and returns what it printed.
#pragma once

#include <gtest/gtest.h>

#include "command_output.h"
#include "scripted_client.h"
#include "term/style.h"
#include "test_support.h"

namespace velkor::test {

class AgentTest : public ::testing::Test {
 protected:
  TempDir home, project;
  ScopedEnv home_env{"HOME", home.path()};
  ScopedEnv cols_env{"COLUMNS", "100"};
  ScriptedAgent fake{project.path()};
  Agent& agent = fake.agent;
  ScriptedClient& model = *fake.client;
  CaptureOutput out;

  std::string run(CommandHandler handler, const std::string& rest = "") {
    return run_command(out, handler, agent, rest);
  }
};

}  // namespace velkor::test
