#include "commands/table.h"

#include <gtest/gtest.h>

#include <set>

#include "commands/completion.h"
#include "commands/help.h"
#include "platform/text.h"

namespace velkor {
namespace {

// Keys that work but that the help screen does not list.
const std::set<std::string> kHiddenKeys = {"/help", "/dir", "/python", "/tokens", "/sysinfo"};

// Help rows whose second word is a form that the one-word command's handler reads from its rest.
const std::set<std::string> kSubForms = {"/key remove",         "/snippet save <n>",
                                         "/snippet del <n>",    "/mcp restart <name>",
                                         "/mcp disable <name>", "/mcp enable <name>"};

bool is_placeholder(const std::string& word) {
  return word.starts_with("<") || word.starts_with("[");
}

// The key a help row names: its first two words when the second is literal, else its first.
std::string key_of_help_row(const std::string& command_text) {
  std::vector<std::string> words = split_ws(command_text);
  if (words.size() >= 2 && !is_placeholder(words[1])) return words[0] + " " + words[1];
  return words[0];
}

TEST(CommandTable, HelpRowsAndTableKeysNameEachOther) {
  const CommandTable& table = SLASH_HANDLERS();
  std::set<std::string> named_by_help;
  for (const auto& section : help_sections()) {
    if (section.name == "Tips" || section.name == "Keys") continue;  // no commands there
    for (const auto& [command, description] : section.rows) {
      if (command.starts_with("!")) continue;  // the shell prefix, not a command
      if (kSubForms.count(command)) {
        EXPECT_TRUE(table.count(split_ws(command)[0]))
            << command << " is read by a handler that does not exist";
        continue;
      }
      std::string key = key_of_help_row(command);
      named_by_help.insert(key);
      EXPECT_TRUE(table.count(key)) << "help row '" << command << "' names no command of the table";
    }
  }
  for (const auto& [key, handler] : table) {
    EXPECT_NE(handler, nullptr) << key;
    EXPECT_TRUE(named_by_help.count(key) || kHiddenKeys.count(key))
        << "command " << key << " has no help row and is not listed as hidden";
  }
}

TEST(CommandTable, RowsHoldLowerCaseKeysOnce) {
  std::set<std::string> seen;
  for (const auto& row : command_rows()) {
    ASSERT_FALSE(row.keys.empty());
    for (const auto& key : row.keys) {
      EXPECT_TRUE(key.starts_with("/")) << key;
      EXPECT_EQ(key, to_lower_ascii(key));
      EXPECT_LE(split_ws(key).size(), 2u) << key;
      EXPECT_TRUE(seen.insert(key).second) << key << " is in two rows";
    }
  }
  EXPECT_EQ(seen.size(), SLASH_HANDLERS().size());
}

TEST(CommandTable, CompletionKindsComeFromTheRows) {
  EXPECT_EQ(argument_kind("/run"), ArgKind::free_text);
  EXPECT_EQ(argument_kind("/no-such"), ArgKind::none);
  EXPECT_EQ(argument_kind_for_line("/RUN ls "), ArgKind::free_text);
  EXPECT_EQ(argument_kind_for_line(""), ArgKind::none);
  EXPECT_EQ(argument_candidates(ArgKind::provider),
            (std::vector<std::string>{"anthropic", "cerebras", "groq", "mistral", "openai",
                                      "openrouter"}));
  EXPECT_TRUE(argument_candidates(ArgKind::free_text).empty());
  EXPECT_EQ(argument_kind_for_line("/approval "), ArgKind::approval_mode);
  EXPECT_EQ(argument_candidates(ArgKind::approval_mode),
            (std::vector<std::string>{"ask", "auto", "never", "yolo"}));
  EXPECT_EQ(argument_candidates(ArgKind::rules_action),
            (std::vector<std::string>{"reload", "trust"}));
}

}  // namespace
}  // namespace velkor
