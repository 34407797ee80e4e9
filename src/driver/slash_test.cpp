#include "driver/slash.h"

#include <gtest/gtest.h>

#include "agent/agent.h"
#include "test_support.h"

namespace velkor {
namespace {

std::vector<std::pair<std::string, std::string>> g_calls;

void record_one(Agent&, const std::string& rest) { g_calls.emplace_back("/models", rest); }
void record_two(Agent&, const std::string& rest) { g_calls.emplace_back("/models all", rest); }
void record_help(Agent&, const std::string& rest) { g_calls.emplace_back("/help", rest); }

TEST(HandleSlash, TwoWordKeysWinAndKeepTheirCase) {
  test::TempDir dir;
  test::ScopedEnv home("HOME", dir.path());
  Agent agent(dir.path());
  const std::map<std::string, CommandHandler> table = {
      {"/models", record_one}, {"/models all", record_two}, {"/help", record_help}};
  struct Case {
    std::string line;
    bool handled;
    std::string key, rest;
  } cases[] = {
      {"/models all extra words", true, "/models all", ""},
      {"/MODELS all", true, "/models all", ""},
      {"/models ALL", true, "/models", "ALL"},
      {"/models  gpt  4 ", true, "/models", "gpt  4"},
      {"/models", true, "/models", ""},
      {"  /Help me  ", true, "/help", "me"},
      {"/", false, "", ""},
      {"/list", false, "", ""},
      {"/list custom", false, "", ""},
  };
  for (const auto& c : cases) {
    g_calls.clear();
    EXPECT_EQ(handle_slash(c.line, agent, table), c.handled) << c.line;
    if (c.handled) {
      ASSERT_EQ(g_calls.size(), 1u) << c.line;
      EXPECT_EQ(g_calls[0].first, c.key) << c.line;
      EXPECT_EQ(g_calls[0].second, c.rest) << c.line;
    } else {
      EXPECT_TRUE(g_calls.empty());
    }
  }
}

}  // namespace
}  // namespace velkor
