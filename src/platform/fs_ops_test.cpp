/*
 * Runs the file-system operations on real files, mostly in temporary directories, and compares the
 * contents, bits, times and errors they leave. Where the errno or the exact message matters, the
 * call stands in a try block with ADD_FAILURE after it, so a call that wrongly succeeds is
 * reported as well. Two tests depend on the machine: the move between file systems is skipped
 * without a second one, and the copy as another user is added only where switching users is
 * possible.
 */
#include "platform/fs_ops.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "as_user.h"
#include "file_size_cap.h"
#include "platform/errors.h"
#include "platform/interrupt.h"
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
  // The special bits share a position with an execute bit: a capital letter means that the execute
  // bit is off, as here for the owner and with 01776 for others.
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
  // mkdir reports the missing parent, and make_dir, unlike make_dirs, does not create it.
  EXPECT_THROW(make_dir(d / "missing/two"), OsError);
  EXPECT_FALSE(tooltest::exists(d / "missing"));
  put(d / "file", "x");
  // mkdir fails with EEXIST here just as for a directory; the lookup after it tells the two apart.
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
  // Both files are read back, since a refusal has to leave the source in place as well as the
  // target.
  EXPECT_EQ(get(d / "a"), "old");
  EXPECT_EQ(get(d / "b"), "taken");
  rename_no_replace(d / "a", d / "c");
  EXPECT_FALSE(tooltest::exists(d / "a"));
  EXPECT_EQ(get(d / "c"), "old");
  // The source was moved away by the call above, so this fails for want of a source, not because
  // the target is taken.
  EXPECT_THROW(rename_no_replace(d / "a", d / "d"), OsError);
}

TEST(FsOps, RemoveTreeNeverFollowsLinks) {
  TempDir d;
  put(d / "keep/file", "x");
  put(d / "tree/a/b/c", "x");
  // The link leads out of the tree to "keep". Following it would delete keep/file, which is
  // checked after the removal.
  ASSERT_EQ(::symlink((d / "keep").c_str(), (d / "tree/a/link").c_str()), 0);
  remove_tree(d / "tree");
  EXPECT_FALSE(tooltest::exists(d / "tree"));
  EXPECT_EQ(get(d / "keep/file"), "x");
  // A path that is already gone is an error, not a silent success.
  EXPECT_THROW(remove_tree(d / "tree"), OsError);
}

// /dev/shm is a different file system from /tmp on most systems; the move must then copy.
TEST(FsOps, MovesAcrossFileSystemsKeepBitsTimesAndLinks) {
  TempDir d;
  struct stat a {
  }, b{};
  // Equal device numbers mean that a plain rename would do and the copying path would not run.
  if (::stat("/dev/shm", &b) != 0 || ::stat(d.path().c_str(), &a) != 0 || a.st_dev == b.st_dev) {
    GTEST_SKIP() << "no second file system to move to";
  }
  // The process id keeps simultaneous runs apart. This directory lies outside the TempDir, hence
  // the remove_tree at the end.
  std::string other = "/dev/shm/velkor-move-" + std::to_string(::getpid());
  put(d / "tree/run.sh", "echo\n");
  ::chmod((d / "tree/run.sh").c_str(), 0741);
  // Access time first, modification time second. Both lie far in the past, so a copy that merely
  // got the current time would be noticed.
  timespec times[2] = {{1200000000, 0}, {1300000000, 0}};
  ::utimensat(AT_FDCWD, (d / "tree/run.sh").c_str(), times, 0);
  // The target is relative text and must arrive as a link; lstat below looks at the link, not at
  // run.sh.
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
  // Takes the branch for a single file, where the first move took the one for directories. It
  // needs the directory that the first move created.
  move_across(d / "single.txt", other + "/single.txt");
  EXPECT_EQ(get(other + "/single.txt"), "one");
  remove_tree(other);
}

TEST(FsOps, CopyOfWhatIsNeitherFileNorDirectoryCreatesNothing) {
  TempDir wd;
  ASSERT_EQ(::mkfifo((wd / "fifo").c_str(), 0600), 0);
  try {
    // copy_path decides on the type from stat, before any open, so the FIFO without a writer
    // cannot block the test.
    copy_path(wd / "fifo", wd / "out");
    ADD_FAILURE() << "a FIFO was copied";
  } catch (const FsError& e) {
    EXPECT_EQ(std::string(e.what()), "'" + wd / "fifo" + "' is not a regular file");
  }
  EXPECT_NE(::access((wd / "out").c_str(), F_OK), 0);
}

// Followed, a link to a directory that holds it repeats the tree level after level until the disk
// is full: refused before anything is written, the link named.
TEST(FsOps, CopyRefusesALinkBackUpTheTreeBeforeWritingAnything) {
  TempDir wd;
  put(wd / "src/a.txt", "a");
  put(wd / "src/deep/er/b.txt", "b");
  put(wd / "out/keep.txt", "kept");
  put(wd / "elsewhere/c.txt", "c");
  struct Case {
    std::string link;    // inside src
    std::string target;  // as written in the link
    std::string dest;
  };
  // Relative targets are resolved from the directory that holds the link: "up" leads to the
  // directory above src, "self" to src, "deep/er/back" to src again and "deep/er/parent" to
  // src/deep. "to-dest" leads to no parent of src but to the directory in which the copy is to be
  // made.
  const std::vector<Case> cases = {
      {"up", "..", "new/deep/copy"},
      {"self", ".", "new/deep/copy"},
      {"deep/er/back", "../..", "new/deep/copy"},
      {"deep/er/parent", "..", "new/deep/copy"},
      {"root", "/", "new/deep/copy"},
      {"to-dest", wd / "out", "out/copy"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.link);
    // The path through which the copy meets the link, and so the one expected in the message.
    std::string link = wd / ("src/" + tc.link);
    ASSERT_EQ(::symlink(tc.target.c_str(), link.c_str()), 0);
    try {
      copy_path(wd / "src", wd / tc.dest);
      ADD_FAILURE() << "a looping tree was copied";
    } catch (const OsError& e) {
      EXPECT_EQ(e.what(), "[Errno 40] Too many levels of symbolic links: '" + link + "'");
    }
    EXPECT_FALSE(tooltest::exists(wd / "new"));
    EXPECT_FALSE(tooltest::exists(wd / "out/copy"));
    EXPECT_EQ(get(wd / "out/keep.txt"), "kept");
    ::unlink(link.c_str());
  }
  // A link that leads elsewhere is copied as what it points to.
  ASSERT_EQ(::symlink((wd / "elsewhere").c_str(), (wd / "src/other").c_str()), 0);
  // "other" leads to a directory that is not among those being copied, so its contents arrive as a
  // real directory.
  copy_path(wd / "src", wd / "out/copy");
  EXPECT_EQ(get(wd / "out/copy/other/c.txt"), "c");
  EXPECT_EQ(get(wd / "out/copy/deep/er/b.txt"), "b");
}

// A copy that fails part-way takes back the files, directories (read-only ones too) and parents it
// made, and nothing that was there before.
TEST(FsOps, ACopyThatFailsPartWayLeavesNothingBehind) {
  TempDir wd;
  // Lets a different user pass through the temporary directory; the mode 0777 on "out" below lets
  // that user create entries there.
  ASSERT_EQ(::chmod(wd.path().c_str(), 0755), 0);
  put(wd / "src/a/one.txt", "1");
  put(wd / "src/a/two.txt", "2");
  // Larger than the cap of 50000 bytes used below, while the other files stay far under it.
  // Entries are copied in name order, so "a" is done before "m" fails.
  put(wd / "src/m/big.bin", std::string(100000, 'x'));
  put(wd / "src/z/secret.txt", "s");
  ::chmod((wd / "src/a").c_str(), 0555);
  put(wd / "out/keep.txt", "kept");
  ::chmod((wd / "out").c_str(), 0777);
  struct Case {
    const char* name;
    std::function<std::string()> copy;  // the failure's message
    std::string failure;
  };
  // Turns the outcome into text, which can be compared directly and handed back from a run as
  // another user. "copied" matches none of the expected messages, so an unexpected success shows
  // up.
  auto copy_to = [&](const std::string& dest) {
    try {
      copy_path(wd / "src", dest);
      return std::string("copied");
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  };
  std::vector<Case> cases = {
      {"file-size limit",
       [&] {
         install_interrupt_handlers();  // SIGXFSZ ignored: the limit is an ordinary failure
         // Holds only until the lambda returns, so the checks and the next case run without the
         // limit.
         test::ScopedFileSizeCap cap(50000);
         return copy_to(wd / "out/new/copy");
       },
       "[Errno 27] File too large: '" + wd / "out/new/copy/m/big.bin" + "'"},
  };
  if (test::can_switch_user()) {
    ::chmod((wd / "src/z/secret.txt").c_str(), 0600);
    cases.push_back({"an unreadable file, as another user",
                     [&] {
                       return test::run_as_user(test::kNobody,
                                                [&] { return copy_to(wd / "out/deep/er/copy"); })
                           .value_or("no child");
                     },
                     "[Errno 13] Permission denied: '" + wd / "src/z/secret.txt" + "'"});
  }
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(tc.copy(), tc.failure);
    std::vector<std::string> left;
    // Lists only the top level, which is enough: something left at any depth below would show as
    // its topmost directory, "new" or "deep".
    for (const auto& e : std::filesystem::directory_iterator(wd / "out")) {
      left.push_back(e.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(get(wd / "out/keep.txt"), "kept");
    EXPECT_EQ(get(wd / "src/a/two.txt"), "2");
  }
}

TEST(FsOps, TouchCreatesOrOnlyRenewsTimes) {
  TempDir wd;
  touch_file(wd / "a/b/new");
  EXPECT_EQ(get(wd / "a/b/new"), "");
  // A FIFO without a reader is touched, never opened and waited on.
  ASSERT_EQ(::mkfifo((wd / "fifo").c_str(), 0600), 0);
  // Setting the times by path succeeds, so touch_file returns before its open.
  touch_file(wd / "fifo");
  put(wd / "file", "x");
  // The parent exists but is a file, so make_dirs raises the error before any times are set.
  EXPECT_THROW(touch_file(wd / "file/below"), OsError);
}

TEST(FsOps, ScratchDirIsEmptyAndGoesAway) {
  // Declared outside the block, because the path is needed after the ScratchDir has been destroyed
  // at the closing brace.
  std::string path;
  {
    ScratchDir scratch;
    path = scratch.path();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Leaves something inside, so the destructor has to remove a directory that is not empty.
    put(path + "/left", "x");
  }
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
}

}  // namespace
}  // namespace velkor
