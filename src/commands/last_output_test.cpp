#include <gtest/gtest.h>

#include "agent_fixture.h"
#include "commands/browsing.h"
#include "platform/text.h"
#include "term/style.h"

namespace velkor {
namespace {

class LastOutput : public test::AgentTest {};

TEST_F(LastOutput, ShowsTheWholeOutputOfTheLastToolCall) {
  cmd_last(agent, "");
  EXPECT_EQ(out.text(), c(bBLK, "  No tool has run yet.") + "\n");
  std::string long_output;
  for (int i = 1; i <= 30; ++i) long_output += "line " + std::to_string(i) + "\n";
  fake.tools->answers["read_file"] = long_output + "a \x1b]0;title\x07 b";
  fake.tools->answers["list_files"] = "the last one";
  model.push(test::ScriptedReply::tool("list_files", Json::object(), "c0"));
  model.push(test::ScriptedReply::tool("read_file", Json{{"path", "x"}}, "c1"));
  model.push(test::ScriptedReply::text("A reply that is long enough to pass without a nudge."));
  agent.chat("read it");
  out.clear();
  // Standard output is no terminal here: printed, not paged.
  cmd_last(agent, "");
  const std::string shown = out.text();
  EXPECT_NE(shown.find("  line 1\n  line 2\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("  line 30\n  a ^[]0;title^G b\n"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("the last one"), std::string::npos);
  EXPECT_EQ(shown.find("\x1b]"), std::string::npos);
}

}  // namespace
}  // namespace velkor
