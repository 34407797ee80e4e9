#include "commands/help.h"

#include <gtest/gtest.h>

#include "agent/agent.h"
#include "platform/text.h"
#include "term/style.h"
#include "test_support.h"

namespace velkor {
namespace {

TEST(Help, EverySectionAndRowWithDescriptionsInColumn41) {
  test::TempDir dir;
  test::ScopedEnv home("HOME", dir.path());
  test::ScopedEnv cols("COLUMNS", "100");
  Agent agent(dir.path());
  CaptureOutput out;
  cmd_help(agent, "extra words");
  std::vector<std::string> lines = split_lines(out.text());
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], gradient(repeat("─", 100)));
  EXPECT_EQ(lines[2], center_ansi(c(bCYN, BOLD, "  Velkor Commands  "), 100));
  EXPECT_EQ(lines[3], lines[1]);
  std::vector<std::string> sections;
  std::size_t rows = 0;
  for (const auto& line : lines) {
    std::string plain = strip_ansi(line);
    if (line.starts_with(bCYN + BOLD + "  ")) sections.push_back(plain.substr(2));
    if (line.starts_with("    " + bYLW)) {
      ++rows;
      // Every command text padded to 36 characters: descriptions start in column 41.
      EXPECT_NE(plain[40], ' ') << plain;
      EXPECT_EQ(cp_slice(plain, 4, 36).back(), ' ') << plain;
    }
  }
  EXPECT_EQ(sections,
            (std::vector<std::string>{"AI Workflows", "Model", "Provider & Keys", "Navigation",
                                      "Files", "Shell", "Snippets", "Session", "Tips", "Keys"}));
  EXPECT_EQ(rows, 92u);  // the four of /mcp and /sandbox among them
  EXPECT_EQ(lines.back(), "");
  const std::string& text = out.text();
  EXPECT_NE(text.find(c(bYLW, BOLD, pad_to("/plan <task>", 36)) +
                      c(bBLK, "Generate a step-by-step checklist before executing")),
            std::string::npos);
  EXPECT_NE(text.find("List models for a specific provider (openrouter, anthropic, openai, groq, "
                      "cerebras, mistral)"),
            std::string::npos);
  EXPECT_NE(text.find(pad_to("echo 'task' | velkor", 36)), std::string::npos);
  // /rewind takes back files where /undo takes back the conversation: the row right below it.
  EXPECT_NE(text.find(c(bBLK, "Remove last exchange from history") + "\n    " +
                      c(bYLW, BOLD, pad_to("/rewind [n]", 36))),
            std::string::npos);
  EXPECT_NE(text.find("Enter multi-line input mode (send with \"\"\" on its own line)"),
            std::string::npos);
  EXPECT_NE(text.find(c(bYLW, BOLD, pad_to("Esc", 36)) +
                      c(bBLK, "Stop the reply or the tool that runs (as Ctrl+C does)")),
            std::string::npos);
  for (const char* hidden : {"/exit", "/quit", "/dir", "/python", "/tokens", "/sysinfo"})
    EXPECT_EQ(text.find("    " + c(bYLW, BOLD, pad_to(hidden, 36)).substr(0)), std::string::npos)
        << hidden;
}

}  // namespace
}  // namespace velkor
