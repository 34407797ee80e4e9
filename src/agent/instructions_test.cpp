#include "agent/instructions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "platform/text.h"
#include "test_support.h"
#include "tools/builtin_tools.h"
#include "tools/tool_set.h"

namespace velkor {
namespace {

// A checkout: the repository root holds .git; AGENTS.md at the root, in src/ and in src/ui/.
class Instructions : public ::testing::Test {
 protected:
  void SetUp() override {
    test::write_text(repo / ".git/HEAD", "ref: refs/heads/main\n");
    test::write_text(repo / "AGENTS.md", "Root rules.\n");
    test::write_text(repo / "src/AGENTS.md", "Source rules.\n");
    test::write_text(repo / "src/ui/AGENTS.md", "UI rules.\n");
  }
  ProjectInstructions discover(const std::string& workdir, long long budget = 32768) {
    ProjectInstructions found;
    found.discover(workdir, instruction_options({"CLAUDE.md", "GEMINI.md"}, budget));
    return found;
  }
  static std::vector<std::string> shown(const std::vector<InstructionFile>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.shown);
    return out;
  }

  test::TempDir home, repo;
  test::ScopedEnv home_env{"HOME", home.path()};
};

TEST_F(Instructions, TheChainRunsFromTheGlobalFileAndTheRootDownToTheWorkingDirectory) {
  ProjectInstructions at_src = discover(repo / "src");
  EXPECT_EQ(at_src.root(), repo.path());
  EXPECT_EQ(shown(at_src.chain()), (std::vector<std::string>{"AGENTS.md", "src/AGENTS.md"}));
  EXPECT_EQ(at_src.chain()[1].path, repo / "src/AGENTS.md");
  EXPECT_EQ(at_src.chain()[1].text, "Source rules.\n");
  EXPECT_TRUE(at_src.warnings().empty());

  test::write_text(home / ".velkor/AGENTS.md", "Mine.\n");
  test::write_text(repo / "src/ui/AGENTS.override.md", "UI override.\n");
  ProjectInstructions at_ui = discover(repo / "src/ui");
  EXPECT_EQ(shown(at_ui.chain()),
            (std::vector<std::string>{"~/.velkor/AGENTS.md", "AGENTS.md", "src/AGENTS.md",
                                      "src/ui/AGENTS.override.md"}));

  // Without AGENTS.md the configured names count, in their order; without .git the working
  // directory is the root.
  test::TempDir plain;
  test::write_text(plain / "GEMINI.md", "gemini\n");
  test::write_text(plain / "CLAUDE.md", "claude\n");
  ProjectInstructions elsewhere = discover(plain.path());
  EXPECT_EQ(elsewhere.root(), plain.path());
  EXPECT_EQ(shown(elsewhere.chain()),
            (std::vector<std::string>{"~/.velkor/AGENTS.md", "CLAUDE.md"}));
}

TEST_F(Instructions, ThePromptBlockNamesEachFileAboveItsTextUnchanged) {
  test::write_text(repo / "src/AGENTS.md", "Keep \x1b[31mred\x1b[0m as sent\nno final line feed");
  ProjectInstructions found = discover(repo / "src");
  EXPECT_EQ(found.prompt_block(), "\n## Project Instructions\n\n### " + repo / "AGENTS.md" +
                                      "\nRoot rules.\n\n### " + repo / "src/AGENTS.md" +
                                      "\nKeep \x1b[31mred\x1b[0m as sent\nno final line feed\n");
  EXPECT_EQ(ProjectInstructions().prompt_block(), "");
}

// The repository chooses what these files are: none of these may hang, exhaust memory or send
// a file from outside the tree.
TEST_F(Instructions, FilesThatMustNotBeReadAreIgnoredWithAReason) {
  test::write_text(home / "secret", "sk-secret\n");
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    std::string why;  // empty: read
  };
  const Case cases[] = {
      {"a link outside the repository",
       [&](const std::string& p) { ASSERT_EQ(symlink((home / "secret").c_str(), p.c_str()), 0); },
       "it points outside the repository"},
      {"a link to a device",
       [](const std::string& p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); },
       "it points outside the repository"},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       "it is not a regular file"},
      {"a directory", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); },
       "it is not a regular file"},
      {"binary", [](const std::string& p) { test::write_text(p, std::string("a\0b", 3)); },
       "it is binary"},
      {"10 MB", [](const std::string& p) { test::write_text(p, std::string(10 << 20, 'x')); },
       "it is larger than 64 KB"},
      {"a link inside the repository",
       [&](const std::string& p) {
         ASSERT_EQ(symlink((repo / "AGENTS.md").c_str(), p.c_str()), 0);
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = repo / "src/AGENTS.md";
    std::filesystem::remove_all(path);
    c.make(path);
    const auto t0 = std::chrono::steady_clock::now();
    ProjectInstructions found = discover(repo / "src");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    if (c.why.empty()) {
      ASSERT_EQ(found.chain().size(), 2u);
      EXPECT_EQ(found.chain()[1].text, "Root rules.\n");
      continue;
    }
    EXPECT_EQ(shown(found.chain()), (std::vector<std::string>{"AGENTS.md"}));
    ASSERT_EQ(found.refused().size(), 1u);
    EXPECT_EQ(found.refused()[0].why, c.why);
    EXPECT_EQ(found.warnings(),
              (std::vector<std::string>{"Instructions in src/AGENTS.md ignored: " + c.why}));
  }
}

TEST_F(Instructions, InvalidUtf8IsDecodedWithReplacementCharacters) {
  test::write_text(repo / "AGENTS.md", "caf\xE9\r\nend\n");
  EXPECT_EQ(discover(repo.path()).chain()[0].text, "caf\xEF\xBF\xBD\nend\n");
}

TEST_F(Instructions, ImportLinesBringInOtherFilesWithinLimits) {
  test::write_text(repo / "docs/style.md", "Style: tabs.\n");
  test::write_text(repo / "docs/loop.md", "@loop.md\n");
  test::write_text(home / "outside.md", "outside\n");
  // a chain of 10 files, each importing the next
  for (int i = 0; i < 10; ++i)
    test::write_text(repo / ("deep/" + std::to_string(i) + ".md"),
                     "level " + std::to_string(i) + "\n@" + std::to_string(i + 1) + ".md\n");
  test::write_text(repo / "AGENTS.md",
                   "Top.\n  @docs/style.md  \n@docs/loop.md\n@deep/0.md\n@" + home / "outside.md" +
                       "\n@missing.md\n```\n@docs/style.md\n```\n@ not an import\n");
  ProjectInstructions found = discover(repo.path());
  const InstructionFile& f = found.chain().at(0);
  std::string deep;
  for (int i = 0; i < 5; ++i) deep += "level " + std::to_string(i) + "\n";
  EXPECT_EQ(f.text, "Top.\nStyle: tabs.\n@loop.md\n" + deep + "@5.md\n@" + home / "outside.md" +
                        "\n@missing.md\n```\n@docs/style.md\n```\n@ not an import\n");
  EXPECT_EQ(f.notes, (std::vector<std::string>{
                         "@loop.md not imported: it imports itself (a cycle)",
                         "@5.md not imported: imports go at most 5 deep",
                         "@" + home / "outside.md" + " not imported: it is outside the repository",
                         "@missing.md not imported: there is no such file",
                     }));
  EXPECT_EQ(f.bytes, f.text.size());
}

TEST(InstructionBudget, TheRootMostTextsGiveWayFirst) {
  struct Case {
    std::vector<std::size_t> sizes;
    std::size_t budget;
    std::vector<std::size_t> kept;
  } cases[] = {
      {{10, 20, 30}, 100, {10, 20, 30}}, {{10, 20, 30}, 60, {10, 20, 30}},
      {{10, 20, 30}, 55, {5, 20, 30}},   {{10, 20, 30}, 35, {0, 5, 30}},
      {{10, 20, 30}, 0, {0, 0, 0}},      {{}, 10, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(fit_to_budget(c.sizes, c.budget), c.kept);
  EXPECT_EQ(cut_to("abc\n", 10), "abc\n");
  EXPECT_EQ(cut_to("abcdef", 3), "abc\n[… 3 bytes cut to fit the instruction budget]\n");
  // A cut never splits a character.
  EXPECT_EQ(cut_to("a\xC3\xA9z", 2), "a\n[… 3 bytes cut to fit the instruction budget]\n");
}

TEST_F(Instructions, OverTheBudgetTheRootFileIsCutAndOneLineSaysByHowMuch) {
  test::write_text(repo / "AGENTS.md", std::string(300, 'r') + "\n");
  test::write_text(repo / "src/AGENTS.md", std::string(200, 's') + "\n");
  ProjectInstructions found = discover(repo / "src", 250);
  ASSERT_EQ(found.chain().size(), 2u);
  EXPECT_EQ(found.chain()[0].cut, 252u);
  EXPECT_EQ(found.chain()[1].cut, 0u);
  EXPECT_EQ(found.chain()[1].text, std::string(200, 's') + "\n");
  EXPECT_TRUE(found.chain()[0].text.starts_with(std::string(49, 'r') + "\n[… 252 bytes cut"));
  EXPECT_EQ(found.warnings(),
            (std::vector<std::string>{"Project instructions are over the 250 B budget "
                                      "(instruction_bytes): cut AGENTS.md by 252 bytes"}));
}

TEST(ImportLines, OnlyAWholeLineOfOnePathImports) {
  struct Case {
    const char* line;
    const char* target;
  } cases[] = {
      {"@docs/a.md\n", "docs/a.md"},
      {"  @b.md  ", "b.md"},
      {"@", ""},
      {"@@x", ""},
      {"see @a.md", ""},
      {"@a b.md", ""},
      {"email@host.org", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(import_target(c.line), c.target) << c.line;
}

TEST_F(Instructions, NestedFilesAreAddedOnceWhenAToolFirstWorksBelowTheWorkingDirectory) {
  ProjectInstructions found = discover(repo / "src");
  // Outside the working directory, and the working directory itself: nothing.
  EXPECT_EQ(found.nested_for({repo / "README.md", repo / "src/main.c"}).text, "");
  ProjectInstructions::Addition first = found.nested_for({repo / "src/ui/x.c"});
  EXPECT_EQ(first.text,
            "\n\n" + nested_heading(repo / "src/ui/AGENTS.md", repo / "src/ui") + "\nUI rules.\n");
  EXPECT_EQ(first.shown, (std::vector<std::string>{"src/ui/AGENTS.md"}));
  EXPECT_EQ(found.nested_for({repo / "src/ui/y.c", repo / "src/ui/deeper/z.c"}).text, "");
  ASSERT_EQ(found.nested().size(), 1u);

  // Summarised away, it comes again at the next touch; what it added can be taken back out.
  const std::string result = "file text" + first.text;
  EXPECT_EQ(found.without_added(result), "file text");
  found.forget_nested();
  EXPECT_EQ(found.without_added(result), result);
  EXPECT_EQ(found.nested_for({repo / "src/ui"}).text, first.text);  // a directory itself
}

TEST_F(Instructions, NestedFilesGetWhatTheBudgetLeaves) {
  test::write_text(repo / "src/ui/AGENTS.md", std::string(100, 'u'));
  ProjectInstructions found = discover(repo / "src", 60);  // the chain holds 26 bytes
  ProjectInstructions::Addition added = found.nested_for({repo / "src/ui/x.c"});
  EXPECT_NE(added.text.find("\n" + std::string(34, 'u') + "\n[… 66 bytes cut"), std::string::npos)
      << added.text;
  EXPECT_EQ(added.warnings, (std::vector<std::string>{
                                "Instructions in src/ui/AGENTS.md cut by 66 bytes to fit the 60 B "
                                "budget"}));
}

TEST_F(Instructions, ToolCallsNameTheirPathsUnlessTheyRunCommandsOrTalkToHosts) {
  const ToolSet tools = builtin_tool_set();
  const std::string w = repo / "src";
  struct Case {
    const char* tool;
    const char* args;
    std::vector<std::string> paths;
  } cases[] = {
      {"read_file", R"({"path": "ui/x"})", {w + "/ui/x"}},
      {"move_path", R"({"src": "a", "dest": "/tmp"})", {w + "/a", "/tmp"}},
      {"find_files", R"({"root": "ui"})", {w + "/ui"}},
      {"write_many",
       R"({"files": [{"path": "p/1", "content": ""}, {"content": ""}, 5]})",
       {w + "/p/1"}},
      {"run_command", R"({"command": "cat ui/x", "path": "ui"})", {}},
      {"http_request", R"({"url": "http://h", "path": "x"})", {}},
      {"read_file", R"({"path": 42})", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(paths_named(tools.find(c.tool), parse_json(c.args), w), c.paths) << c.args;
  EXPECT_TRUE(paths_named(nullptr, parse_json(R"({"path": "x"})"), w).empty());
}

}  // namespace
}  // namespace velkor
