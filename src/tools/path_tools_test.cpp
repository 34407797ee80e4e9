#include "tools/path_tools.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/json_text.h"
#include "tool_test_support.h"

namespace velkor {
namespace {

using tooltest::exists;
using tooltest::get;
using tooltest::put;
using tooltest::TempDir;

struct stat stat_of(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st;
}

TEST(DeletePath, RemovesFilesAndDirectories) {
  TempDir wd;
  put(wd / "f.txt", "x");
  put(wd / "tree/a/b.txt", "x");
  ::mkdir((wd / "empty").c_str(), 0755);
  struct Case {
    Json args;
    bool ok;
    std::string data;
  };
  std::vector<Case> cases = {
      {{{"path", "f.txt"}}, true, "Deleted " + wd / "f.txt"},
      {{{"path", "tree"}}, false, "[Errno 39] Directory not empty: '" + wd / "tree" + "'"},
      {{{"path", "empty"}}, true, "Deleted " + wd / "empty"},
      {{{"path", "tree"}, {"recursive", true}}, true, "Deleted " + wd / "tree"},
      {{{"path", "gone"}}, false, "[Errno 2] No such file or directory: '" + wd / "gone" + "'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    TR r = impl_delete_path(c.args, wd.path());
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.data, c.data);
  }
  EXPECT_FALSE(exists(wd / "tree"));
  EXPECT_FALSE(exists(wd / "f.txt"));
}

TEST(DeletePath, RemovesALinkNeverWhatItPointsTo) {
  TempDir wd;
  put(wd / "real/keep.txt", "x");
  ASSERT_EQ(::symlink((wd / "real").c_str(), (wd / "link").c_str()), 0);
  ASSERT_EQ(::symlink((wd / "missing").c_str(), (wd / "dangling").c_str()), 0);
  TR r = impl_delete_path({{"path", "link"}, {"recursive", true}}, wd.path());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.data, "Deleted " + wd / "link");
  EXPECT_FALSE(exists(wd / "link"));
  EXPECT_EQ(get(wd / "real/keep.txt"), "x");
  r = impl_delete_path({{"path", "dangling"}}, wd.path());
  EXPECT_EQ(r.data, "Deleted " + wd / "dangling");
  // A link inside a tree is removed as a link too.
  put(wd / "tree/x", "x");
  ASSERT_EQ(::symlink((wd / "real").c_str(), (wd / "tree/inner").c_str()), 0);
  EXPECT_TRUE(impl_delete_path({{"path", "tree"}, {"recursive", true}}, wd.path()).ok);
  EXPECT_EQ(get(wd / "real/keep.txt"), "x");
}

TEST(MakeDirectory, CreatesParentsAndAcceptsExistingDirectories) {
  TempDir wd;
  TR r = impl_make_directory({{"path", "a/b/c"}}, wd.path());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.data, "Created " + wd / "a/b/c");
  r = impl_make_directory({{"path", "a/b"}}, wd.path());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.data, "Created " + wd / "a/b");
  put(wd / "file", "x");
  r = impl_make_directory({{"path", "file"}}, wd.path());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.data, "[Errno 17] File exists: '" + wd / "file" + "'");
  r = impl_make_directory({{"path", "file/sub"}}, wd.path());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.data, "[Errno 20] Not a directory: '" + wd / "file/sub" + "'");
}

TEST(CopyPath, FilesKeepBitsAndTimesAndGoIntoDirectories) {
  TempDir wd;
  put(wd / "src.sh", "echo hi\n");
  ::chmod((wd / "src.sh").c_str(), 0750);
  timespec times[2] = {{1000000000, 0}, {1100000000, 0}};
  ::utimensat(AT_FDCWD, (wd / "src.sh").c_str(), times, 0);
  ::mkdir((wd / "out").c_str(), 0755);

  TR r = impl_copy_path({{"src", "src.sh"}, {"dest", "out"}}, wd.path());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.data, "Copied src.sh → " + wd / "out");
  EXPECT_EQ(get(wd / "out/src.sh"), "echo hi\n");
  EXPECT_EQ(stat_of(wd / "out/src.sh").st_mode & 07777, 0750u);
  EXPECT_EQ(stat_of(wd / "out/src.sh").st_mtim.tv_sec, 1100000000);

  put(wd / "target.txt", "old");
  r = impl_copy_path({{"src", "src.sh"}, {"dest", "target.txt"}}, wd.path());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(get(wd / "target.txt"), "echo hi\n");

  r = impl_copy_path({{"src", "src.sh"}, {"dest", "src.sh"}}, wd.path());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.data, "'" + wd / "src.sh" + "' and '" + wd / "src.sh" + "' are the same file");
  r = impl_copy_path({{"src", "nope"}, {"dest", "x"}}, wd.path());
  EXPECT_EQ(r.data, "[Errno 2] No such file or directory: '" + wd / "nope" + "'");
  ASSERT_EQ(::mkfifo((wd / "fifo").c_str(), 0600), 0);
  r = impl_copy_path({{"src", "fifo"}, {"dest", "x"}}, wd.path());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.data, "'" + wd / "fifo" + "' is not a regular file");
}

TEST(CopyPath, TreesAreCopiedWithLinksFollowed) {
  TempDir wd;
  put(wd / "src/a.txt", "a");
  put(wd / "src/sub/b.txt", "b");
  put(wd / "other/c.txt", "c");
  ASSERT_EQ(::symlink((wd / "other").c_str(), (wd / "src/linked").c_str()), 0);
  ::chmod((wd / "src/sub").c_str(), 0700);

  TR r = impl_copy_path({{"src", "src"}, {"dest", "deep/copy"}}, wd.path());
  EXPECT_TRUE(r.ok) << r.data;
  EXPECT_EQ(r.data, "Copied src → " + wd / "deep/copy");
  EXPECT_EQ(get(wd / "deep/copy/a.txt"), "a");
  EXPECT_EQ(get(wd / "deep/copy/sub/b.txt"), "b");
  EXPECT_EQ(get(wd / "deep/copy/linked/c.txt"), "c");
  struct stat lst {};
  ::lstat((wd / "deep/copy/linked").c_str(), &lst);
  EXPECT_TRUE(S_ISDIR(lst.st_mode));
  EXPECT_EQ(stat_of(wd / "deep/copy/sub").st_mode & 07777, 0700u);

  r = impl_copy_path({{"src", "src"}, {"dest", "deep/copy"}}, wd.path());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.data, "[Errno 17] File exists: '" + wd / "deep/copy" + "'");
  // The failed copy takes back only what it made: the copy that was there stays.
  EXPECT_EQ(get(wd / "deep/copy/a.txt"), "a");
}

TEST(CopyPath, RefusesEndlessCopies) {
  TempDir wd;
  put(wd / "src/a.txt", "a");
  TR r = impl_copy_path({{"src", "src"}, {"dest", "src/inner"}}, wd.path());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.data,
            "Cannot copy a directory '" + wd / "src" + "' into itself '" + wd / "src/inner" + "'");
  EXPECT_FALSE(exists(wd / "src/inner"));
  // A link back up the tree would be followed forever: refused before anything is written.
  ASSERT_EQ(::symlink((wd / "src").c_str(), (wd / "src/loop").c_str()), 0);
  r = impl_copy_path({{"src", "src"}, {"dest", "copy"}}, wd.path());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.data, "[Errno 40] Too many levels of symbolic links: '" + wd / "src/loop" + "'");
  EXPECT_FALSE(exists(wd / "copy"));
}

TEST(MovePath, RenamesAndMovesIntoDirectories) {
  TempDir wd;
  put(wd / "a.txt", "a");
  put(wd / "b.txt", "b");
  put(wd / "dir/b.txt", "old b");
  TR r = impl_move_path({{"src", "a.txt"}, {"dest", "renamed.txt"}}, wd.path());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.data, "Moved a.txt → " + wd / "renamed.txt");
  EXPECT_EQ(get(wd / "renamed.txt"), "a");
  EXPECT_FALSE(exists(wd / "a.txt"));

  r = impl_move_path({{"src", "renamed.txt"}, {"dest", "dir"}}, wd.path());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.data, "Moved renamed.txt → " + wd / "dir");
  EXPECT_EQ(get(wd / "dir/renamed.txt"), "a");

  r = impl_move_path({{"src", "b.txt"}, {"dest", "dir"}}, wd.path());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.data, "Destination path '" + wd / "dir/b.txt" + "' already exists");
  EXPECT_EQ(get(wd / "b.txt"), "b");

  put(wd / "c.txt", "c");
  r = impl_move_path({{"src", "c.txt"}, {"dest", "b.txt"}}, wd.path());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(get(wd / "b.txt"), "c");

  r = impl_move_path({{"src", "missing"}, {"dest", "x"}}, wd.path());
  EXPECT_EQ(r.data, "[Errno 2] No such file or directory: '" + wd / "missing" + "'");

  r = impl_move_path({{"src", "dir"}, {"dest", "dir/sub"}}, wd.path());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.data,
            "Cannot move a directory '" + wd / "dir" + "' into itself '" + wd / "dir/sub" + "'.");
}

TEST(MovePath, ALinkGivenAsSourceMovesWhatItPointsTo) {
  TempDir wd;
  put(wd / "real.txt", "r");
  ASSERT_EQ(::symlink((wd / "real.txt").c_str(), (wd / "link.txt").c_str()), 0);
  TR r = impl_move_path({{"src", "link.txt"}, {"dest", "moved.txt"}}, wd.path());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.data, "Moved real.txt → " + wd / "moved.txt");
  EXPECT_EQ(get(wd / "moved.txt"), "r");
  EXPECT_FALSE(exists(wd / "real.txt"));
  EXPECT_TRUE(exists(wd / "link.txt"));
}

}  // namespace
}  // namespace velkor
