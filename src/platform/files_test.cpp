#include "platform/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/errors.h"
#include "test_support.h"

namespace velkor {
namespace {

mode_t mode_of(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

std::size_t entries_in(const std::string& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST(WriteFileAtomic, OwnerOnlyFileIs0600EvenUnderUmaskZero) {
  test::TempDir tmp;
  mode_t old = umask(0);
  write_file_atomic(tmp / "keys", "{}", {.owner_only = true});
  umask(old);
  EXPECT_EQ(mode_of(tmp / "keys"), 0600u);
  // A later save tightens a file someone loosened.
  chmod((tmp / "keys").c_str(), 0644);
  write_file_atomic(tmp / "keys", "{\"a\": 1}", {.owner_only = true});
  EXPECT_EQ(mode_of(tmp / "keys"), 0600u);
  EXPECT_EQ(test::read_text(tmp / "keys"), "{\"a\": 1}");
}

TEST(WriteFileAtomic, KeepsThePermissionBitsOfTheFileItReplaces) {
  test::TempDir tmp;
  test::write_text(tmp / "run.sh", "old");
  chmod((tmp / "run.sh").c_str(), 0751);
  write_file_atomic(tmp / "run.sh", "new");
  EXPECT_EQ(mode_of(tmp / "run.sh"), 0751u);
  EXPECT_EQ(test::read_text(tmp / "run.sh"), "new");
}

TEST(WriteFileAtomic, WritesThroughASymbolicLink) {
  test::TempDir tmp;
  test::write_text(tmp / "target", "old");
  symlink("target", (tmp / "link").c_str());
  write_file_atomic(tmp / "link", "new");
  EXPECT_TRUE(std::filesystem::is_symlink(tmp / "link"));
  EXPECT_EQ(test::read_text(tmp / "target"), "new");
}

TEST(WriteFileAtomic, AFailedWriteLeavesTheOldFileWholeAndNoTemporary) {
  test::TempDir tmp;
  test::write_text(tmp / "data", "original");
  // A file-size limit binds root too: the write of the temporary file fails part-way.
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 16;
  setrlimit(RLIMIT_FSIZE, &small);
  try {
    write_file_atomic(tmp / "data", std::string(1000, 'x'));
    ADD_FAILURE() << "write succeeded past the size limit";
  } catch (const OsError& e) {
    EXPECT_EQ(e.err(), EFBIG);
    EXPECT_NE(std::string(e.what()).find("'" + (tmp / "data") + "'"), std::string::npos);
  }
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(test::read_text(tmp / "data"), "original");
  EXPECT_EQ(entries_in(tmp.path()), 1u);
}

TEST(WriteFileAtomic, ReportsAMissingDirectoryWithErrnoAndPath) {
  test::TempDir tmp;
  test::write_text(tmp / "file", "x");
  try {
    write_file_atomic(tmp / "file/child", "x");
    ADD_FAILURE();
  } catch (const OsError& e) {
    EXPECT_EQ(std::string(e.what()), "[Errno 20] Not a directory: '" + (tmp / "file/child") + "'");
  }
}

TEST(LoadJsonFile, AnythingButTheExpectedShapeReadsAsEmpty) {
  test::TempDir tmp;
  test::write_text(tmp / "list", "[1, 2]");
  test::write_text(tmp / "garbage", "{not json");
  test::write_text(tmp / "ok", "{\"b\": 1, \"a\": 2}");
  test::write_text(tmp / "binary", std::string("\xFF\x00\x01", 3));
  EXPECT_EQ(load_json_file(tmp / "absent"), Json::object());
  EXPECT_EQ(load_json_file(tmp / "list"), Json::object());
  EXPECT_EQ(load_json_file(tmp / "garbage"), Json::object());
  EXPECT_EQ(load_json_file(tmp / "binary"), Json::object());
  EXPECT_EQ(load_json_file(tmp.path()), Json::object());
  EXPECT_EQ(dump_wire(load_json_file(tmp / "ok")), "{\"b\": 1, \"a\": 2}");
  EXPECT_EQ(load_json_file(tmp / "list", JsonShape::array).size(), 2u);
  EXPECT_EQ(load_json_file(tmp / "ok", JsonShape::array), Json::array());
}

TEST(ReadFileBytes, FailsWithErrnoMessage) {
  EXPECT_THROW(read_file_bytes("/nonexistent/velkor"), OsError);
  try {
    read_file_bytes("/nonexistent/velkor");
  } catch (const OsError& e) {
    EXPECT_STREQ(e.what(), "[Errno 2] No such file or directory: '/nonexistent/velkor'");
  }
}

TEST(RemoveFile, DeletesAFileOrALinkAcceptsAbsenceAndRefusesADirectory) {
  test::TempDir tmp;
  test::write_text(tmp / "target", "kept");
  test::write_text(tmp / "file", "x");
  ASSERT_EQ(symlink((tmp / "target").c_str(), (tmp / "link").c_str()), 0);
  remove_file(tmp / "file");
  remove_file(tmp / "link");
  remove_file(tmp / "never-there");
  EXPECT_FALSE(test::exists(tmp / "file"));
  EXPECT_FALSE(test::exists(tmp / "link"));
  EXPECT_EQ(test::read_text(tmp / "target"), "kept");
  std::filesystem::create_directory(tmp / "dir");
  test::write_text(tmp / "dir/inside", "y");
  try {
    remove_file(tmp / "dir");
    FAIL() << "a directory was accepted";
  } catch (const OsError& e) {
    EXPECT_EQ(e.err(), EISDIR);
    EXPECT_EQ(e.path(), tmp / "dir");
  }
  EXPECT_EQ(test::read_text(tmp / "dir/inside"), "y");
}

TEST(HomePath, FollowsHome) {
  test::ScopedEnv home("HOME", "/tmp/some-home/");
  EXPECT_EQ(home_path(".velkor_keys"), "/tmp/some-home/.velkor_keys");
}

}  // namespace
}  // namespace velkor
