/*
 * Exercises the status queries on real files and symbolic links in a temporary directory. One test
 * compares the path queries that do and do not follow links. The other checks that a walk's
 * entries, queried through their parent's descriptor, agree with a query of the full path.
 */
#include "platform/fs_walk.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "platform/fs_ops.h"
#include "test_support.h"

namespace velkor {
namespace {

TEST(FileStatus, FollowsLinksOnlyWhenAsked) {
  test::TempDir tmp;
  test::write_text(tmp / "dir/file", "12345");
  ASSERT_EQ(::symlink("dir", (tmp / "to_dir").c_str()), 0);
  ASSERT_EQ(::symlink("missing", (tmp / "dangling").c_str()), 0);

  auto file = stat_path(tmp / "dir/file");
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->is_regular());
  EXPECT_EQ(file->size, 5);
  EXPECT_EQ(mode_string(file->mode)[0], '-');

  auto followed = stat_path(tmp / "to_dir");
  auto link = lstat_path(tmp / "to_dir");
  ASSERT_TRUE(followed && link);
  EXPECT_TRUE(followed->is_dir());
  EXPECT_TRUE(link->is_symlink());
  EXPECT_TRUE(followed->same_file(*stat_path(tmp / "dir")));
  EXPECT_FALSE(link->same_file(*followed));

  // Clearing errno first shows that ENOENT comes from this call: following the link fails on its
  // absent target, while the link itself still has a status.
  errno = 0;
  EXPECT_FALSE(stat_path(tmp / "dangling"));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(lstat_path(tmp / "dangling"));
}

TEST(FileStatus, WalkedEntriesMatchTheirPaths) {
  test::TempDir tmp;
  test::write_text(tmp / "a/b.txt", "abc");
  ASSERT_EQ(::symlink("a/b.txt", (tmp / "link").c_str()), 0);
  std::map<std::string, std::pair<EntryType, EntryType>> seen;  // followed, not followed
  walk_tree(tmp.path(), [&](const WalkEntry& e) {
    auto followed = stat_entry(e, true);
    auto own = stat_entry(e, false);
    EXPECT_TRUE(followed && own) << e.path;
    if (followed && own) {
      seen[std::string(e.name)] = {followed->type, own->type};
      EXPECT_EQ(followed->size, stat_path(e.path)->size);
    }
    // Returning true lets the walk go down into "a", which is how it reaches "b.txt".
    return true;
  });
  using P = std::pair<EntryType, EntryType>;
  EXPECT_EQ(seen["a"], P(EntryType::directory, EntryType::directory));
  EXPECT_EQ(seen["b.txt"], P(EntryType::regular, EntryType::regular));
  EXPECT_EQ(seen["link"], P(EntryType::regular, EntryType::symlink));
}

}  // namespace
}  // namespace velkor
