// The search on several threads gives exactly what the search one file after another gives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/interrupt.h"
#include "platform/json_text.h"
#include "platform/text.h"
#include "tool_test_support.h"
#include "tools/search_tool.h"

namespace velkor {
namespace {

using tooltest::put;
using tooltest::TempDir;

// A file of `size` bytes that takes no room on disk except for a few short lines written at
// `marks` (fractions of the size): "before", a line holding the needle, "after".
void sparse_file(const std::string& path, off_t size, const std::vector<double>& marks) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  for (double m : marks) {
    std::string piece = "\nbefore\nthe NEEDLE at " + std::to_string(m) + "\nafter\n";
    off_t at = static_cast<off_t>(static_cast<double>(size - 64) * m);
    ASSERT_EQ(::pwrite(fd, piece.data(), piece.size(), at), static_cast<ssize_t>(piece.size()));
  }
  ::close(fd);
}

struct Tree {
  std::string name;
  std::function<void(const std::string&)> make;
  bool finds = true;  // whether "needle" is in it at all
  // How many of the queries to run (the first ones): fewer for trees too large to search often
  // in a checked build.
  std::size_t queries = 5;
};

std::vector<Tree> trees() {
  return {
      {"empty directory", [](const std::string&) {}, false},
      {"empty files",
       [](const std::string& d) {
         for (int i = 0; i < 50; ++i) put(d + "/e" + std::to_string(i) + ".txt", "");
         put(d + "/m/needle.txt", "needle\n");
       }},
      {"binary files",
       [](const std::string& d) {
         for (int i = 0; i < 40; ++i) {
           std::string bytes;
           for (int k = 0; k < 3000; ++k) bytes += static_cast<char>((k * 131 + i * 7) & 0xFF);
           if (i % 3 == 0) bytes += std::string("\0needle\xFF\xFE\r\nmore\x0b", 17);
           put(d + "/b" + std::to_string(i) + ".bin", bytes);
         }
       }},
      {"unreadable files and links",
       [](const std::string& d) {
         put(d + "/a.txt", "needle one\n");
         put(d + "/locked.txt", "needle locked\n");
         ::chmod((d + "/locked.txt").c_str(), 0);
         // Refused even to root: reading a process's memory at address 0 fails.
         ASSERT_EQ(::symlink("/proc/self/mem", (d + "/mem.txt").c_str()), 0);
         ASSERT_EQ(::symlink("a.txt", (d + "/link.txt").c_str()), 0);
         ASSERT_EQ(::symlink("missing", (d + "/dangling.txt").c_str()), 0);
         ASSERT_EQ(::symlink(d.c_str(), (d + "/loop").c_str()), 0);
         ASSERT_EQ(::mkfifo((d + "/fifo.txt").c_str(), 0600), 0);
         put(d + "/z/needle.txt", "x\nneedle two\ny\n");
       }},
      {"10,000 small files",
       [](const std::string& d) {
         for (int i = 0; i < 10000; ++i) {
           std::string text = "line one of " + std::to_string(i) + "\n";
           if (i % 13 == 0) text += "a needle here\n";
           if (i % 17 == 0) text += "Needle and NEEDLE\r\n";
           text += "last line\n";
           put(d + "/d" + std::to_string(i % 37) + "/f" + std::to_string(i) + ".txt", text);
         }
       },
       true, 3},
      {"deep directories",
       [](const std::string& d) {
         std::string p = d;
         for (int i = 0; i < 120; ++i) {
           p += "/l" + std::to_string(i % 4);
           put(p + "/f.txt", i % 9 == 0 ? "a needle at " + std::to_string(i) + "\n" : "x\n");
         }
       }},
      {"a wide directory of files and directories mixed",
       [](const std::string& d) {
         for (int i = 0; i < 2000; ++i) {
           std::string name = d + "/w" + std::to_string(i * 7919 % 2003);
           std::string text = i % 7 == 0 ? "needle " + std::to_string(i) + "\n" : "hay\n";
           put(i % 4 == 0 ? name + "/in.txt" : name, text);
         }
       },
       true, 3},
      {"unreadable and linked directories",
       [](const std::string& d) {
         put(d + "/a/locked/n.txt", "needle locked away\n");
         put(d + "/a/open/n.txt", "needle in the open\n");
         ::chmod((d + "/a/locked").c_str(), 0);
         put(d + "/elsewhere/n.txt", "needle elsewhere\n");
         ASSERT_EQ(::symlink("elsewhere", (d + "/b-link").c_str()), 0);
         ASSERT_EQ(::symlink(d.c_str(), (d + "/a/loop").c_str()), 0);
       }},
      {"one 200 MB file among small ones",
       [](const std::string& d) {
         put(d + "/a.txt", "needle first\n");
         sparse_file(d + "/big.dat", 200LL << 20, {0.0, 0.5, 1.0});
         put(d + "/c.txt", "needle last\n");
       },
       true, 2},
  };
}

// Search threads alone, with directory readers, and readers for a search on the caller's thread.
std::vector<SearchThreads> splits() {
  return {{.search = 1}, {.search = 3}, {.search = 2, .readers = 3}, {.readers = 1}};
}

TEST(SearchFilesThreads, SameBytesAsOneFileAfterAnother) {
  // A plain word, one the prefilter narrows, an alternation that every line is tested with,
  // and wide context.
  std::vector<Json> queries = {
      {{"pattern", "needle"}, {"context", 0}},
      {{"pattern", "the\\s+needle"}, {"context", 1}},
      {{"pattern", "needle|after"}, {"context", 0}},
      {{"pattern", "needle"}, {"context", 2}, {"file_glob", "*.txt"}},
      {{"pattern", "line|e"}, {"context", 0}},
  };
  for (const Tree& t : trees()) {
    SCOPED_TRACE(t.name);
    TempDir wd;
    t.make(wd.path());
    for (std::size_t qi = 0; qi < std::min(t.queries, queries.size()); ++qi) {
      const Json& q = queries[qi];
      SCOPED_TRACE(q.dump());
      TR one = search_files_on(q, wd.path(), {});
      EXPECT_TRUE(one.ok);
      if (qi == 0) {
        EXPECT_EQ(one.data != "No matches.", t.finds) << one.data;
      }
      for (SearchThreads threads : splits()) {
        TR many = search_files_on(q, wd.path(), threads);
        SCOPED_TRACE(std::to_string(threads.search) + " searching, " +
                     std::to_string(threads.readers) + " reading");
        EXPECT_EQ(many.ok, one.ok);
        EXPECT_EQ(many.data, one.data);
        EXPECT_EQ(many.preview, one.preview);
      }
    }
  }
}

TEST(SearchFilesThreads, UnreadableFilesAreSkipped) {
  TempDir wd;
  trees()[3].make(wd.path());
  TR r = search_files_on({{"pattern", "needle"}, {"context", 0}}, wd.path(),
                         {.search = 2, .readers = 3});
  std::string expected = "a.txt:1: needle one\nlink.txt:1: needle one\nz/needle.txt:2: needle two";
  // Permission bits do not keep root out, so as root the locked file is read.
  if (::geteuid() == 0) {
    expected =
        "a.txt:1: needle one\nlink.txt:1: needle one\nlocked.txt:1: needle locked\n"
        "z/needle.txt:2: needle two";
  }
  EXPECT_EQ(r.data, expected);
}

TEST(SearchFilesThreads, SplitFollowsTheCpus) {
  EXPECT_EQ(search_threads_for(1).search + search_threads_for(1).readers, 0u);
  for (std::size_t cpus : {2u, 4u, 8u, 11u, 12u, 15u, 16u, 64u, 256u}) {
    SearchThreads t = search_threads_for(cpus);
    // Every CPU searches on few of them; on many some are left to the walking thread.
    if (t.readers == 0) {
      EXPECT_EQ(t.search, cpus) << cpus;
    } else {
      EXPECT_LT(t.search + t.readers, cpus) << cpus;
    }
    // A lone reader or two only hold the walk up.
    EXPECT_TRUE(t.readers == 0 || t.readers >= 3) << cpus;
    EXPECT_GE(t.search, t.readers * 2) << cpus;
  }
  EXPECT_EQ(search_threads_for(2).readers, 0u);
  EXPECT_GT(search_threads_for(15).readers, 0u);
}

TEST(SearchFilesThreads, CtrlCEndsTheSearchWithDirectoryReaders) {
  TempDir wd;
  for (int i = 0; i < 2000; ++i)
    put(wd / ("d" + std::to_string(i % 50) + "/f" + std::to_string(i)), "x\n");
  raise_interrupt();
  EXPECT_THROW(search_files_on({{"pattern", "x"}}, wd.path(), {.search = 2, .readers = 3}),
               Interrupted);
  EXPECT_FALSE(interrupt_pending());
}

TEST(SearchFilesThreads, TheFirst400LinesComeFromTheFirstFiles) {
  TempDir wd;
  for (int i = 0; i < 300; ++i) {
    put(wd / ("f" + std::to_string(1000 + i) + ".txt"), "hit a\nhit b\n");
  }
  TR r = search_files_on({{"pattern", "hit"}, {"context", 0}}, wd.path(), {.search = 3});
  auto lines = split_lines(r.data);
  ASSERT_EQ(lines.size(), 400u);
  EXPECT_EQ(lines.front(), "f1000.txt:1: hit a");
  EXPECT_EQ(lines.back(), "f1199.txt:2: hit b");
  EXPECT_EQ(split_lines(r.preview).size(), 80u);
}

}  // namespace
}  // namespace velkor
