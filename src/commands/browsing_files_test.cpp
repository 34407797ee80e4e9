#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "agent/agent.h"
#include "command_output.h"
#include "commands/browsing.h"
#include "commands/table.h"
#include "platform/interrupt.h"
#include "platform/iso_time.h"
#include "platform/text.h"
#include "temp_home.h"
#include "term/highlight.h"
#include "term/style.h"
#include "test_support.h"
#include "tools/search_tool.h"

namespace velkor {
namespace {

using test::run_command;
using test::TempDir;
using test::write_text;

constexpr long long kStamp = 1700000000;  // a fixed modification time for the listings

void set_mtime(const std::string& path) {
  timespec times[2] = {{kStamp, 0}, {kStamp, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::string stamp() {
  return format_local_time(std::chrono::system_clock::time_point(std::chrono::seconds(kStamp)),
                           "%m/%d %H:%M");
}

// A file line of /ls for `name` of `size`.
std::string ls_file(const std::string& colour, const std::string& name, const std::string& size,
                    std::size_t name_chars) {
  return "    " + c(colour, name) + std::string(name_chars < 43 ? 43 - name_chars : 0, ' ') + "  " +
         c(bBLK, size) + "  " + c(bBLK, stamp()) + "\n";
}

class BrowsingFiles : public ::testing::Test {
 protected:
  TempHome home;
  TempDir dir;
  test::ScopedEnv cols{"COLUMNS", "30"};
  Agent agent{dir.path()};
};

TEST_F(BrowsingFiles, LsListsDirectoriesFirstThenFilesByLowerCaseNameWithSizesAndTimes) {
  write_text(dir / "b.py", "abc");
  write_text(dir / "A.md", std::string(1536, 'x'));
  write_text(dir / "zeta", "");
  write_text(dir / ".hidden", "12345");
  write_text(dir / "Sub/inner.txt", "in");
  for (const char* name : {"b.py", "A.md", "zeta", ".hidden"}) set_mtime(dir / name);
  std::string expected = "\n" + c(bBLK, "  ") + c(bCYN, BOLD, dir.path()) + "\n" +
                         c(bBLK, "  " + repeat("─", 60)) + "\n" + "  " + c(bBLU, BOLD, "📁") + " " +
                         c(bBLU, BOLD, "Sub/") + "\n" + ls_file(bWHT, ".hidden", "5 B", 7) +
                         ls_file(bGRN, "A.md", "2 KB", 4) + ls_file(bCYN, "b.py", "3 B", 4) +
                         ls_file(bWHT, "zeta", "0 B", 4) + "\n";
  EXPECT_EQ(run_command(cmd_ls, agent, ""), expected);
  EXPECT_EQ(run_command(cmd_ls, agent, "  .  "), expected);
  EXPECT_EQ(find_command("/dir"), find_command("/ls"));
}

TEST_F(BrowsingFiles, LsColoursBySuffixAsWrittenAndDoesNotCutLongNames) {
  std::string long_name = std::string(50, 'n') + ".rs";
  for (const std::string& name : {std::string("x.PY"), std::string("notes.toml"), long_name}) {
    write_text(dir / name, "");
    set_mtime(dir / name);
  }
  std::string out = run_command(cmd_ls, agent, "");
  EXPECT_NE(out.find(ls_file(bWHT, "x.PY", "0 B", 4)), std::string::npos) << out;
  EXPECT_NE(out.find(ls_file(bGRN, "notes.toml", "0 B", 10)), std::string::npos);
  EXPECT_NE(out.find("    " + c(bCYN, long_name) + "  " + c(bBLK, "0 B")), std::string::npos);
}

TEST_F(BrowsingFiles, LsOnAFileOrAMissingPathPrintsOnlyTheErrorLine) {
  write_text(dir / "f.txt", "x");
  EXPECT_EQ(run_command(cmd_ls, agent, "f.txt"),
            c(bRED, "  Error: [Errno 20] Not a directory: '" + (dir / "f.txt") + "'") + "\n");
  EXPECT_EQ(
      run_command(cmd_ls, agent, "missing"),
      c(bRED, "  Error: [Errno 2] No such file or directory: '" + (dir / "missing") + "'") + "\n");
}

TEST_F(BrowsingFiles, LsAndTreeShowADanglingLinkWithItsOwnSize) {
  ASSERT_EQ(::symlink("nowhere-at-all", (dir / "dangling").c_str()), 0);
  set_mtime(dir / "dangling");
  EXPECT_NE(run_command(cmd_ls, agent, "").find(ls_file(bWHT, "dangling", "14 B", 8)),
            std::string::npos);
  EXPECT_EQ(run_command(cmd_tree, agent, ""), "\n" + c(bCYN, BOLD, "  " + dir.path()) + "\n" +
                                                  c(bBLK, "└── ") + "dangling" + c(bBLK, "  14 B") +
                                                  "\n\n");
}

TEST_F(BrowsingFiles, NamesWithControlCharactersAreShownWithVisibleStandIns) {
  write_text(dir / "evil\x1b[2Jname\nx", "");
  write_text(dir / "with blank.txt", "");
  std::string ls = run_command(cmd_ls, agent, "");
  EXPECT_NE(ls.find("evil^[[2Jname^Jx"), std::string::npos) << ls;
  EXPECT_NE(ls.find(c(bGRN, "with blank.txt")), std::string::npos);
  EXPECT_EQ(ls.find("\x1b[2J"), std::string::npos);
  std::string tree = run_command(cmd_tree, agent, "");
  EXPECT_NE(tree.find("evil^[[2Jname^Jx"), std::string::npos);
  write_text(dir /
                 "Evil\x1b"
                 "find.txt",
             "");
  std::string found = run_command(cmd_find, agent, "find");
  EXPECT_NE(found.find("Evil^[" + c(bYLW, BOLD, "find") + ".txt"), std::string::npos) << found;
}

TEST_F(BrowsingFiles, TreeDrawsBranchesLeavesOutHiddenEntriesAndEndsAtTheLastShownEntry) {
  write_text(dir / "src/main.py", "12");
  write_text(dir / "src/util/x.go", "");
  write_text(dir / "src/.cache/skipped.txt", "");
  write_text(dir / "zz/.secret", "");
  write_text(dir / "-notes.txt", "hello");
  write_text(dir / ".profile", "");  // sorts after "-notes.txt": the last entry is hidden
  std::string expected = "\n" + c(bCYN, BOLD, "  " + dir.path()) + "\n" +  //
                         c(bBLK, "├── ") + c(bBLU, BOLD, "src/") + "\n" +  //
                         c(bBLK, "│   ├── ") + c(bBLU, BOLD, "util/") + "\n" +
                         c(bBLK, "│   │   └── ") + "x.go" + c(bBLK, "  0 B") + "\n" +
                         c(bBLK, "│   └── ") + "main.py" + c(bBLK, "  2 B") + "\n" +
                         c(bBLK, "├── ") + c(bBLU, BOLD, "zz/") + "\n" +  //
                         c(bBLK, "└── ") + "-notes.txt" + c(bBLK, "  5 B") + "\n\n";
  EXPECT_EQ(run_command(cmd_tree, agent, ""), expected);
}

TEST_F(BrowsingFiles, TreeShowsSixLevelsAndOpensNoDeeper) {
  write_text(dir / "d1/d2/d3/d4/d5/d6/d7/d8/f", "");
  std::string out = run_command(cmd_tree, agent, "");
  EXPECT_NE(out.find("d6/"), std::string::npos) << out;
  EXPECT_EQ(out.find("d7/"), std::string::npos) << out;
  EXPECT_NE(out.find(c(bBLK, repeat("    ", 5) + "└── ") + c(bBLU, BOLD, "d6/")),
            std::string::npos);
}

TEST_F(BrowsingFiles, TreeOnAFileOrAMissingPathPrintsOnlyTheHeader) {
  write_text(dir / "f.txt", "x");
  for (const char* arg : {"f.txt", "missing"}) {
    EXPECT_EQ(run_command(cmd_tree, agent, arg), "\n" + c(bCYN, BOLD, "  " + (dir / arg)) + "\n\n")
        << arg;
  }
}

// The frame of /cat around `body` lines for `path` with `count` lines, at COLUMNS=30.
std::string cat_frame(const std::string& path, std::size_t count, const std::string& body) {
  return "\n" + c(bBLK, "  ┌─ ") + c(bCYN, BOLD, path) +
         c(bBLK, " ─── " + std::to_string(count) + " lines") + "\n" + body +
         c(bBLK, "  └" + repeat("─", 26)) + "\n\n";
}

std::string cat_line(std::size_t n, const std::string& text) {
  std::string num = std::to_string(n);
  return c(bBLK, "  │") + c(bBLK, " " + std::string(4 - num.size(), ' ') + num + " ") +
         c(bBLK, "│ ") + text + "\n";
}

TEST_F(BrowsingFiles, CatFramesNumbersAndHighlightsBySuffixAsWritten) {
  std::string json = "{\"a\": 1,\n \"b\": true}\n";
  write_text(dir / "data.json", json);
  write_text(dir / "data.JSON", json);
  write_text(dir / "Makefile", "all:\n\techo hi\n");
  EXPECT_EQ(run_command(cmd_cat, agent, "data.json"),
            cat_frame(dir / "data.json", 2,
                      cat_line(1, _syntax_json("{\"a\": 1,")) +
                          cat_line(2, _syntax_json(" \"b\": true}"))));
  EXPECT_EQ(
      run_command(cmd_cat, agent, " data.JSON "),
      cat_frame(dir / "data.JSON", 2, cat_line(1, "{\"a\": 1,") + cat_line(2, " \"b\": true}")));
  EXPECT_EQ(run_command(cmd_cat, agent, "Makefile"),
            cat_frame(dir / "Makefile", 2, cat_line(1, "all:") + cat_line(2, "\techo hi")));
}

TEST_F(BrowsingFiles, CatShowsBadBytesAsReplacementAndControlsAsStandIns) {
  write_text(dir / "bin.dat", std::string("a\xff\x00z\n\x1b[31mred\r\nend", 18));
  EXPECT_EQ(
      run_command(cmd_cat, agent, "bin.dat"),
      cat_frame(dir / "bin.dat", 3,
                cat_line(1, "a\xEF\xBF\xBD^@z") + cat_line(2, "^[[31mred") + cat_line(3, "end")));
}

TEST_F(BrowsingFiles, CatUsageAndErrorLines) {
  write_text(dir / "sub/f", "");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  struct Case {
    std::string arg, expected;
  } cases[] = {
      {"", c(bRED, "  Usage: /cat <file>") + "\n"},
      {" \t ", c(bRED, "  Usage: /cat <file>") + "\n"},
      {"nope.txt", c(bRED, "  Not found: " + (dir / "nope.txt")) + "\n"},
      {"sub/f/deeper", c(bRED, "  Not found: " + (dir / "sub/f/deeper")) + "\n"},
      {"sub", c(bRED, "  Error: [Errno 21] Is a directory: '" + (dir / "sub") + "'") + "\n"},
      {"pipe", c(bRED, "  Error: Not a regular file: '" + (dir / "pipe") + "'") + "\n"},
      {"/dev/zero", c(bRED, "  Error: Not a regular file: '/dev/zero'") + "\n"},
  };
  for (const auto& tc : cases)
    EXPECT_EQ(run_command(cmd_cat, agent, tc.arg), tc.expected) << tc.arg;
}

TEST_F(BrowsingFiles, GrepPrintsTheSearchPreviewWithOneLineOfContextForTheGlob) {
  write_text(dir / "a.c", "#include <x>\nint main() {\n  return 0;\n}\n");
  write_text(dir / "b.py", "def main():\n  pass\n");
  Json args = {{"pattern", "main"}, {"file_glob", "*.c"}, {"context", 1}};
  std::string preview = impl_search_files(args, dir.path()).preview;
  ASSERT_NE(preview.find("int main"), std::string::npos) << preview;
  ASSERT_NE(preview.find("return 0"), std::string::npos) << preview;
  std::string expected;
  for (const auto& line : split_lines(preview)) expected += "  " + line + "\n";
  EXPECT_EQ(run_command(cmd_grep, agent, "main *.c"), expected + "\n");
  EXPECT_NE(run_command(cmd_grep, agent, "main").find("b.py"), std::string::npos);
  EXPECT_EQ(run_command(cmd_grep, agent, "nothing-here"), "  No matches.\n\n");
  EXPECT_EQ(run_command(cmd_grep, agent, "  "), c(bRED, "  Usage: /grep <pattern> [glob]") + "\n");
  EXPECT_EQ(run_command(cmd_grep, agent, "(").rfind("  Bad regex: ", 0), 0u);
}

TEST_F(BrowsingFiles, GrepKeepsColoursButNotOtherControlsOfMatchedLines) {
  write_text(dir / "t.txt", "needle \x1b]0;title\x07 here\n");
  std::string out = run_command(cmd_grep, agent, "needle");
  EXPECT_EQ(out.find("\x1b]"), std::string::npos) << out;
  EXPECT_NE(out.find("^[]0;title^G"), std::string::npos) << out;
}

TEST_F(BrowsingFiles, FindHighlightsTheMatchAsWrittenAndSortsByPlainStringOrder) {
  write_text(dir / "README.md", "1234");
  write_text(dir / "docs/read-me.txt", "");
  write_text(dir / "docs-read.txt", "");
  write_text(dir / ".hidden/readme", "");
  write_text(dir / "x/.readme", "");
  ASSERT_EQ(::symlink("README.md", (dir / "link-read").c_str()), 0);
  ASSERT_EQ(::symlink("docs", (dir / "readdir").c_str()), 0);  // a link to a directory: not a file
  std::string expected = "\n" + c(bCYN, BOLD, "  Files matching 'read'") + "\n" +
                         c(bBLK, "  " + repeat("─", 50)) + "\n" +  //
                         "  📄  " + c(bYLW, BOLD, "READ") + "ME.md  " + c(bBLK, "4 B") + "\n" +
                         "  📄  docs-" + c(bYLW, BOLD, "read") + ".txt  " + c(bBLK, "0 B") + "\n" +
                         "  📄  docs/" + c(bYLW, BOLD, "read") + "-me.txt  " + c(bBLK, "0 B") +
                         "\n" + "  📄  link-" + c(bYLW, BOLD, "read") + "  " + c(bBLK, "4 B") +
                         "\n\n";
  EXPECT_EQ(run_command(cmd_find, agent, " READ "), expected);
  EXPECT_EQ(run_command(cmd_find, agent, "Nothing"),
            c(bBLK, "  No files matching 'nothing'") + "\n");
  EXPECT_EQ(run_command(cmd_find, agent, ""), c(bRED, "  Usage: /find <pattern>") + "\n");
}

TEST_F(BrowsingFiles, FindShowsThirtyMatchesAndCountsTheRest) {
  for (int i = 0; i < 31; ++i) write_text(dir / ("f" + std::to_string(100 + i) + ".log"), "");
  std::string out = run_command(cmd_find, agent, ".log");
  EXPECT_EQ(test::count_lines_starting(out, "  📄  "), 30u);
  EXPECT_NE(out.find("f129"), std::string::npos);
  EXPECT_EQ(out.find("f130"), std::string::npos);
  EXPECT_NE(out.find(c(bBLK, "  ... and 1 more") + "\n\n"), std::string::npos);
}

TEST_F(BrowsingFiles, LsOfAHundredThousandEntries) {
  for (int i = 0; i < 100000; ++i) {
    int fd = ::open((dir / ("e" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  std::string out = run_command(cmd_ls, agent, "");
  EXPECT_EQ(test::count_lines_starting(out, "    "), 100000u);
  EXPECT_LT(out.find("e0"), out.find("e1"));
}

TEST_F(BrowsingFiles, CtrlCStopsEachFileCommand) {
  for (int i = 0; i < 300; ++i) write_text(dir / ("d/f" + std::to_string(i) + ".txt"), "");
  write_text(dir / "long.txt", repeat("line\n", 2000));
  struct Case {
    CommandHandler handler;
    const char* arg;
  } cases[] = {{cmd_tree, ""}, {cmd_find, "f"}, {cmd_cat, "long.txt"}, {cmd_grep, "x"}};
  for (const auto& tc : cases) {
    CaptureOutput out;
    raise_interrupt();
    EXPECT_THROW(tc.handler(agent, tc.arg), Interrupted) << tc.arg;
    EXPECT_FALSE(take_interrupt());
  }
}

TEST(BrowsingHelpers, NameSuffix) {
  struct Case {
    const char* name;
    const char* suffix;
  } cases[] = {{"a.py", "py"},        {"Makefile", ""}, {".bashrc", ""},      {"x.tar.gz", "gz"},
               {"data.JSON", "JSON"}, {"a.", ""},       {"..hidden.md", "md"}};
  for (const auto& tc : cases) EXPECT_EQ(name_suffix(tc.name), tc.suffix) << tc.name;
}

}  // namespace
}  // namespace velkor
