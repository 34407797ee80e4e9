#include "tools/display.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "ansi_template.h"
#include "platform/json_text.h"
#include "term/style.h"
#include "tools/builtin_tools.h"

namespace velkor {
namespace {

using test::ansi;

// The call line and primary text of a call of `name` as the built-in set shows it.
std::string call_line(const std::string& name, const Json& args, int cols) {
  return tool_call_line(display_of(builtin_tools().find(name), name), args, cols);
}
std::string primary(const std::string& name, const Json& args) {
  return call_primary(display_of(builtin_tools().find(name), name), args);
}

TEST(ToolDisplay, CallLines) {
  struct Case {
    const char* name;
    const char* args;
    int cols;
    const char* want;
  } cases[] = {
      {"run_command", R"({"command":"npm test"})", 100,
       "«90»  «0»«93»«1»⚡ Bash        «0»«92»«1»npm«0» «97»test«0»"},
      // Leading blanks go, the run after the first word shrinks to one blank.
      {"run_command", R"({"command":"  ls   -la"})", 100,
       "«90»  «0»«93»«1»⚡ Bash        «0»«92»«1»ls«0» «97»-la«0»"},
      {"run_command", R"({"command":"   "})", 100, "«90»  «0»«93»«1»⚡ Bash        «0»   "},
      {"run_command", R"({})", 100, "«90»  «0»«93»«1»⚡ Bash        «0»"},
      {"read_file", R"({"path":"src/app/main.c"})", 100,
       "«90»  «0»«96»«1»📄 Read        «0»«90»src/app/«0»«97»«1»main.c«0»"},
      {"read_file", R"({"path":"main.c"})", 100,
       "«90»  «0»«96»«1»📄 Read        «0»«97»«1»main.c«0»"},
      {"read_file", R"({"path":"./main.c"})", 100,
       "«90»  «0»«96»«1»📄 Read        «0»«97»«1»./main.c«0»"},
      {"write_file", R"({"path":"a//b/./c.txt/"})", 100,
       "«90»  «0»«92»«1»✏  Write       «0»«90»a/b/«0»«97»«1»c.txt«0»"},
      {"delete_path", R"({"path":"/etc"})", 100,
       "«90»  «0»«91»«1»🗑  Delete      «0»«90»/«0»«97»«1»etc«0»"},
      {"write_many",
       R"({"files":[{"path":"a.txt"},{"path":"b.txt"},{"path":"c.txt"},{"path":"d.txt"},{"path":"e.txt"}]})",
       100, "«90»  «0»«92»«1»📝 WriteMany   «0»«92»a.txt, b.txt, c.txt«0»«90» +2 more«0»"},
      {"write_many", R"({"files":[{"path":"a.txt"},{"content":"x"},{"path":7}]})", 100,
       "«90»  «0»«92»«1»📝 WriteMany   «0»«92»a.txt, ?, 7«0»"},
      {"copy_path", R"({"src":"a","dest":"b"})", 100,
       "«90»  «0»«94»«1»📋 Copy        «0»«93»a«0»«90» → «0»«97»b«0»"},
      {"search_files", R"({"pattern":"TODO"})", 100,
       "«90»  «0»«95»«1»🔍 Grep        «0»«93»«1»TODO«0»«90»  in «0»«97».«0»"},
      {"find_files", R"({})", 100, "«90»  «0»«95»«1»🔭 Find        «0»«93»*«0»«90» in «0»«97».«0»"},
      {"diff_files", R"({"path_a":"x","path_b":"y"})", 100,
       "«90»  «0»«94»«1»≠  Diff        «0»«93»x«0»«90» ↔ «0»«93»y«0»"},
      {"read_url", R"({"url":"https://e.org"})", 100,
       "«90»  «0»«96»«1»🌍 Fetch       «0»«94»https://e.org«0»"},
      {"glob_read", R"({"pattern":"*.md"})", 100, "«90»  «0»«96»«1»📚 GlobRead    «0»«93»*.md«0»"},
      {"run_python", R"j({"code":"import os\nprint(os.getcwd())\nprint(1)"})j", 100,
       "«90»  «0»«92»«1»🐍 Python      «0»«90»import os print(os.getcwd()) print(1)«0»"},
      {"list_files", R"({"path":"src","depth":2})", 100,
       "«90»  «0»«94»«1»📂 LS          «0»«90»src«0»"},
      {"frobnicate", R"({"n":5})", 100, "«90»  «0»«90»«1»🔧 frobnicate  «0»«90»5«0»"},
      {"frobnicate", R"({"flag":true})", 100, "«90»  «0»«90»«1»🔧 frobnicate  «0»«90»true«0»"},
      {"frobnicate_everything", R"([1,2])", 100, "«90»  «0»«90»«1»🔧 frobnicate_everything«0»"},
      // 30 columns: 8 characters of styled text, the dim escape sequence using five of them.
      {"read_file", R"({"path":"src/app/main.c"})", 30,
       "«90»  «0»«96»«1»📄 Read        «0»«90»src«0»"},
      // 37 columns: the cut would fall inside the reset after "src/app/"; it moves before it.
      {"read_file", R"({"path":"src/app/main.c"})", 37,
       "«90»  «0»«96»«1»📄 Read        «0»«90»src/app/«0»"},
      // 24 columns: not even the first escape sequence fits, so nothing of the argument is shown.
      {"read_file", R"({"path":"src/app/main.c"})", 24, "«90»  «0»«96»«1»📄 Read        «0»"},
      {"run_command", R"({"command":"ls"})", 22, "«90»  «0»«93»«1»⚡ Bash        «0»"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(call_line(k.name, parse_json(k.args), k.cols), ansi(k.want))
        << k.name << " " << k.args << " at " << k.cols;
  }
}

TEST(ToolDisplay, PrimaryCutsLongValuesTo70Characters) {
  std::string long_code(100, 'x');
  Json args = {{"code", long_code}};
  EXPECT_EQ(primary("run_python", args), c(bBLK, std::string(70, 'x')));
  Json other = {{"blob", std::string(50, 'e') + std::string(30, 'u')}};
  EXPECT_EQ(vlen(primary("whatever", other)), 70u);
  EXPECT_EQ(primary("whatever", Json::object()), "");
  // A multi-byte character is never cut in half.
  Json wide = {{"code", std::string(69, 'a') + "élan"}};
  EXPECT_EQ(primary("run_python", wide), c(bBLK, std::string(69, 'a') + "é"));
}

// Every line ends with a line feed, the last one too; the split must not make an extra empty line
// of it, or the counts in the tests below would be one too high.
std::string preview_of(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "line " + std::to_string(i) + "\n";
  return s;
}

TEST(ToolDisplay, ResultBlockWithTwentyLines) {
  auto lines = tool_result_lines(TR(true, preview_of(20)), 0.42, 8);
  std::vector<std::string> want = {ansi("«92»  ✓«0»«90»  0.42s«0»  «90»line 1«0»")};
  for (int i = 2; i <= 8; ++i)
    want.push_back(ansi("«90»           «0»«90»line " + std::to_string(i) + "«0»"));
  want.push_back(
      ansi("«90»           ··· 12 more lines  «0»«2»«90»(use /last to view full output)«0»"));
  want.push_back("");
  EXPECT_EQ(lines, want);
}

TEST(ToolDisplay, ResultBlockCounts) {
  auto exact = tool_result_lines(TR(true, preview_of(8)), 1, 8);
  EXPECT_EQ(exact.size(), 9u);  // eight lines and the empty line, no count
  EXPECT_EQ(strip_ansi(exact[7]), "           line 8");
  auto one_more = tool_result_lines(TR(true, preview_of(9)), 1, 8);
  EXPECT_EQ(strip_ansi(one_more[8]),
            "           ··· 1 more lines  (use /last to view full output)");
  auto only_first = tool_result_lines(TR(true, preview_of(5)), 1, 1);
  ASSERT_EQ(only_first.size(), 3u);
  EXPECT_EQ(strip_ansi(only_first[1]),
            "           ··· 4 more lines  (use /last to view full output)");
  // A setting of zero or less still shows the first line, and counts the others.
  EXPECT_EQ(tool_result_lines(TR(true, preview_of(5)), 1, 0), only_first);
  EXPECT_EQ(tool_result_lines(TR(true, preview_of(5)), 1, -3), only_first);
  // An empty preview gives one empty line and nothing else.
  EXPECT_EQ(tool_result_lines(TR(true, ""), 1, 8), std::vector<std::string>{""});
  // A failure is marked only by the red cross.
  auto failed = tool_result_lines(TR(false, "[Errno 2] No such file"), 0.005, 8);
  EXPECT_EQ(failed[0], ansi("«91»  ✗«0»«90»  0.01s«0»  «90»[Errno 2] No such file«0»"));
}

// A result too long to copy whole into its preview shows its first lines and counts all of its
// lines, as a short one does.
TEST(ToolDisplay, ALongResultIsCountedWholeFromItsHead) {
  std::string data;
  for (int i = 1; i <= 500000; ++i) data += "line " + std::to_string(i) + "\n";
  TR long_result(true, data);
  EXPECT_LT(long_result.preview.size(), data.size() / 2);
  EXPECT_TRUE(data.starts_with(long_result.preview));
  auto lines = tool_result_lines(long_result, 1, 8);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(strip_ansi(lines[7]), "           line 8");
  EXPECT_EQ(strip_ansi(lines[8]),
            "           ··· 499992 more lines  (use /last to view full output)");
  EXPECT_EQ(lines, tool_result_lines(TR(true, data, data), 1, 8));
}

// Two signs alone are not a header, so "++" and "--" take the colours of added and removed lines.
// A sign after a blank does not count, since only the start of the line is tested.
TEST(ToolDisplay, PreviewLineColours) {
  struct Case {
    std::string line, col;
  } cases[] = {{"+++ b/x", bBLK},    {"--- a/x", bBLK},     {"+added", bGRN},
               {"-removed", bRED},   {"@@ -1 +1 @@", bCYN}, {"plain", bBLK},
               {" -indented", bBLK}, {"++", bGRN},          {"--", bRED}};
  for (const auto& k : cases) {
    // The tested line comes second, where it follows a fixed indent instead of the mark and the
    // time.
    auto lines = tool_result_lines(TR(true, "first\n" + k.line), 0, 8);
    EXPECT_EQ(lines[1], c(bBLK, std::string(11, ' ')) + c(k.col, k.line)) << k.line;
  }
  std::string wide(200, 'w');
  auto lines = tool_result_lines(TR(true, wide), 0, 8);
  // Of the 200 characters 120 remain, and nothing is added to show that the line was cut.
  EXPECT_EQ(lines[0], ansi("«92»  ✓«0»«90»  0.00s«0»  ") + c(bBLK, std::string(120, 'w')));
}

TEST(ToolDisplay, ControlCharactersInArgumentsAndPreviewsAreVisible) {
  struct Case {
    const char* name;
    Json args;
    std::string want_inside;
  } cases[] = {
      {"run_command", Json{{"command", "echo hi\rrm -rf /"}}, "hi^Mrm -rf /"},
      {"read_file", Json{{"path", "a\x1b]0;t\x07.txt"}}, "a^[]0;t^G.txt"},
      {"http_request", Json{{"url", "http://x/\x1b[2J"}}, "http://x/^[[2J"},
      {"list_files", Json{{"path", "\xC2\x9B?1049h"}}, "<U+009B>?1049h"},
      {"write_file", Json{{"path", "a\nfake row.txt"}}, "a^Jfake row.txt"},
  };
  for (const auto& k : cases) {
    std::string line = call_line(k.name, k.args, 100);
    EXPECT_NE(line.find(k.want_inside), std::string::npos) << k.name << ": " << line;
    EXPECT_EQ(line.find('\r'), std::string::npos) << k.name;
    EXPECT_EQ(line.find('\n'), std::string::npos) << k.name;
    EXPECT_EQ(line.find("\x1b]"), std::string::npos) << k.name;
    EXPECT_EQ(line.find("\x1b[2J"), std::string::npos) << k.name;
  }
  auto lines = tool_result_lines(TR(true, "ok\n\x1b[?1049h\x1b[2Jhidden\x7f"), 0, 8);
  EXPECT_EQ(lines[1], c(bBLK, std::string(11, ' ')) + c(bBLK, "^[[?1049h^[[2Jhidden^?"));
}

TEST(ToolDisplay, AStyledPreviewKeepsItsColoursOnly) {
  // A tool that made its preview safe and coloured it: the colours stay, the first 120 characters
  // that show are kept, and any other sequence still shows as a stand-in.
  TR styled(true, "data",
            c(bCYN, "a.py") + c(bBLK, ":") + c(bYLW, 3) + ": " + std::string(130, 'x'));
  styled.preview_styled = true;
  auto lines = tool_result_lines(styled, 0, 8);
  EXPECT_EQ(lines[0], ansi("«92»  ✓«0»«90»  0.00s«0»  ") +
                          c(bBLK, c(bCYN, "a.py") + c(bBLK, ":") + c(bYLW, 3) + ": " +
                                      std::string(112, 'x') + R));
  styled.preview = "ok\n" + c(bGRN, "+added") + "\x1b]0;title\x07";
  lines = tool_result_lines(styled, 0, 8);
  EXPECT_EQ(lines[1], c(bBLK, std::string(11, ' ')) + c(bGRN, c(bGRN, "+added") + "^[]0;title^G"));
  // The same colours in a preview the tool left as it found it are shown as stand-ins.
  lines = tool_result_lines(TR(true, c(bCYN, "a.py")), 0, 8);
  EXPECT_NE(lines[0].find("^[[96ma.py^[[0m"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace velkor
