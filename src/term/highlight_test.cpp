#include "term/highlight.h"

#include <gtest/gtest.h>

#include "ansi_template.h"
#include "term/style.h"

namespace velkor {
namespace {

using test::ansi;

struct Case {
  Highlighter hl;
  const char* line;
  const char* want;
};

void check(const std::vector<Case>& cases) {
  for (const auto& k : cases) EXPECT_EQ(k.hl(k.line), ansi(k.want)) << k.line;
}

TEST(Highlight, GenericTokeniser) {
  check({
      // A hash inside a string is not a comment; the trailing comment is grey.
      {_syntax_py, R"(x = "a # b"  # note)", R"(x = «93»"a # b"«0»  «90»# note«0»)"},
      {_syntax_py, "None True property print",
       "«95»«1»None«0» «95»«1»True«0» «95»«1»property«0» print"},
      {_syntax_py, "def f(x2): return 3.5 + 1e10",
       "«95»«1»def«0» f(x2): «95»«1»return«0» «96»3.5«0» + «96»1«0»e10"},
      {_syntax_py, "a // b", "a // b"},
      {_syntax_py, "y = 'it' + \"s", "y = «93»'it'«0» + \"s"},
      {_syntax_py, R"(s = "a\"b")", R"(s = «93»"a\"«0»b")"},
      {_syntax_py, "n = -42.", "n = -«96»42.«0»"},
      {_syntax_py, "0x1F", "«96»0«0»x1F"},
      {_syntax_js, "const s = `if ${x} 42`; // done",
       "«95»«1»const«0» s = `if ${x} 42`; «90»// done«0»"},
      {_syntax_js, "if (a) { return null }",
       "«95»«1»if«0» (a) { «95»«1»return«0» «95»«1»null«0» }"},
      {_syntax_go, "# not a comment // but this is", "# not a comment «90»// but this is«0»"},
      {_syntax_rs, "let mut v = vec![1]; // x",
       "«95»«1»let«0» «95»«1»mut«0» v = vec![«96»1«0»]; «90»// x«0»"},
      {_syntax_rs, "fn main() {}", "«95»«1»fn«0» main() {}"},
      {_syntax_py, "ifé if_ _if", "«95»«1»if«0»é if_ _if"},
      {_syntax_py, "", ""},
      {_syntax_js, "", ""},
  });
}

TEST(Highlight, Shell) {
  check({
      {_syntax_sh, "  npm  install", "«92»«1»npm«0» «97»install«0»"},
      {_syntax_sh, "# comment here", "«90»# comment here«0»"},
      {_syntax_sh, " # comment here", "«92»«1»#«0» «97»comment here«0»"},
      {_syntax_sh, "ls", "«92»«1»ls«0»"},
      {_syntax_sh, "ls   ", "«92»«1»ls«0»"},
      {_syntax_sh, "echo a  b  ", "«92»«1»echo«0» «97»a  b  «0»"},
      {_syntax_sh, "   ", "   "},
      {_syntax_sh, "", ""},
  });
}

TEST(Highlight, Json) {
  check({
      {_syntax_json, R"(  "name":"velkor",)", R"(  «96»"name"«0»: «93»"velkor"«0»,)"},
      {_syntax_json, R"(  "n" :  42,)", R"(  «96»"n"«0» :  «96»42«0»,)"},
      {_syntax_json, R"(  "pi": 3.14, "neg": -1)",
       R"(  «96»"pi"«0»: «96»3.14«0», «96»"neg"«0»: -«96»1«0»)"},
      {_syntax_json, R"(["a", "b", 3])", R"(["a", "b", «96»3«0»])"},
      {_syntax_json, R"({"ok": true, "v": null, "f": false})",
       R"({«96»"ok"«0»: «95»true«0», «96»"v"«0»: «95»null«0», «96»"f"«0»: «95»false«0»})"},
      // A literal inside a string value is coloured too, and its reset ends the yellow.
      {_syntax_json, R"("s": "is true now")", R"(«96»"s"«0»: «93»"is «95»true«0» now"«0»)"},
      {_syntax_json, R"("id": "a1", "x1": 2)",
       R"(«96»"id"«0»: «93»"a1"«0», «96»"x1"«0»: «96»2«0»)"},
      {_syntax_json, R"("v": "")", R"(«96»"v"«0»: «93»""«0»)"},
      // White space is Unicode's: a no-break space before a value becomes the one blank too.
      {_syntax_json, "\"k\":\u00a0\"v\"", R"(«96»"k"«0»: «93»"v"«0»)"},
      {_syntax_json, "", ""},
  });
}

TEST(Highlight, SyntaxersTable) {
  struct Row {
    const char* tag;
    Highlighter hl;
  } rows[] = {{"python", _syntax_py}, {"py", _syntax_py},    {"javascript", _syntax_js},
              {"js", _syntax_js},     {"ts", _syntax_js},    {"typescript", _syntax_js},
              {"jsx", _syntax_js},    {"tsx", _syntax_js},   {"rust", _syntax_rs},
              {"rs", _syntax_rs},     {"go", _syntax_go},    {"bash", _syntax_sh},
              {"sh", _syntax_sh},     {"shell", _syntax_sh}, {"zsh", _syntax_sh},
              {"json", _syntax_json}};
  EXPECT_EQ(SYNTAXERS.size(), std::size(rows));
  for (const auto& r : rows) EXPECT_EQ(find_syntaxer(r.tag), r.hl) << r.tag;
  EXPECT_EQ(find_syntaxer("Python"), nullptr);  // callers choose the case
  EXPECT_EQ(find_syntaxer("python title"), nullptr);
  EXPECT_EQ(find_syntaxer(""), nullptr);
  EXPECT_EQ(PY_KW.size(), 36u);
  EXPECT_EQ(JS_KW.size(), 27u);
  EXPECT_EQ(RS_KW.size(), 27u);
  EXPECT_EQ(GO_KW.size(), 24u);
}

TEST(Highlight, HugeLinesStayLinear) {
  // Unpaired quotes and long runs must not make a 100,000-character line slow.
  std::string line = "\"" + std::string(100000, 'a');
  EXPECT_EQ(_syntax_py(line), "\"" + std::string(100000, 'a'));
  std::string quotes(100000, '\'');
  quotes.back() = 'x';
  EXPECT_EQ(strip_ansi(_syntax_js(quotes)), quotes);
  std::string digits(100000, '7');
  EXPECT_EQ(_syntax_json(digits + "x"), digits + "x");
}

}  // namespace
}  // namespace velkor
