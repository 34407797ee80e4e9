#include "hooks/hook_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "test_support.h"

namespace velkor {
namespace {

using test::TempDir;
using test::write_text;

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& line : lines) all += line + "\n";
  return all;
}

TEST(HookSettings, ReadsEveryEventWithItsDefaults) {
  HookFile f = parse_hook_settings(R"({"model": "x", "hooks": {
    "PreToolUse": [{"matcher": "Read|Bash", "hooks": [
      {"type": "command", "command": "./check.sh", "timeout": 5, "onFailure": "block"},
      {"command": "./log.sh"}]}],
    "PostToolUse": [{"hooks": [{"type": "command", "command": "fmt"}]}],
    "UserPromptSubmit": [{"hooks": [{"type": "command", "command": "a"}]}],
    "Stop": [{"hooks": [{"type": "command", "command": "b"}]}],
    "SessionStart": [{"matcher": "startup", "hooks": [{"type": "command", "command": "c"}]}],
    "SessionEnd": [{"hooks": [{"type": "command", "command": "d"}]}],
    "PreCompact": [{"matcher": "manual", "hooks": [{"type": "command", "command": "e"}]}]}})",
                                   "/p/s.json");
  EXPECT_TRUE(f.errors.empty()) << joined(f.errors);
  ASSERT_EQ(f.hooks.size(), 8u);
  const HookCommand& check = f.hooks[0];
  EXPECT_EQ(check.event, HookEvent::pre_tool_use);
  EXPECT_EQ(check.command, "./check.sh");
  EXPECT_EQ(check.timeout_secs, 5);
  EXPECT_TRUE(check.block_on_failure);
  EXPECT_EQ(check.source, "/p/s.json");
  EXPECT_EQ(f.hooks[1].timeout_secs, 60);
  EXPECT_FALSE(f.hooks[1].block_on_failure);
  EXPECT_EQ(f.hooks[2].event, HookEvent::post_tool_use);
  EXPECT_EQ(f.hooks[7].event, HookEvent::pre_compact);
  EXPECT_FALSE(f.approval_text.empty());
}

TEST(HookSettings, MatcherTakesWholeNamesOnly) {
  HookFile f = parse_hook_settings(R"({"hooks": {"PreToolUse": [
    {"matcher": "Read|Bash", "hooks": [{"command": "a"}]},
    {"matcher": "mcp__.*", "hooks": [{"command": "b"}]},
    {"matcher": "*", "hooks": [{"command": "c"}]},
    {"matcher": "", "hooks": [{"command": "d"}]}]}})",
                                   "s.json");
  ASSERT_EQ(f.hooks.size(), 4u);
  EXPECT_TRUE(f.hooks[0].matches("Read"));
  EXPECT_TRUE(f.hooks[0].matches("Bash"));
  EXPECT_FALSE(f.hooks[0].matches("NotebookRead"));
  EXPECT_FALSE(f.hooks[0].matches("Reader"));
  EXPECT_TRUE(f.hooks[1].matches("mcp__files__read"));
  EXPECT_FALSE(f.hooks[1].matches("Read"));
  EXPECT_TRUE(f.hooks[2].matches("anything"));
  EXPECT_TRUE(f.hooks[3].matches("anything"));
}

TEST(HookSettings, MalformedFileGivesOneErrorNamingFileAndLine) {
  HookFile f = parse_hook_settings("{\n  \"hooks\": {\n    \"PreToolUse\": [,]\n  }\n}",
                                   "/home/u/.velkor_settings.json");
  ASSERT_EQ(f.errors.size(), 1u);
  EXPECT_NE(f.errors[0].find("/home/u/.velkor_settings.json: line 3"), std::string::npos)
      << f.errors[0];
  EXPECT_TRUE(f.hooks.empty());
}

// Each faulty entry is one error and is left out; its neighbours load.
TEST(HookSettings, FaultyEntriesAreReportedAndSkipped) {
  struct Case {
    const char* entry;
    const char* error;
  } cases[] = {
      {R"("PreToolUse": [{"matcher": "Read(", "hooks": [{"command": "x"}]}])",
       "the matcher 'Read(' is not a valid regular expression"},
      {R"("PreToolUse": [{"matcher": 7, "hooks": [{"command": "x"}]}])",
       "\"matcher\" must be a string"},
      {R"("PreToolUse": [{"hooks": [{"command": "x", "timeout": 0}]}])", "\"timeout\" must be"},
      {R"("PreToolUse": [{"hooks": [{"command": "x", "timeout": "5"}]}])", "\"timeout\" must be"},
      {R"("PreToolUse": [{"hooks": [{"command": "x", "onFailure": "deny"}]}])",
       "\"onFailure\" must be"},
      {R"("PreToolUse": [{"hooks": [{"type": "prompt", "command": "x"}]}])", "only hooks of"},
      {R"("PreToolUse": [{"hooks": [{"command": "  "}]}])", "\"command\" must be"},
      {R"("PreToolUse": [{"hooks": "x"}])", "\"hooks\" must be a list"},
      {R"("PreToolUse": {"hooks": []})", "must be a list of entries"},
      {R"("BeforeEverything": [])", "unknown hook event 'BeforeEverything'"},
  };
  for (const Case& c : cases) {
    const std::string text = std::string(R"({"hooks": {)") + c.entry +
                             R"(, "Stop": [{"hooks": [{"command": "still-here"}]}]}})";
    HookFile f = parse_hook_settings(text, "s.json");
    ASSERT_EQ(f.errors.size(), 1u) << c.entry << "\n" << joined(f.errors);
    EXPECT_NE(f.errors[0].find(c.error), std::string::npos) << f.errors[0];
    EXPECT_TRUE(f.errors[0].starts_with("s.json: ")) << f.errors[0];
    ASSERT_EQ(f.hooks.size(), 1u) << c.entry;
    EXPECT_EQ(f.hooks[0].command, "still-here");
  }
}

TEST(HookSettings, FileWithoutHooksHasNone) {
  for (const char* text : {"{}", R"({"model": "m"})"}) {
    HookFile f = parse_hook_settings(text, "s.json");
    EXPECT_TRUE(f.errors.empty());
    EXPECT_TRUE(f.hooks.empty());
    EXPECT_TRUE(f.approval_text.empty());
  }
  for (const char* text : {"[]", R"({"hooks": []})", "7"}) {
    HookFile f = parse_hook_settings(text, "s.json");
    EXPECT_EQ(f.errors.size(), 1u) << text;
  }
}

TEST(HookSettings, LoadRefusesWhatIsNotAPlainFileInsideTheProject) {
  TempDir project, outside;
  const std::string settings = project / ".velkor/settings.json";
  const std::string hooks = R"({"hooks": {"Stop": [{"hooks": [{"command": "x"}]}]}})";

  HookFile absent = load_hook_file(settings, project.path());
  EXPECT_FALSE(absent.present);
  EXPECT_TRUE(absent.errors.empty());

  std::filesystem::create_directories(project / ".velkor");
  ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
  HookFile fifo = load_hook_file(settings, project.path());  // must not wait for a writer
  ASSERT_EQ(fifo.errors.size(), 1u);
  EXPECT_NE(fifo.errors[0].find("Not a regular file"), std::string::npos) << fifo.errors[0];
  ::unlink(settings.c_str());

  write_text(outside / "s.json", hooks);
  std::filesystem::create_symlink(outside / "s.json", settings);
  HookFile linked = load_hook_file(settings, project.path());
  ASSERT_EQ(linked.errors.size(), 1u);
  EXPECT_NE(linked.errors[0].find("outside the project"), std::string::npos);
  EXPECT_TRUE(linked.hooks.empty());
  // The user's own file may be a link anywhere.
  EXPECT_EQ(load_hook_file(settings).hooks.size(), 1u);
  ::unlink(settings.c_str());

  write_text(project / "real.json", hooks);
  std::filesystem::create_symlink(project / "real.json", settings);
  EXPECT_EQ(load_hook_file(settings, project.path()).hooks.size(), 1u);
  ::unlink(settings.c_str());

  write_text(settings, std::string(2 << 20, ' '));
  HookFile big = load_hook_file(settings, project.path());
  EXPECT_EQ(big.errors.size(), 1u);
  EXPECT_TRUE(big.hooks.empty());
}

}  // namespace
}  // namespace velkor
