#include "tools/survey_tools.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "platform/json_text.h"
#include "platform/text.h"
#include "tool_test_support.h"
#include "tools/registry.h"

namespace velkor {
namespace {

using tooltest::put;
using tooltest::TempDir;

void set_mtime_local(const std::string& path, int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  timespec t{std::mktime(&tm), 0};
  timespec times[2] = {t, t};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

TEST(ListFiles, DirectoriesFirstThenFilesByName) {
  TempDir wd;
  put(wd / "b.txt", "bb");
  put(wd / "A.md", "a");
  put(wd / "src/main.py", "");
  put(wd / ".hidden", "h");
  TR r = impl_list_files(Json::object(), wd.path());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.data, "📁  src/\n📄  A.md  (1 B)\n📄  b.txt  (2 B)");
  r = impl_list_files({{"show_hidden", true}}, wd.path());
  EXPECT_EQ(r.data, "📁  src/\n📄  .hidden  (1 B)\n📄  A.md  (1 B)\n📄  b.txt  (2 B)");
}

TEST(ListFiles, RecursiveListingInterleavesByNameAndHidesOnlyDotNames) {
  TempDir wd;
  put(wd / ".git/HEAD", "ref");
  put(wd / ".git/.keep", "");
  put(wd / "src/util/a.py", "a");
  put(wd / "b.py", "bb");
  TR r = impl_list_files({{"recursive", true}}, wd.path());
  EXPECT_EQ(r.data,
            "📁  src/\n📁  src/util/\n📄  .git/HEAD  (3 B)\n📄  src/util/a.py  (1 B)\n"
            "📄  b.py  (2 B)");
  r = impl_list_files({{"recursive", true}, {"path", "missing"}}, wd.path());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.data, "(empty)");
}

TEST(ListFiles, ExtensionFilterAppliesToFilesOnly) {
  TempDir wd;
  put(wd / "main.py", "");
  put(wd / "archive.tar.gz", "");
  put(wd / ".bashrc", "");
  put(wd / "pkg.py/inner", "");
  struct Case {
    Json args;
    std::string data;
  };
  std::vector<Case> cases = {
      {{{"ext_filter", ".py"}}, "📁  pkg.py/\n📄  main.py  (0 B)"},
      {{{"ext_filter", "py"}}, "📁  pkg.py/\n📄  main.py  (0 B)"},
      {{{"ext_filter", ".PY"}}, "📁  pkg.py/"},
      {{{"ext_filter", "gz"}}, "📁  pkg.py/\n📄  archive.tar.gz  (0 B)"},
      {{{"ext_filter", "bashrc"}, {"show_hidden", true}}, "📁  pkg.py/"},
      {{{"ext_filter", "."}}, "📁  pkg.py/\n📄  archive.tar.gz  (0 B)\n📄  main.py  (0 B)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(impl_list_files(c.args, wd.path()).data, c.data);
  }
}

TEST(ListFiles, LinksAndFailures) {
  TempDir wd;
  put(wd / "real/x", "12345");
  ASSERT_EQ(::symlink((wd / "real").c_str(), (wd / "dirlink").c_str()), 0);
  ASSERT_EQ(::symlink((wd / "real/x").c_str(), (wd / "filelink").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (wd / "dangling").c_str()), 0);
  ASSERT_EQ(::symlink((wd / "loop").c_str(), (wd / "loop").c_str()), 0);
  TR r = impl_list_files(Json::object(), wd.path());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.data, "📄  dangling  (7 B)\n📁  dirlink/\n📄  loop  (" +
                        std::to_string(wd.path().size() + 5) + " B)\n📁  real/\n📄  filelink  (5 B)");
  // The walk lists the link to a directory but does not go through it.
  r = impl_list_files({{"recursive", true}}, wd.path());
  EXPECT_EQ(r.data.find("dirlink/x"), std::string::npos);
  r = impl_list_files({{"path", "missing"}}, wd.path());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.data, "[Errno 2] No such file or directory: '" + wd / "missing" + "'");
  r = impl_list_files({{"path", "real/x"}}, wd.path());
  EXPECT_EQ(r.data, "[Errno 20] Not a directory: '" + wd / "real/x" + "'");
  r = impl_list_files({{"path", "/"}}, wd.path());
  EXPECT_NE(r.data.find("📁  /tmp/"), std::string::npos);
}

TEST(FindFiles, FiltersByNameSizeAndTime) {
  TempDir wd;
  put(wd / "empty.py", "");
  put(wd / "small.py", "12345");
  put(wd / "sub/.hidden.py", "123456789");
  put(wd / "sub/big.txt", std::string(2000, 'x'));
  set_mtime_local(wd / "empty.py", 2024, 1, 14, 23, 59, 59);
  set_mtime_local(wd / "small.py", 2024, 1, 15, 0, 0, 0);
  set_mtime_local(wd / "sub/.hidden.py", 2024, 3, 1, 12, 0, 0);
  set_mtime_local(wd / "sub/big.txt", 2024, 6, 1, 12, 0, 0);
  struct Case {
    Json args;
    std::string data;
  };
  std::vector<Case> cases = {
      {Json::object(),
       "empty.py  (0 B)\nsmall.py  (5 B)\nsub/.hidden.py  (9 B)\nsub/big.txt  (2 KB)"},
      {{{"name_pattern", "*.py"}}, "empty.py  (0 B)\nsmall.py  (5 B)\nsub/.hidden.py  (9 B)"},
      {{{"name_pattern", "*.py"}, {"min_size", 0}},
       "empty.py  (0 B)\nsmall.py  (5 B)\nsub/.hidden.py  (9 B)"},
      {{{"min_size", 5}, {"max_size", 9}}, "small.py  (5 B)\nsub/.hidden.py  (9 B)"},
      {{{"newer_than", "2024-01-15"}},
       "small.py  (5 B)\nsub/.hidden.py  (9 B)\nsub/big.txt  (2 KB)"},
      {{{"older_than", "2024-03-01T12:00"}},
       "empty.py  (0 B)\nsmall.py  (5 B)\nsub/.hidden.py  (9 B)"},
      {{{"newer_than", "2024-01-15 00:00:01"}, {"older_than", "2024-05-01"}},
       "sub/.hidden.py  (9 B)"},
      {{{"newer_than", ""}, {"name_pattern", "?mall.[op]y"}}, "small.py  (5 B)"},
      {{{"root", "sub"}, {"name_pattern", "[!.]*"}}, "sub/big.txt  (2 KB)"},
      {{{"name_pattern", "*.rs"}}, "No files found."},
      {{{"root", "missing"}, {"newer_than", "garbage"}}, "No files found."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    TR r = impl_find_files(c.args, wd.path());
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.data, c.data);
  }
}

TEST(FindFiles, BadOrZonedTimesEndAsCrashResults) {
  TempDir wd;
  put(wd / "a.txt", "");
  for (std::string bad :
       {"yesterday", "2024-13-01", "2024-01-15T10:00+02:00", "2024-01-15T10:00Z"}) {
    TR r = run_tool("find_files", {{"newer_than", bad}}, wd.path());
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(starts_with(r.data, "Tool crash: ")) << r.data;
    EXPECT_NE(r.data.find(bad), std::string::npos);
  }
}

TEST(FindFiles, KeepsTheFirst200) {
  TempDir wd;
  for (int i = 0; i < 250; ++i) put(wd / ("f" + std::to_string(1000 + i)), "");
  TR r = impl_find_files(Json::object(), wd.path());
  EXPECT_EQ(split_lines(r.data).size(), 200u);
  EXPECT_TRUE(starts_with(r.data, "f1000  (0 B)\n"));
}

TEST(GlobRead, ReadsMatchesInPathOrder) {
  TempDir wd;
  put(wd / "src/b.py", "print('b')\n");
  put(wd / "src/a.py", "print('a')\n");
  put(wd / "src/deep/c.py", "c");
  put(wd / "top.py", "t");
  put(wd / ".hidden.py", "h");
  TR r = impl_glob_read({{"pattern", "src/*.py"}}, wd.path());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.data, "=== src/a.py ===\nprint('a')\n\n\n=== src/b.py ===\nprint('b')\n");
  EXPECT_EQ(r.preview, "Read 2 files");
  r = impl_glob_read({{"pattern", "**/*.py"}, {"max_bytes_each", 1}}, wd.path());
  EXPECT_EQ(r.data,
            "=== .hidden.py ===\nh\n\n=== src/a.py ===\np... (truncated)\n\n=== src/b.py ===\np... "
            "(truncated)\n\n=== src/deep/c.py ===\nc\n\n=== top.py ===\nt");
  r = impl_glob_read({{"pattern", "*.rs"}}, wd.path());
  EXPECT_EQ(r.data, "No files matched.");
  EXPECT_EQ(r.preview, "No files matched.");
}

TEST(GlobRead, DirectoriesTakePlacesInTheCount) {
  TempDir wd;
  put(wd / "a/x.txt", "x");
  TR r = impl_glob_read({{"pattern", "**"}, {"max_files", 1}}, wd.path());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.data, "");
  EXPECT_EQ(r.preview, "Read 0 files");
  r = impl_glob_read({{"pattern", "**/*"}, {"max_files", 1}}, wd.path());
  EXPECT_EQ(r.preview, "Read 0 files");  // "a" comes first and is a directory
  r = impl_glob_read({{"pattern", "**/*"}, {"max_files", 0}}, wd.path());
  EXPECT_EQ(r.data, "No files matched.");
}

TEST(GlobRead, TruncationCountsBytesButCutsCharacters) {
  TempDir wd;
  put(wd / "big.txt", std::string(9000, 'z'));
  put(wd / "wide.txt", repeat("é", 5000));  // 10000 bytes, 5000 characters
  TR r = impl_glob_read({{"pattern", "big.txt"}}, wd.path());
  EXPECT_EQ(r.data, "=== big.txt ===\n" + std::string(8000, 'z') + "... (truncated)");
  r = impl_glob_read({{"pattern", "wide.txt"}}, wd.path());
  EXPECT_EQ(r.data, "=== wide.txt ===\n" + repeat("é", 5000) + "... (truncated)");
}

TEST(GlobRead, UnreadableEntriesAndBadPatterns) {
  TempDir wd;
  put(wd / "ok.txt", "fine");
  ASSERT_EQ(::mkfifo((wd / "pipe.txt").c_str(), 0600), 0);
  TR r = impl_glob_read({{"pattern", "*.txt"}}, wd.path());
  EXPECT_EQ(r.data, "=== ok.txt ===\nfine");  // a FIFO is not a regular file and is skipped
  EXPECT_TRUE(starts_with(run_tool("glob_read", {{"pattern", ""}}, wd.path()).data,
                          "Tool crash: Unacceptable pattern: ''"));
  EXPECT_FALSE(impl_glob_read({{"pattern", "*"}, {"max_files", -1}}, wd.path()).ok);
}

TEST(FileInfo, FiveLabelledLines) {
  TempDir wd;
  put(wd / "f.txt", "a\r\nb\rc\n");
  ::chmod((wd / "f.txt").c_str(), 04754);
  set_mtime_local(wd / "f.txt", 2024, 2, 29, 13, 5, 9);
  TR r = impl_file_info({{"path", "f.txt"}}, wd.path());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.data, "path:     " + wd / "f.txt" +
                        "\nsize:     7 B\nlines:    4\nmodified: 2024-02-29 13:05:09\n"
                        "perms:    -rwsr-xr--");
  put(wd / "empty", "");
  EXPECT_NE(impl_file_info({{"path", "empty"}}, wd.path()).data.find("\nlines:    1\n"),
            std::string::npos);
  ::mkdir((wd / "d").c_str(), 01777);
  ::chmod((wd / "d").c_str(), 01777);
  r = impl_file_info({{"path", "d"}}, wd.path());
  EXPECT_NE(r.data.find("\nlines:    0\n"), std::string::npos);
  EXPECT_TRUE(ends_with(r.data, "perms:    drwxrwxrwt"));
  r = impl_file_info({{"path", "nope"}}, wd.path());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.data, "[Errno 2] No such file or directory: '" + wd / "nope" + "'");
}

TEST(HashFile, KnownDigests) {
  TempDir wd;
  put(wd / "empty", "");
  put(wd / "abc", "abc");
  struct Case {
    Json args;
    bool ok;
    std::string data;
  };
  std::vector<Case> cases = {
      {{{"path", "empty"}},
       true,
       "sha256: e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {{{"path", "abc"}, {"algo", "md5"}}, true, "md5: 900150983cd24fb0d6963f7d28e17f72"},
      {{{"path", "abc"}, {"algo", "sha1"}}, true, "sha1: a9993e364706816aba3e25717850c26c9cd0d89d"},
      {{{"path", "abc"}, {"algo", "SHA256"}},
       true,
       "SHA256: ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {{{"path", "abc"}, {"algo", "sha512"}},
       true,
       "sha512: "
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3f"
       "eebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {{{"path", "abc"}, {"algo", "crc32"}}, false, "unsupported hash type crc32"},
      {{{"path", "abc"}, {"algo", "shake128"}}, false, "unsupported hash type shake128"},
      {{{"path", "missing"}},
       false,
       "[Errno 2] No such file or directory: '" + wd / "missing" + "'"},
      {{{"path", "."}}, false, "[Errno 21] Is a directory: '" + wd.path() + "'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    TR r = impl_hash_file(c.args, wd.path());
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.data, c.data);
  }
}

TEST(DiffFiles, UnifiedDiffWithFullPaths) {
  TempDir wd;
  std::string a, b;
  for (int i = 1; i <= 20; ++i) {
    a += std::to_string(i) + "\n";
    b += i == 5 ? "five\n" : i == 20 ? "20" : std::to_string(i) + "\n";
  }
  put(wd / "a.txt", a);
  put(wd / "b.txt", b);
  put(wd / "c.txt", a);
  TR r = impl_diff_files({{"path_a", "a.txt"}, {"path_b", "b.txt"}}, wd.path());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.data, "--- " + wd / "a.txt" + "\n+++ " + wd / "b.txt" +
                        "\n@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n"
                        "@@ -17,4 +17,4 @@\n 17\n 18\n 19\n-20\n+20");
  r = impl_diff_files({{"path_a", "a.txt"}, {"path_b", "c.txt"}}, wd.path());
  EXPECT_EQ(r.data, "(identical)");
  r = impl_diff_files({{"path_a", "a.txt"}, {"path_b", "zzz"}}, wd.path());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.data, "[Errno 2] No such file or directory: '" + wd / "zzz" + "'");
}

}  // namespace
}  // namespace velkor
