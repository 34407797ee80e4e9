#include "commands/mcp_cmd.h"

#include <gtest/gtest.h>

#include "platform/text.h"
#include "term/style.h"

namespace velkor {
namespace {

TEST(McpCommand, TheReportShowsStateEraToolsAndWhatWentWrong) {
  McpServerStatus ready;
  ready.name = "everything";
  ready.state = McpServerStatus::State::ready;
  ready.info = {{false, "2025-11-25"}, "mcp-servers/everything", "2.0.0", ""};
  ready.row_names = {"mcp__everything__echo", "mcp__everything__get-sum"};
  McpServerStatus failed;
  failed.name = "broken\x1b[2J";
  failed.state = McpServerStatus::State::failed;
  failed.error = "no answer to initialize within 30 s";
  failed.stderr_tail = {"Error: cannot find module"};
  McpServerStatus waiting;
  waiting.name = "proj";
  waiting.state = McpServerStatus::State::unapproved;
  std::vector<std::string> lines = mcp_report_lines({ready, failed, waiting});
  const std::string text = strip_ansi(join(lines, "\n"));
  EXPECT_NE(text.find("  MCP servers\n"), std::string::npos);
  EXPECT_NE(text.find("everything         ready          legacy 2025-11-25    2 tools"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("· mcp__everything__get-sum"), std::string::npos);
  EXPECT_NE(text.find("broken^[[2J"), std::string::npos) << text;  // no raw escape from a name
  EXPECT_NE(text.find("no answer to initialize within 30 s"), std::string::npos);
  EXPECT_NE(text.find("│ Error: cannot find module"), std::string::npos);
  EXPECT_NE(text.find("not approved"), std::string::npos);
  EXPECT_NE(text.find("/mcp enable proj asks to approve it"), std::string::npos);
  EXPECT_EQ(lines.back(), "");
}

}  // namespace
}  // namespace velkor
