#include "tools/edit_tools.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/json_text.h"
#include "platform/text.h"
#include "tool_test_support.h"
#include "tools/registry.h"

namespace velkor {
namespace {

using test::mode_of;
using tooltest::get;
using tooltest::put;
using tooltest::TempDir;

TEST(ReadFile, RangesAreNumberedAndCutAtTheEnd) {
  TempDir wd;
  put(wd / "f.txt", "l1\nl2\nl3\nl4\nl5\n");
  struct Case {
    Json args;
    std::string data;
  };
  std::vector<Case> cases = {
      {{{"start_line", 3}, {"end_line", 4}}, "   3: l3\n   4: l4"},
      {{{"start_line", 0}}, "l1\nl2\nl3\nl4\nl5\n"},
      {{{"start_line", 0}, {"end_line", 0}}, "l1\nl2\nl3\nl4\nl5\n"},
      {{{"end_line", 2}}, "   1: l1\n   2: l2"},
      {{{"start_line", 4}, {"end_line", 99}}, "   4: l4\n   5: l5"},
      {{{"start_line", 9}}, ""},
      {{{"start_line", 3}, {"end_line", 2}}, ""},
      {{{"start_line", 2.0}, {"end_line", 2}}, "   2: l2"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    c.args["path"] = "f.txt";
    TR r = impl_read_file(c.args, wd.path());
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.data, c.data);
    EXPECT_EQ(r.preview, c.data);
  }
}

TEST(ReadFile, WideLineNumbersWidenTheField) {
  TempDir wd;
  std::string text;
  for (int i = 1; i <= 10000; ++i) text += "x" + std::to_string(i) + "\n";
  put(wd / "big.txt", text);
  TR r = impl_read_file({{"path", "big.txt"}, {"start_line", 9999}}, wd.path());
  EXPECT_EQ(r.data, "9999: x9999\n10000: x10000");
}

TEST(ReadFile, PreviewStopsAt3000CharactersButDataIsWhole) {
  TempDir wd;
  std::string text = repeat("é", 5000);
  put(wd / "long.txt", text);
  TR r = impl_read_file({{"path", "long.txt"}}, wd.path());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.data, text);
  EXPECT_EQ(r.preview, repeat("é", 3000) + "\n...(truncated)");
}

TEST(ReadFile, TextIsDecodedWithLineEndsNormalised) {
  TempDir wd;
  put(wd / "crlf.txt", "a\r\nb\rc\n");
  put(wd / "bin.dat", std::string("x\xFFy\xC3", 4));
  EXPECT_EQ(impl_read_file({{"path", "crlf.txt"}}, wd.path()).data, "a\nb\nc\n");
  EXPECT_EQ(impl_read_file({{"path", "bin.dat"}}, wd.path()).data, "x\uFFFDy\uFFFD");
}

TEST(ReadFile, Failures) {
  TempDir wd;
  put(wd / "dir/f.txt", "x\n");
  put(wd / "plain.txt", "x\n");
  struct Case {
    Json args;
    std::string data;
  };
  std::vector<Case> cases = {
      {{{"path", "missing.txt"}}, "File not found: " + wd / "missing.txt"},
      {{{"path", "plain.txt/below"}}, "File not found: " + wd / "plain.txt/below"},
      {{{"path", "dir"}}, "[Errno 21] Is a directory: '" + wd / "dir" + "'"},
      {{{"path", "plain.txt"}, {"start_line", -2}},
       "start_line and end_line are line numbers counted from 1"},
  };
  ASSERT_EQ(::mkfifo((wd / "fifo").c_str(), 0600), 0);
  cases.push_back({{{"path", "fifo"}}, "Not a regular file: '" + wd / "fifo" + "'"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    TR r = impl_read_file(c.args, wd.path());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.data, c.data);
  }
}

TEST(WriteFile, ReportsLinesAndSizeAndCreatesParents) {
  TempDir wd;
  TR r = impl_write_file({{"path", "new/dir/a.txt"}, {"content", "a\nb\n"}}, wd.path());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.data, "Wrote " + wd / "new/dir/a.txt" + " — 3 lines, 4 B");
  EXPECT_EQ(r.preview, r.data);
  EXPECT_EQ(get(wd / "new/dir/a.txt"), "a\nb\n");
  r = impl_write_file({{"path", "empty.txt"}, {"content", ""}}, wd.path());
  EXPECT_EQ(r.data, "Wrote " + wd / "empty.txt" + " — 1 lines, 0 B");
  // Content is written as given: no CR LF conversion either way.
  impl_write_file({{"path", "crlf.txt"}, {"content", "x\r\ny"}}, wd.path());
  EXPECT_EQ(get(wd / "crlf.txt"), "x\r\ny");
}

// Arguments cut off before the content must not empty the file and report success.
TEST(WriteFile, MissingContentFailsAndLeavesTheFileUntouched) {
  TempDir wd;
  put(wd / "f.txt", "keep\n");
  const std::vector<Json> cases = {
      {{"path", "f.txt"}},
      {{"path", "f.txt"}, {"content", nullptr}},
      {{"path", "f.txt"}, {"append", true}},
  };
  for (const auto& args : cases) {
    TR r = impl_write_file(args, wd.path());
    EXPECT_FALSE(r.ok) << dump_wire(args);
    EXPECT_EQ(r.data, "Invalid arguments for write_file: missing 'content'");
    EXPECT_EQ(get(wd / "f.txt"), "keep\n");
  }
  EXPECT_FALSE(impl_write_file({{"path", "new.txt"}}, wd.path()).ok);
  EXPECT_FALSE(test::exists(wd / "new.txt"));
}

TEST(WriteFile, PreviewDiffRunsALastLineWithoutLineFeedIntoTheNext) {
  TempDir wd;
  put(wd / "f.txt", "one\ntwo");
  TR r = impl_write_file({{"path", "f.txt"}, {"content", "one\nTWO"}}, wd.path());
  EXPECT_TRUE(r.ok);
  std::string data = "Wrote " + wd / "f.txt" + " — 2 lines, 7 B";
  EXPECT_EQ(r.data, data);
  EXPECT_EQ(r.preview, data +
                           "  (+1 -1 lines changed)\n"
                           "--- a/f.txt\n"
                           "+++ b/f.txt\n"
                           "@@ -1,2 +1,2 @@\n"
                           " one\n"
                           "-two+TWO");
}

TEST(WriteFile, PreviewKeepsFortyDiffLinesAndCountsOnlyRealChanges) {
  TempDir wd;
  std::string old_text, new_text;
  for (int i = 0; i < 60; ++i) {
    old_text += "line " + std::to_string(i) + "\n";
    new_text += "LINE " + std::to_string(i) + "\n";
  }
  new_text += "++plus\n";  // shown as "+++plus", which the count leaves out
  put(wd / "f.txt", old_text);
  TR r = impl_write_file({{"path", "f.txt"}, {"content", new_text}}, wd.path());
  std::string head = r.data + "  (+60 -60 lines changed)\n";
  ASSERT_TRUE(starts_with(r.preview, head)) << r.preview;
  std::string diff = r.preview.substr(head.size());
  ASSERT_TRUE(ends_with(diff, "..."));
  EXPECT_EQ(line_count(diff.substr(0, diff.size() - 3)), 41u);  // 40 lines, each with its LF
  EXPECT_TRUE(starts_with(diff, "--- a/f.txt\n+++ b/f.txt\n@@ -1,60 +1,61 @@\n-line 0\n"));
}

TEST(WriteFile, UnchangedContentHasNoDiff) {
  TempDir wd;
  put(wd / "f.txt", "same\n");
  TR r = impl_write_file({{"path", "f.txt"}, {"content", "same\n"}}, wd.path());
  EXPECT_EQ(r.preview, r.data);
}

TEST(WriteFile, AppendReportsTheAppendedLinesAndTheWholeSize) {
  TempDir wd;
  put(wd / "log.txt", "first\n");
  TR r =
      impl_write_file({{"path", "log.txt"}, {"content", "second\n"}, {"append", true}}, wd.path());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.data, "Appended " + wd / "log.txt" + " — 2 lines, 13 B");
  EXPECT_EQ(r.preview, r.data);
  EXPECT_EQ(get(wd / "log.txt"), "first\nsecond\n");
  // The text "false" is a true flag.
  impl_write_file({{"path", "log.txt"}, {"content", "x"}, {"append", "false"}}, wd.path());
  EXPECT_EQ(get(wd / "log.txt"), "first\nsecond\nx");
  // Appending keeps the old bytes exactly, even those that are not UTF-8.
  put(wd / "raw.bin", std::string("\xFF\r\n", 3));
  impl_write_file({{"path", "raw.bin"}, {"content", "z"}, {"append", 1}}, wd.path());
  EXPECT_EQ(get(wd / "raw.bin"), std::string("\xFF\r\nz", 4));
}

// A program that keeps its log open (a server) must see the lines added, not write on into a
// file that was replaced under it.
TEST(WriteFile, AppendWritesToTheFileOthersHoldOpen) {
  TempDir wd;
  put(wd / "server.log", "started\n");
  struct stat before {};
  ASSERT_EQ(::stat((wd / "server.log").c_str(), &before), 0);
  int reader = ::open((wd / "server.log").c_str(), O_RDONLY | O_CLOEXEC);
  int writer = ::open((wd / "server.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_GE(writer, 0);
  char buf[64];
  ASSERT_EQ(::read(reader, buf, sizeof buf), 8);
  TR r =
      impl_write_file({{"path", "server.log"}, {"content", "note\n"}, {"append", true}}, wd.path());
  EXPECT_TRUE(r.ok) << r.data;
  ssize_t n = ::read(reader, buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "note\n");
  // The server's own next line lands in the same file, after the note.
  ASSERT_EQ(::write(writer, "request\n", 8), 8);
  ::close(reader);
  ::close(writer);
  struct stat after {};
  ASSERT_EQ(::stat((wd / "server.log").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(get(wd / "server.log"), "started\nnote\nrequest\n");
  // A missing file is created with the usual bits.
  mode_t old_mask = ::umask(027);
  r = impl_write_file({{"path", "new/first.log"}, {"content", "x"}, {"append", true}}, wd.path());
  ::umask(old_mask);
  EXPECT_TRUE(r.ok) << r.data;
  EXPECT_EQ(r.data, "Appended " + wd / "new/first.log" + " — 1 lines, 1 B");
  EXPECT_EQ(mode_of(wd / "new/first.log"), 0640u);
}

TEST(WriteFile, ReplacementKeepsPermissionBitsAndLeavesNoTemporaryFile) {
  TempDir wd;
  put(wd / "run.sh", "echo old\n");
  ::chmod((wd / "run.sh").c_str(), 0751);
  impl_write_file({{"path", "run.sh"}, {"content", "echo new\n"}}, wd.path());
  EXPECT_EQ(mode_of(wd / "run.sh"), 0751u);
  EXPECT_EQ(get(wd / "run.sh"), "echo new\n");
  TR listing = run_tool("list_files", {{"show_hidden", true}}, wd.path());
  EXPECT_EQ(listing.data, "📄  run.sh  (9 B)");
}

TEST(WriteFile, Failures) {
  TempDir wd;
  put(wd / "dir/x", "");
  put(wd / "file", "keep");
  TR r = impl_write_file({{"path", "dir"}, {"content", "x"}}, wd.path());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.data, "[Errno 21] Is a directory: '" + wd / "dir" + "'");
  r = impl_write_file({{"path", "file/inner.txt"}, {"content", "x"}}, wd.path());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.data, "[Errno 17] File exists: '" + wd / "file" + "'");
  EXPECT_EQ(get(wd / "file"), "keep");
}

TEST(PatchFile, ReplacesAUniqueStringOnly) {
  struct Case {
    std::string text, old_str, new_str;
    bool ok;
    std::string data, after;
  };
  std::vector<Case> cases = {
      {"a\nb\nc\n", "b", "b1\nb2", true, "Patched f.txt  (+1 lines)", "a\nb1\nb2\nc\n"},
      {"a\nb\nc\n", "b", "B", true, "Patched f.txt  (+0 lines)", "a\nB\nc\n"},
      {"a\nb\nc\nd\n", "b\nc\nd\n", "x", true, "Patched f.txt  (-3 lines)", "a\nx"},
      {"aaa", "aa", "b", true, "Patched f.txt  (+0 lines)", "ba"},
      {"", "", "fresh", true, "Patched f.txt  (+0 lines)", "fresh"},
      {"0123456789", "", "x", false, "old_str found 11 times — must be unique", "0123456789"},
      {"x y x", "x", "z", false, "old_str found 2 times — must be unique", "x y x"},
      {"abc", "zzz", "q", false, "old_str not found in file", "abc"},
      {"a\r\nb\r\n", "a\r\nb", "q", false, "old_str not found in file", "a\r\nb\r\n"},
      {"a\r\nb\r\n", "a\nb", "q", true, "Patched f.txt  (-1 lines)", "q\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.old_str);
    TempDir wd;
    put(wd / "f.txt", c.text);
    TR r = impl_patch_file({{"path", "f.txt"}, {"old_str", c.old_str}, {"new_str", c.new_str}},
                           wd.path());
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.data, c.data);
    EXPECT_EQ(get(wd / "f.txt"), c.after);
  }
}

TEST(PatchFile, MissingFileGivesTheSystemMessage) {
  TempDir wd;
  TR r = impl_patch_file({{"path", "nope.txt"}, {"old_str", "a"}}, wd.path());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.data, "[Errno 2] No such file or directory: '" + wd / "nope.txt" + "'");
}

TEST(MultiPatch, AppliesInOrderAndWritesNothingUnlessAllApply) {
  TempDir wd;
  put(wd / "f.txt", "x x");
  Json two = {{"path", "f.txt"},
              {"patches", Json::array({Json{{"old_str", "x"}, {"new_str", "y"}},
                                       Json{{"old_str", "x"}, {"new_str", "y"}}})}};
  TR r = impl_multi_patch(two, wd.path());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.data, "Applied 2/2 patches to f.txt");
  EXPECT_EQ(get(wd / "f.txt"), "y y");

  std::string missing(100, 'm');
  put(wd / "g.txt", "alpha beta\r\n");
  Json bad = {{"path", "g.txt"},
              {"patches", Json::array({Json{{"old_str", "alpha"}, {"new_str", "A"}},
                                       Json{{"old_str", missing}, {"new_str", "B"}}})}};
  r = impl_multi_patch(bad, wd.path());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.data, "Patch #2: old_str not found:\n" + std::string(80, 'm'));
  EXPECT_EQ(get(wd / "g.txt"), "alpha beta\r\n");

  Json not_object = {{"path", "g.txt"},
                     {"patches", Json::array({Json{{"old_str", "alpha"}, {"new_str", "A"}}, "x"})}};
  r = impl_multi_patch(not_object, wd.path());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.data, "Patch #2: a patch must be an object, not string");
  EXPECT_EQ(get(wd / "g.txt"), "alpha beta\r\n");

  // No patches rewrites the file as text (CR LF read as LF).
  r = impl_multi_patch({{"path", "g.txt"}}, wd.path());
  EXPECT_EQ(r.data, "Applied 0/0 patches to g.txt");
  EXPECT_EQ(get(wd / "g.txt"), "alpha beta\n");

  // An empty old_str matches at the very start.
  r = impl_multi_patch({{"path", "g.txt"}, {"patches", Json::array({Json{{"new_str", "# "}}})}},
                       wd.path());
  EXPECT_EQ(get(wd / "g.txt"), "# alpha beta\n");
}

TEST(InsertLines, PlacesTheBlockAfterTheGivenLine) {
  struct Case {
    std::string text;
    Json after;
    std::string content, expect, data;
  };
  std::vector<Case> cases = {
      {"x = 1\n", 0, "import os", "import os\nx = 1\n", "Inserted 1 lines after line 0 in f.py"},
      {"x = 1\n", 99, "y = 2", "x = 1\ny = 2\n", "Inserted 1 lines after line 99 in f.py"},
      {"a\nb", 2, "c", "a\nbc\n", "Inserted 1 lines after line 2 in f.py"},
      {"a\nb\nc\n", 1, "p\nq\n", "a\np\nq\nb\nc\n", "Inserted 2 lines after line 1 in f.py"},
      {"a\n", nullptr, "top", "top\na\n", "Inserted 1 lines after line 0 in f.py"},
      {"", 0, "", "\n", "Inserted 1 lines after line 0 in f.py"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.after.dump());
    TempDir wd;
    put(wd / "f.py", c.text);
    Json args = {{"path", "f.py"}, {"content", c.content}};
    if (!c.after.is_null()) args["after_line"] = c.after;
    TR r = impl_insert_lines(args, wd.path());
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.data, c.data);
    EXPECT_EQ(get(wd / "f.py"), c.expect);
  }
}

TEST(InsertLines, NegativeLineIsRefusedAndFileKept) {
  TempDir wd;
  put(wd / "f.py", "a\n");
  TR r = impl_insert_lines({{"path", "f.py"}, {"after_line", -1}, {"content", "x"}}, wd.path());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(get(wd / "f.py"), "a\n");
}

TEST(WriteMany, WritesEachFileAndReportsThem) {
  TempDir wd;
  TR r = impl_write_many(Json::object(), wd.path());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.data, "Wrote 0 files:\n");
  Json args = {{"files", Json::array({Json{{"path", "src/a.py"}, {"content", "a\nb"}},
                                      Json{{"path", "README.md"}}})}};
  r = impl_write_many(args, wd.path());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.data, "Wrote 2 files:\n✓ src/a.py (2 lines)\n✓ README.md (1 lines)");
  EXPECT_EQ(get(wd / "src/a.py"), "a\nb");
  EXPECT_EQ(get(wd / "README.md"), "");
}

TEST(WriteMany, StopsAtAFailedWriteAndKeepsEarlierFiles) {
  TempDir wd;
  put(wd / "blocker", "file, not a directory");
  Json args = {{"files", Json::array({Json{{"path", "ok.txt"}, {"content", "1"}},
                                      Json{{"path", "blocker/x.txt"}, {"content", "2"}},
                                      Json{{"path", "never.txt"}, {"content", "3"}}})}};
  TR r = impl_write_many(args, wd.path());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.data, "Failed writing blocker/x.txt: [Errno 17] File exists: '" + wd / "blocker" +
                        "'\nCompleted: ✓ ok.txt (1 lines)");
  EXPECT_EQ(get(wd / "ok.txt"), "1");
  EXPECT_FALSE(tooltest::exists(wd / "never.txt"));
}

}  // namespace
}  // namespace velkor
