/*
 * Checks name wildcards, path patterns, glob expansion and the sorted walk. The first two are
 * matched against strings alone; the last two run on real trees built in a temporary directory,
 * symbolic links included. Expected lists are compared in order, so they pin down the sorting as
 * well as the set of results.
 */
#include "platform/glob.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/fs_walk.h"
#include "tool_test_support.h"

namespace velkor {
namespace {

using tooltest::put;
using tooltest::TempDir;

TEST(Wildcard, ShellStyleMatchingOfWholeNames) {
  struct Case {
    std::string pattern, name;
    bool match;
  };
  std::vector<Case> cases = {
      {"*", ".hidden", true},
      {"*.py", "a.py", true},
      {"*.py", "a.pyc", false},
      {"*.py", ".py", true},
      {"?", "é", true},
      {"??", "é", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"[abc]x", "bx", true},
      {"[!abc]x", "bx", false},
      {"[!abc]x", "dx", true},
      {"[a-c]", "b", true},
      {"[a-c]", "d", false},
      {"[]]", "]", true},
      {"[!]]", "a", true},
      {"[a-]", "-", true},
      {"[z-a]", "z", false},
      {"[!z-a]", "q", true},
      {"[", "[", true},
      {"[ab", "[ab", true},
      {"a\\*", "ab", false},
      {"a\\*", "a\\*", true},
      {"*a*b*", "xxaxxbxx", true},
      {"*a*b", "ab_", false},
      {"Makefile", "makefile", false},
      {"*.TXT", "x.txt", false},
      {"*", "bad\xFF", true},
      {"bad?", "bad\xFF", true},
      {"x*", "x\ny", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Wildcard(c.pattern).match(c.name), c.match) << c.pattern << " vs " << c.name;
  }
}

TEST(PathPattern, DoubleStarSpansDirectoryLevels) {
  auto comps = [](std::initializer_list<std::string_view> l) {
    return std::vector<std::string_view>(l);
  };
  PathPattern py("**/*.py");
  EXPECT_TRUE(py.match(comps({"a.py"}), false));
  EXPECT_TRUE(py.match(comps({"x", "y", "a.py"}), false));
  EXPECT_FALSE(py.match(comps({"x.py", "a.txt"}), false));
  PathPattern src("**/src/*.py");
  EXPECT_TRUE(src.match(comps({"src", "a.py"}), false));
  EXPECT_TRUE(src.match(comps({"lib", "src", "a.py"}), false));
  // "*.py" takes exactly one component, so after "src" it is tried on "x" alone and cannot skip
  // ahead to "a.py".
  EXPECT_FALSE(src.match(comps({"src", "x", "a.py"}), false));
  PathPattern dirs("**");
  EXPECT_TRUE(dirs.dirs_only());
  EXPECT_FALSE(dirs.match(comps({"a.py"}), false));
  EXPECT_TRUE(dirs.match(comps({"a"}), true));
  PathPattern trailing("src/");
  EXPECT_FALSE(trailing.match(comps({"src"}), false));
  PathPattern middle("a/**/b/**");
  EXPECT_TRUE(middle.match(comps({"a", "b"}), true));
  EXPECT_TRUE(middle.match(comps({"a", "x", "b", "y", "z"}), true));
  EXPECT_FALSE(middle.match(comps({"b", "a", "y"}), true));
}

TEST(PathPattern, ManyDoubleStarsOnADeepPathAreAnsweredAtOnce) {
  // Trying every split of every "**" would take on the order of 10^15 steps here.
  std::string many;
  // Twenty pairs make 40 parts, 41 with the final name. Stepping a set of reachable positions
  // through 61 components costs about 41 * 61, or 2,500, steps.
  for (int i = 0; i < 20; ++i) many += "**/d*/";
  std::vector<std::string_view> deep(60, "dir");
  deep.push_back("leaf");
  EXPECT_FALSE(PathPattern(many + "nothing").match(deep, false));
  EXPECT_TRUE(PathPattern(many + "l*").match(deep, false));
  // The pattern needs at least 22 components, 20 for the "d*" parts and two for "dir/leaf", but
  // the path has 20.
  EXPECT_FALSE(
      PathPattern(many + "dir/leaf").match(std::vector<std::string_view>(20, "dir"), false));
}

TEST(GlobExpand, MatchesBelowTheBaseInPathOrder) {
  TempDir d;
  put(d / "a/b.py", "");
  put(d / "a-c.py", "");
  put(d / "a.b/x.py", "");
  put(d / ".git/config", "");
  put(d / "src/deep/er/z.py", "");
  put(d / "elsewhere/inner.py", "");
  ASSERT_EQ(::symlink((d / "elsewhere").c_str(), (d / "src/link").c_str()), 0);
  // Cuts off the base and its slash. A result equal to the base would make substr throw, as it
  // would start past the end, so the bare "**" check below compares the full path.
  auto rel = [&](const std::vector<std::string>& full) {
    std::vector<std::string> out;
    for (const auto& f : full) out.push_back(f.substr(d.path().size() + 1));
    return out;
  };
  using V = std::vector<std::string>;
  // The separator sorts lowest, so "a/b.py" comes before "a-c.py" although "-" is below "/" in
  // ASCII.
  EXPECT_EQ(rel(glob_expand(d.path(), "**/*.py")),
            (V{"a/b.py", "a-c.py", "a.b/x.py", "elsewhere/inner.py", "src/deep/er/z.py"}));
  EXPECT_EQ(rel(glob_expand(d.path(), "*")), (V{".git", "a", "a-c.py", "a.b", "elsewhere", "src"}));
  EXPECT_EQ(rel(glob_expand(d.path(), "src/*")), (V{"src/deep", "src/link"}));
  // A named component goes through a link; "**" does not.
  EXPECT_EQ(rel(glob_expand(d.path(), "src/link/*.py")), (V{"src/link/inner.py"}));
  EXPECT_EQ(rel(glob_expand(d.path(), "src/**")), (V{"src", "src/deep", "src/deep/er"}));
  EXPECT_EQ(rel(glob_expand(d.path(), "**/**/z.py")), (V{"src/deep/er/z.py"}));
  EXPECT_EQ(rel(glob_expand(d.path(), "./a/../a-c.py")), (V{"a-c.py"}));
  EXPECT_TRUE(glob_expand(d.path(), "nothing/*").empty());
  EXPECT_EQ(glob_expand(d.path(), "**").front(), d.path());
  // A final "/" keeps directories only, as it does for a path pattern.
  EXPECT_EQ(rel(glob_expand(d.path(), "*/")), (V{".git", "a", "a.b", "elsewhere", "src"}));
  EXPECT_EQ(rel(glob_expand(d.path(), "src/*/")), (V{"src/deep", "src/link"}));
  EXPECT_TRUE(glob_expand(d.path(), "a-c.py/").empty());
  // Stars inside a set are members of it: "[(-**-z]" holds the ranges "(-*" and "*-z".
  EXPECT_EQ(rel(glob_expand(d.path(), "[(-**-z]-c.py")), (V{"a-c.py"}));
  EXPECT_EQ(rel(glob_expand(d.path(), "**/[(-**-z]-c.py")), (V{"a-c.py"}));
}

TEST(Walk, SortedPreOrderWithoutFollowingLinks) {
  TempDir d;
  put(d / "b/x", "");
  put(d / "a.b", "");
  put(d / "a/y", "");
  put(d / "a-c", "");
  // A link back to the walk's own root: it has to appear once as an entry and not be descended
  // into, or the same tree would be visited again below it.
  ASSERT_EQ(::symlink(d.path().c_str(), (d / "a/loop").c_str()), 0);
  std::vector<std::string> seen;
  walk_tree(d.path(), [&](const WalkEntry& e) {
    seen.push_back(e.path.substr(d.path().size() + 1));
    return true;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "a/loop", "a/y", "a-c", "a.b", "b", "b/x"}));
  EXPECT_TRUE(path_less("a/b", "a-c"));
  EXPECT_TRUE(path_less("a/b", "a.b"));
  EXPECT_TRUE(path_less("B", "a"));
  EXPECT_FALSE(path_less("a", "a"));
  seen.clear();
  walk_tree(d / "missing", [&](const WalkEntry& e) {
    seen.push_back(e.path);
    return true;
  });
  // "a.b" is a regular file, so opening it as a directory fails and the walk yields nothing, as
  // for a missing root.
  walk_tree(d / "a.b", [&](const WalkEntry& e) {
    seen.push_back(e.path);
    return true;
  });
  EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace velkor
