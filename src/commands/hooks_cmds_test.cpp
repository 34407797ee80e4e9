#include "commands/hooks_cmds.h"

#include <gtest/gtest.h>

#include "agent_fixture.h"
#include "hook_fixtures.h"
#include "hooks/hooks.h"

namespace velkor {
namespace {

class HooksCommand : public test::AgentTest {};

TEST_F(HooksCommand, SaysWhereHooksGoWhenThereAreNone) {
  EXPECT_NE(strip_ansi(run(cmd_hooks)).find("No hooks configured"), std::string::npos);
}

TEST_F(HooksCommand, ListsEachHookWithItsFileAndLastResult) {
  HookCommand guard = test::hook_entry(HookEvent::pre_tool_use, "exit 2", "Read|Bash", true, 5);
  guard.source = home / ".velkor_settings.json";
  HookCommand fmt = test::hook_entry(HookEvent::post_tool_use, "fmt \x1b[2J");
  fmt.source = project / ".velkor/settings.json";
  agent.hooks = std::make_shared<Hooks>(std::vector<HookCommand>{guard, fmt});
  agent.hooks->notes.push_back("/x/.velkor/settings.json: line 2, column 1: syntax error");
  agent.hooks->fire(HookEvent::pre_tool_use, {"Read"}, Json::object(), project.path());

  const std::string shown = strip_ansi(run(cmd_hooks));
  for (const char* part :
       {"Hooks", "PreToolUse  Read|Bash", "exit 2", "from ~/.velkor_settings.json · timeout 5 s",
        "onFailure block", "last: denied: blocked by hook exit 2 (", "PostToolUse", "fmt ^[[2J",
        "not run yet", "⚠  /x/.velkor/settings.json: line 2"}) {
    EXPECT_NE(shown.find(part), std::string::npos) << part << "\n" << shown;
  }
  EXPECT_NE(shown.find("from " + project / ".velkor/settings.json"), std::string::npos);
  EXPECT_EQ(shown.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace velkor
