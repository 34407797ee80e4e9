#include "platform/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "test_support.h"

namespace velkor {
namespace {

TEST(Resolve, JoinsResolvesLinksAndAppliesDotDot) {
  test::TempDir tmp;
  const std::string& root = tmp.path();
  std::filesystem::create_directories(root + "/real/sub");
  std::filesystem::create_directories(root + "/work");
  symlink((root + "/real").c_str(), (root + "/link").c_str());
  symlink("real/sub", (root + "/rel").c_str());
  symlink("nowhere", (root + "/dangling").c_str());
  symlink("loop_b", (root + "/loop_a").c_str());
  symlink("loop_a", (root + "/loop_b").c_str());
  const std::string wd = root + "/work";
  struct Case {
    std::string path, expected;
  } cases[] = {
      {"", wd},
      {".", wd},
      {"a.txt", wd + "/a.txt"},
      {"./x/../y", wd + "/y"},
      {"../link/sub/f", root + "/real/sub/f"},
      // ".." after a link applies to the link's target, not to the link's own parent.
      {"../rel/..", root + "/real"},
      {"../link/missing/deeper/..", root + "/real/missing"},
      {"~/notes", wd + "/~/notes"},
      {"~", wd + "/~"},
      {root + "/link", root + "/real"},
      {"//" + root.substr(1) + "/link/./sub", root + "/real/sub"},
      {"../dangling", root + "/nowhere"},
      {"/", "/"},
      {"/..", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(_resolve(wd, c.path), c.expected) << c.path;
  // A link cycle resolves to something without hanging.
  EXPECT_FALSE(_resolve(wd, "../loop_a/x").empty());
}

TEST(Resolve, KeepLinkVariantLeavesAFinalLinkAlone) {
  test::TempDir tmp;
  std::filesystem::create_directories(tmp / "real");
  symlink((tmp / "real").c_str(), (tmp / "link").c_str());
  EXPECT_EQ(_resolve_keep_link(tmp.path(), "link"), tmp / "link");
  EXPECT_EQ(_resolve_keep_link(tmp.path(), "link/x"), tmp / "real/x");
  EXPECT_EQ(_resolve(tmp.path(), "link"), tmp / "real");
}

TEST(PathHelpers, JoinBaseAndDir) {
  EXPECT_EQ(path_join("/a", "b"), "/a/b");
  EXPECT_EQ(path_join("/a/", "b"), "/a/b");
  EXPECT_EQ(path_join("/a", "/b"), "/b");
  EXPECT_EQ(path_basename("/a/b.txt"), "b.txt");
  EXPECT_EQ(path_dirname("/a/b.txt"), "/a");
  EXPECT_EQ(path_dirname("/b"), "/");
}

}  // namespace
}  // namespace velkor
