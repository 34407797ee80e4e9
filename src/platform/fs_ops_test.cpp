#include "platform/fs_ops.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/errors.h"
#include "tool_test_support.h"

namespace velkor {
namespace {

using tooltest::get;
using tooltest::put;
using tooltest::TempDir;

TEST(FsOps, ModeStrings) {
  EXPECT_EQ(mode_string(S_IFREG | 0644), "-rw-r--r--");
  EXPECT_EQ(mode_string(S_IFDIR | 0755), "drwxr-xr-x");
  EXPECT_EQ(mode_string(S_IFREG | 04755), "-rwsr-xr-x");
  EXPECT_EQ(mode_string(S_IFREG | 04644), "-rwSr--r--");
  EXPECT_EQ(mode_string(S_IFREG | 02750), "-rwxr-s---");
  EXPECT_EQ(mode_string(S_IFDIR | 01777), "drwxrwxrwt");
  EXPECT_EQ(mode_string(S_IFDIR | 01776), "drwxrwxrwT");
  EXPECT_EQ(mode_string(S_IFLNK | 0777), "lrwxrwxrwx");
  EXPECT_EQ(mode_string(S_IFIFO | 0600), "prw-------");
  EXPECT_EQ(mode_string(S_IFCHR | 0666), "crw-rw-rw-");
}

TEST(FsOps, MakeDirCreatesOneLevelOnly) {
  TempDir d;
  make_dir(d / "one");
  make_dir(d / "one");  // existing: no error
  EXPECT_TRUE(tooltest::exists(d / "one"));
  EXPECT_THROW(make_dir(d / "missing/two"), OsError);
  EXPECT_FALSE(tooltest::exists(d / "missing"));
  put(d / "file", "x");
  EXPECT_THROW(make_dir(d / "file"), OsError);
}

TEST(FsOps, RenameNoReplaceKeepsAnExistingTarget) {
  TempDir d;
  put(d / "a", "old");
  put(d / "b", "taken");
  try {
    rename_no_replace(d / "a", d / "b");
    ADD_FAILURE() << "rename over an existing file succeeded";
  } catch (const OsError& e) {
    EXPECT_EQ(e.err(), EEXIST);
  }
  EXPECT_EQ(get(d / "a"), "old");
  EXPECT_EQ(get(d / "b"), "taken");
  rename_no_replace(d / "a", d / "c");
  EXPECT_FALSE(tooltest::exists(d / "a"));
  EXPECT_EQ(get(d / "c"), "old");
  EXPECT_THROW(rename_no_replace(d / "a", d / "d"), OsError);
}

TEST(FsOps, RemoveTreeNeverFollowsLinks) {
  TempDir d;
  put(d / "keep/file", "x");
  put(d / "tree/a/b/c", "x");
  ASSERT_EQ(::symlink((d / "keep").c_str(), (d / "tree/a/link").c_str()), 0);
  remove_tree(d / "tree");
  EXPECT_FALSE(tooltest::exists(d / "tree"));
  EXPECT_EQ(get(d / "keep/file"), "x");
  EXPECT_THROW(remove_tree(d / "tree"), OsError);
}

// /dev/shm is a different file system from /tmp on most systems; the move must then copy.
TEST(FsOps, MovesAcrossFileSystemsKeepBitsTimesAndLinks) {
  TempDir d;
  struct stat a {
  }, b{};
  if (::stat("/dev/shm", &b) != 0 || ::stat(d.path().c_str(), &a) != 0 || a.st_dev == b.st_dev) {
    GTEST_SKIP() << "no second file system to move to";
  }
  std::string other = "/dev/shm/velkor-move-" + std::to_string(::getpid());
  put(d / "tree/run.sh", "echo\n");
  ::chmod((d / "tree/run.sh").c_str(), 0741);
  timespec times[2] = {{1200000000, 0}, {1300000000, 0}};
  ::utimensat(AT_FDCWD, (d / "tree/run.sh").c_str(), times, 0);
  ASSERT_EQ(::symlink("run.sh", (d / "tree/link").c_str()), 0);
  move_across(d / "tree", other);
  EXPECT_FALSE(tooltest::exists(d / "tree"));
  struct stat st {};
  ::stat((other + "/run.sh").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0741u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1300000000);
  ::lstat((other + "/link").c_str(), &st);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  put(d / "single.txt", "one");
  move_across(d / "single.txt", other + "/single.txt");
  EXPECT_EQ(get(other + "/single.txt"), "one");
  remove_tree(other);
}

TEST(FsOps, CopyOfWhatIsNeitherFileNorDirectoryCreatesNothing) {
  TempDir wd;
  ASSERT_EQ(::mkfifo((wd / "fifo").c_str(), 0600), 0);
  try {
    copy_path(wd / "fifo", wd / "out");
    ADD_FAILURE() << "a FIFO was copied";
  } catch (const FsError& e) {
    EXPECT_EQ(std::string(e.what()), "'" + wd / "fifo" + "' is not a regular file");
  }
  EXPECT_NE(::access((wd / "out").c_str(), F_OK), 0);
}

TEST(FsOps, TouchCreatesOrOnlyRenewsTimes) {
  TempDir wd;
  touch_file(wd / "a/b/new");
  EXPECT_EQ(get(wd / "a/b/new"), "");
  // A FIFO without a reader is touched, never opened and waited on.
  ASSERT_EQ(::mkfifo((wd / "fifo").c_str(), 0600), 0);
  touch_file(wd / "fifo");
  put(wd / "file", "x");
  EXPECT_THROW(touch_file(wd / "file/below"), OsError);
}

TEST(FsOps, ScratchDirIsEmptyAndGoesAway) {
  std::string path;
  {
    ScratchDir scratch;
    path = scratch.path();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    put(path + "/left", "x");
  }
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
}

}  // namespace
}  // namespace velkor
