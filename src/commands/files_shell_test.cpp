#include "commands/files_shell.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "agent/agent.h"
#include "command_output.h"
#include "commands/rewind.h"
#include "platform/errors.h"
#include "platform/interrupt.h"
#include "platform/line_editor.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"
#include "term/style.h"
#include "test_support.h"

namespace velkor {
namespace {

// Expected text of one printed line; the newline stays outside the styling.
std::string red(const std::string& s) { return c(bRED, s) + "\n"; }
std::string green(const std::string& s) { return c(bGRN, s) + "\n"; }
std::string grey(const std::string& s) { return c(bBLK, s) + "\n"; }

// Sets the mode after writing, since the script is started directly as a program and needs its
// execute bits.
void make_executable(const std::string& path, const std::string& text) {
  test::write_text(path, text);
  ::chmod(path.c_str(), 0755);
}

// Ctrl+C, as the terminal would send it, after `ms` milliseconds.
class InterruptAfter {
 public:
  // The delay counts from construction, not from the start of the command, so it must also cover
  // the time the command needs to get going.
  explicit InterruptAfter(int ms)
      : thread_([ms] {
          std::this_thread::sleep_for(std::chrono::milliseconds(ms));
          raise_interrupt();
        }) {}
  // Joining first guarantees that the thread has raised its interrupt before take_interrupt runs.
  // A std::thread destroyed while still joinable would end the program.
  ~InterruptAfter() {
    thread_.join();
    take_interrupt();
  }

 private:
  std::thread thread_;
};

// The interpreter itself rather than a launcher script in front of it: the probes have 2 seconds.
const std::string& real_python() {
  // Asked once per test program and then cached. strip removes the newline that Python's print
  // adds to the path.
  static const std::string path = [] {
    ProcessOptions opts;
    ProcessResult r = run_process({"python3", "-c", "import sys; print(sys.executable)"}, opts);
    return strip(r.out);
  }();
  return path;
}

class FilesShell : public ::testing::Test {
 protected:
  // Some tests deliver a real SIGINT to this process, whose default action would end the whole
  // test program.
  FilesShell() { install_interrupt_handlers(); }
  test::TempDir dir;
  test::ScopedEnv home{"HOME", dir.path()};
  test::ScopedEnv cols{"COLUMNS", "80"};
  test::ScopedEnv python{"VELKOR_PYTHON", real_python()};
  Agent agent{dir.path()};
  CaptureOutput out;

  std::string run(CommandHandler handler, const std::string& rest) {
    return test::run_command(out, handler, agent, rest);
  }
};

// Covers empty, blank and incomplete arguments. "  only-one  " counts as a single path because
// two_paths strips the ends before splitting, and "/watch 5" has an interval but no command.
TEST_F(FilesShell, UsageLines) {
  struct Case {
    CommandHandler handler;
    const char* rest;
    const char* usage;
  } cases[] = {
      {cmd_cd, "", "/cd <path>"},
      {cmd_add, "", "/add <file>"},
      {cmd_touch, "", "/touch <file>"},
      {cmd_rm, "", "/rm <path>"},
      {cmd_cp, "", "/cp <src> <dst>"},
      {cmd_cp, "only-one", "/cp <src> <dst>"},
      {cmd_mv, "  only-one  ", "/mv <src> <dst>"},
      {cmd_edit, "", "/edit <file>"},
      {cmd_run, "  ", "/run <command>"},
      {cmd_python, "", "/py <code>"},
      {cmd_watch, "", "/watch [interval_secs] <cmd>"},
      {cmd_watch, "5", "/watch [interval_secs] <cmd>"},
      {cmd_profile, "", "/profile <file.py>"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(run(k.handler, k.rest), red(std::string("  Usage: ") + k.usage)) << k.usage;
  }
  EXPECT_EQ(agent.messages.size(), 0u);
}

// A failed /cd must leave the agent's directory as it was, and a successful one changes a string
// in the agent, not the directory of the process.
TEST_F(FilesShell, CdChangesOnlyTheAgentsDirectory) {
  test::write_text(dir / "file.txt", "x");
  test::write_text(dir / "sub/deeper/f", "");
  std::string cwd = current_dir();
  EXPECT_EQ(run(cmd_cd, "file.txt"), red("  Not a directory: " + dir / "file.txt"));
  EXPECT_EQ(run(cmd_cd, "missing"), red("  Not a directory: " + dir / "missing"));
  EXPECT_EQ(agent.workdir, dir.path());
  EXPECT_EQ(run(cmd_cd, "sub/deeper"), green("  ✓ " + dir / "sub/deeper"));
  EXPECT_EQ(agent.workdir, dir / "sub/deeper");
  // ".." is taken from the directory set by the previous call, so sub/deeper becomes sub.
  EXPECT_EQ(run(cmd_cd, ".."), green("  ✓ " + dir / "sub"));
  EXPECT_EQ(run(cmd_pwd, "ignored words"), c(bCYN, "  " + dir / "sub") + "\n");
  EXPECT_EQ(current_dir(), cwd);
  // Later commands resolve against the new directory.
  EXPECT_EQ(run(cmd_touch, "made"), green("  ✓ " + dir / "sub/made"));
  EXPECT_TRUE(test::exists(dir / "sub/made"));
}

// The text after the last dot is the extension, unless that dot belongs to the leading ones. In
// "..py" the first other character is at index 2 and the last dot at 1, so there is no extension;
// in ".cfg.yaml" they are at 1 and 4, which gives "yaml". The lookup is case-sensitive, so "PY"
// misses the table and comes back unchanged.
TEST(FenceTag, ExtensionsAndTheirTags) {
  struct Case {
    const char* name;
    const char* tag;
  } cases[] = {
      {"main.py", "python"},
      {"a.jsx", "javascript"},
      {"x.tsx", "typescript"},
      {"b.sh", "bash"},
      {"c.rb", "ruby"},
      {"lib.rs", "rust"},
      {"README.md", "markdown"},
      {"m.go", "go"},
      {"d.json", "json"},
      {"e.PY", "PY"},
      {"f.tar.gz", "gz"},
      {"Makefile", ""},
      {".bashrc", ""},
      {"trailing.", ""},
      {"..py", ""},
      {".cfg.yaml", "yaml"},
  };
  for (const auto& k : cases) EXPECT_EQ(fence_tag(k.name), k.tag) << k.name;
}

TEST_F(FilesShell, AddPutsTheFileIntoTheConversation) {
  // Ten lines with a final newline are reported as 11, because the empty piece after the last
  // newline is counted too. The same rule gives 1 for the empty file below.
  test::write_text(dir / "pkg/ten.py", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n");
  EXPECT_EQ(run(cmd_add, "pkg/ten.py"), green("  ✓ Added ten.py (11 lines) to context"));
  ASSERT_EQ(agent.messages.size(), 1u);
  EXPECT_EQ(
      agent.messages[0],
      (Json{{"role", "user"},
            {"content", "File: `pkg/ten.py`\n\n```python\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n\n```"}}));

  // The text is normalised on the way in: CRLF becomes LF, and the byte FF, which is not valid
  // UTF-8, becomes U+FFFD, encoded as EF BF BD. No extension means a fence without a tag.
  test::write_text(dir / "Makefile", "all:\r\n\ttrue\xff");
  run(cmd_add, "Makefile");
  EXPECT_EQ(agent.messages[1]["content"], "File: `Makefile`\n\n```\nall:\n\ttrue\xef\xbf\xbd\n```");

  // A file that does not lie below the working directory is shown to the model by its base name,
  // without its path.
  test::TempDir outside;
  test::write_text(outside / "far.rs", "");
  EXPECT_EQ(run(cmd_add, outside / "far.rs"), green("  ✓ Added far.rs (1 lines) to context"));
  EXPECT_EQ(agent.messages[2]["content"], "File: `far.rs`\n\n```rust\n\n```");
}

// Nothing writes to the FIFO, so a handler that opened it for reading would hang the test instead
// of failing it. No refused path may leave a message behind.
TEST_F(FilesShell, AddRefusesWhatIsNotAReadableFile) {
  test::write_text(dir / "d/x", "");
  ASSERT_EQ(::mkfifo((dir / "pipe.py").c_str(), 0600), 0);
  EXPECT_EQ(run(cmd_add, "nope.txt"), red("  Not found: " + dir / "nope.txt"));
  EXPECT_EQ(run(cmd_add, "d"), red("  Error: [Errno 21] Is a directory: '" + dir / "d" + "'"));
  EXPECT_EQ(run(cmd_add, "pipe.py"),
            red("  Error: '" + dir / "pipe.py" + "' is not a regular file"));
  EXPECT_EQ(agent.messages.size(), 0u);
}

TEST_F(FilesShell, TouchCreatesParentsAndRenewsTimes) {
  EXPECT_EQ(run(cmd_touch, "a/b/new.txt"), green("  ✓ " + dir / "a/b/new.txt"));
  EXPECT_EQ(test::read_text(dir / "a/b/new.txt"), "");
  test::write_text(dir / "old.txt", "keep");
  // Both times are set to 1000 seconds after the epoch, so any renewal to the present is plainly
  // greater and the check needs no sleep.
  struct timespec times[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "old.txt").c_str(), times, 0), 0);
  ::chmod((dir / "old.txt").c_str(), 0444);
  // The file is read-only by now: its owner may still renew the times, and the content has to
  // survive.
  run(cmd_touch, "old.txt");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "old.txt").c_str(), &st), 0);
  EXPECT_GT(st.st_mtime, 1000);
  EXPECT_EQ(test::read_text(dir / "old.txt"), "keep");
  // Under a file: a failure for the main loop.
  EXPECT_THROW(run(cmd_touch, "old.txt/inner"), OsError);
}

TEST_F(FilesShell, RmAsksThenDeletes) {
  struct Case {
    const char* answer;
    bool deleted;
  } cases[] = {{"Y\n", true}, {" yes \n", true}, {"n\n", false}, {"\n", false}};
  for (const auto& k : cases) {
    test::write_text(dir / "t/f.txt", "x");
    test::ScopedStdin input(k.answer);
    std::string got = run(cmd_rm, "t");
    EXPECT_EQ(got, k.deleted ? green("  ✓ deleted") : grey("  Cancelled.")) << k.answer;
    EXPECT_EQ(test::exists(dir / "t"), !k.deleted) << k.answer;
  }
  {
    // End of input: an empty line and nothing deleted.
    test::write_text(dir / "t/f.txt", "x");
    test::ScopedStdin input("");
    EXPECT_EQ(run(cmd_rm, "t"), "\n");
    EXPECT_TRUE(test::exists(dir / "t/f.txt"));
  }
  {
    test::ScopedStdin input("y\n");
    EXPECT_EQ(run(cmd_rm, "gone"),
              red("  Error: [Errno 2] No such file or directory: '" + dir / "gone" + "'"));
  }
}

TEST_F(FilesShell, RmOfALinkRemovesTheLinkOnly) {
  test::write_text(dir / "real/keep.txt", "x");
  ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
  test::ScopedStdin input("y\n");
  EXPECT_EQ(run(cmd_rm, "link"), green("  ✓ deleted"));
  EXPECT_FALSE(test::exists(dir / "link"));
  EXPECT_EQ(test::read_text(dir / "real/keep.txt"), "x");
}

TEST_F(FilesShell, CopyAndMove) {
  test::write_text(dir / "a.txt", "A");
  test::write_text(dir / "tree/x/y.txt", "Y");
  ::mkdir((dir / "box").c_str(), 0755);
  // The cases share one tree and depend on their order. Copying a.txt into box makes the later
  // move of a.txt into box fail; box/a.txt is then moved out, and new, created by the third case,
  // is moved in. The success line names the destination as resolved from the command, so "a.txt
  // box" prints box although the file lands in box/a.txt. Only the first blank run separates the
  // paths, which lets "my copy.txt" contain a space.
  struct Case {
    CommandHandler handler;
    const char* rest;
    std::string line;
    const char* result;  // a path that holds the copy afterwards
  } cases[] = {
      {cmd_cp, "a.txt my copy.txt", green("  ✓ a.txt → " + dir / "my copy.txt"), "my copy.txt"},
      {cmd_cp, "a.txt box", green("  ✓ a.txt → " + dir / "box"), "box/a.txt"},
      {cmd_cp, "tree new/tree2", green("  ✓ tree → " + dir / "new/tree2"), "new/tree2/x/y.txt"},
      {cmd_cp, "tree box", red("  Error: [Errno 17] File exists: '" + dir / "box" + "'"), ""},
      {cmd_cp, "none b",
       red("  Error: [Errno 2] No such file or directory: '" + dir / "none" + "'"), ""},
      {cmd_mv, "a.txt box",
       red("  Error: Destination path '" + dir / "box/a.txt" + "' already exists"), ""},
      {cmd_mv, "box/a.txt moved.txt", green("  ✓ a.txt → " + dir / "moved.txt"), "moved.txt"},
      {cmd_mv, "new box", green("  ✓ new → " + dir / "box"), "box/new/tree2/x/y.txt"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(run(k.handler, k.rest), k.line) << k.rest;
    // An empty result marks a case that must fail, where the error line is the whole check.
    if (*k.result) {
      EXPECT_TRUE(test::exists(dir / k.result)) << k.rest;
    }
  }
  // a.txt was copied, and its one move was refused, so it is still there; new was really moved.
  EXPECT_TRUE(test::exists(dir / "a.txt"));
  EXPECT_FALSE(test::exists(dir / "new"));
}

TEST_F(FilesShell, CopyOfAFifoCreatesNothing) {
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(run(cmd_cp, "fifo out"), red("  Error: '" + dir / "fifo" + "' is not a regular file"));
  EXPECT_FALSE(test::exists(dir / "out"));
}

TEST_F(FilesShell, EditStartsTheEditorWithTheFullPath) {
  // The fake editor records its argument count, its first argument and its directory. A count of 1
  // for "notes file.md" shows that the name with a space arrives as one argument.
  std::string log = dir / "editor.log";
  make_executable(dir / "bin/fake-editor",
                  "#!/bin/sh\nprintf '%s|%s|%s\\n' \"$#\" \"$1\" \"$(pwd)\" > " + log + "\n");
  {
    test::ScopedEnv editor("EDITOR", dir / "bin/fake-editor");
    EXPECT_EQ(run(cmd_edit, "notes file.md"), "");
    EXPECT_EQ(test::read_text(log), "1|" + dir / "notes file.md" + "|" + dir.path() + "\n");
  }
  {
    // Unset or empty: nano, here not on the search path.
    test::ScopedEnv path("PATH", dir / "bin");
    // An empty value is treated like an unset one. The search path holds just the bin directory
    // with the fake editor, so starting nano has to fail.
    test::ScopedEnv editor("EDITOR", "");
    try {
      run(cmd_edit, "x");
      ADD_FAILURE() << "nano was found";
    } catch (const OsError& e) {
      EXPECT_STREQ(e.what(), "[Errno 2] No such file or directory: 'nano'");
    }
  }
  {
    // The value is one program name, never split into words.
    test::ScopedEnv editor("EDITOR", dir / "bin/fake-editor --wait");
    EXPECT_THROW(run(cmd_edit, "x"), OsError);
  }
}

TEST_F(FilesShell, PythonSnippets) {
  EXPECT_EQ(run(cmd_python, "print(1)"), "\n" + green("  1") + "\n");
  std::string got = run(cmd_python, "import sys; sys.exit(3)");
  EXPECT_EQ(got, "\n" + red("  (exit 3)") + "\n");
  got = run(cmd_python, "print('a\\nb')");
  EXPECT_EQ(got, "\n" + green("  a\nb") + "\n");
  // What the snippet prints is shown whatever its bytes; its controls as stand-ins.
  got =
      run(cmd_python, "import sys; sys.stdout.buffer.write(b'\\xff \\x1b[2J\\x1b]52;c;eA==\\x07')");
  EXPECT_EQ(got, "\n" + green("  \uFFFD ^[[2J^[]52;c;eA==^G") + "\n");
  test::ScopedEnv py("VELKOR_PYTHON", dir / "no/python");
  EXPECT_EQ(
      run(cmd_python, "print(1)"),
      "\n" + red("  [Errno 2] No such file or directory: '" + dir / "no/python" + "'") + "\n");
}

TEST_F(FilesShell, PythonCtrlCKillsTheSnippet) {
  // The snippet sends the program the signal that Ctrl+C at the terminal would send.
  std::string pidfile = dir / "pid";
  EXPECT_THROW(run(cmd_python, "import os, signal, time\nopen('" + pidfile +
                                   "', 'w').write(str(os.getpid()))\n"
                                   "os.kill(os.getppid(), signal.SIGINT)\ntime.sleep(30)"),
               Interrupted);
  // A filled file proves that the snippet got as far as recording its process id, so the check
  // below looks at a real child.
  ASSERT_FALSE(test::read_text(pidfile).empty());
  // Signal 0 delivers nothing and just tests whether the process exists. A killed child that was
  // not yet reaped would still exist, so this checks for both.
  EXPECT_NE(::kill(std::stoi(test::read_text(pidfile)), 0), 0);
}

// The watched commands send the program the signal that Ctrl+C at the terminal would send, so
// the test does not depend on how fast the machine runs them.
TEST_F(FilesShell, WatchShowsChangesUntilCtrlC) {
  // The file starts empty and gains one line per run, which makes its line count the number of the
  // current run.
  test::write_text(dir / "n", "");
  // Each run appends a line, so every run shows a new output; 41 lines show 40 and "...".
  std::string got = run(
      cmd_watch, "0   echo x >> n; cat n; if [ $(wc -l < n) -ge 42 ]; then kill -INT $PPID; fi");
  EXPECT_TRUE(got.starts_with(grey("  Watching every 0s · Ctrl+C to stop"))) << got;
  EXPECT_TRUE(got.ends_with("\n" + grey("  Stopped."))) << got;
  // Run 42 sends the interrupt before its output is shown, so 41 runs have a header.
  EXPECT_EQ(test::count_lines_starting(got, bBLK + "  ── "), 41u);
  // Cut from the last header on, which leaves the run with 41 lines: 40 are shown and the last is
  // replaced by "...".
  std::string tail = got.substr(got.rfind(bBLK + "  ── "));
  EXPECT_EQ(test::count_lines_starting(tail, "  x"), 40u);
  EXPECT_NE(tail.find(grey("  ...")), std::string::npos);

  // Unchanged output is shown once.
  got = run(cmd_watch, "1 if [ -e twice ]; then kill -INT $PPID; fi; touch twice; echo same");
  // The first run creates the file twice and the second finds it and sends the interrupt, so the
  // watch ends by itself after one shown output.
  EXPECT_TRUE(got.starts_with(grey("  Watching every 1s · Ctrl+C to stop"))) << got;
  EXPECT_EQ(test::count_lines_starting(got, "  same"), 1u);
  EXPECT_EQ(test::count_lines_starting(got, bBLK + "  ── "), 1u);
  ::unlink((dir / "twice").c_str());
  // The marker file had to be removed first, or the very first run would stop the watch. Without a
  // leading number the whole text is the command and the interval is 2 seconds.
  got = run(cmd_watch, "if [ -e twice ]; then kill -INT $PPID; fi; touch twice; echo two words");
  EXPECT_TRUE(got.starts_with(grey("  Watching every 2s · Ctrl+C to stop"))) << got;
  EXPECT_EQ(test::count_lines_starting(got, "  two words"), 1u);
}

TEST_F(FilesShell, WatchIntervalsOfAnySize) {
  std::string got;
  {
    // The command cannot end the watch itself here, so the interrupt comes from a thread while the
    // watch waits. The 1.5 seconds leave time for the first run.
    InterruptAfter ctrl_c(1500);
    got = run(cmd_watch, "000123456789012345678901234567890 echo once");
  }
  // The interval has 30 significant digits, more than a 64-bit integer can hold, yet it must be
  // printed exactly, without its leading zeros.
  EXPECT_TRUE(
      got.starts_with(grey("  Watching every 123456789012345678901234567890s · Ctrl+C to stop")))
      << got;
  EXPECT_TRUE(got.ends_with("\n" + grey("  Stopped."))) << got;
}

TEST_F(FilesShell, WatchShowsBadBytesAndControlsAsStandIns) {
  std::string got = run(cmd_watch,
                        "0 if [ -e twice ]; then kill -INT $PPID; fi; touch twice; "
                        "printf 'a\\377 \\033]0;t\\007\\n'");
  EXPECT_EQ(test::count_lines_starting(got, "  a\uFFFD ^[]0;t^G"), 1u) << got;
  EXPECT_EQ(got.find("\x1b]"), std::string::npos) << got;
}

TEST(ImportNames, FirstNameOfUnindentedImports) {
  // "import a, b" gives just a, and a tab or several blanks may follow the keyword. The indented
  // yaml, the relative imports, "importlib", "9bad" and the commented line give nothing.
  EXPECT_EQ(import_names("import numpy as np\nfrom os import path\n    import yaml\n"
                         "import a, b\nfrom . import x\nfrom .m import y\nimportlib\n"
                         "import\tpkg.sub\nfrom  _priv import z\nimport 9bad\n#import c\n"),
            (std::vector<std::string>{"numpy", "os", "a", "pkg", "_priv"}));
  EXPECT_TRUE(import_names("").empty());
}

TEST_F(FilesShell, DepsProbesOutsideTheProject) {
  test::TempDir lib;
  test::write_text(lib / "velkor_present_mod.py", "");
  test::ScopedEnv pythonpath("PYTHONPATH", lib.path());
  // utils.py would create this file if it were ever run, so its absence at the end proves that
  // probing never executed the project's own module. That is also why utils is reported as
  // missing.
  std::string marker = dir / "imported-marker";
  test::write_text(dir / "utils.py", "open('" + marker + "', 'w').write('ran')\n");
  test::write_text(dir / "app.py",
                   "import numpy as np\nfrom os import path\n    import yaml\nimport utils\n"
                   "import velkor_present_mod\nfrom _private import q\nimport json, velkor_x\n");
  test::write_text(dir / ".hidden/deep/more.py", "from velkor_absent_mod import thing\n");
  // The name matches a Python source, but opening the FIFO would block, so the scan has to pass
  // over it.
  ASSERT_EQ(::mkfifo((dir / "fifo.py").c_str(), 0600), 0);
  std::string got = run(cmd_deps, "ignored");
  auto row = [](const std::string& name, const std::string& status) {
    return "    " + c(bWHT, pad_to(name, 25)) + status + "\n";
  };
  std::string missing = c(bRED, "✗ missing");
  // The rows are in name order across files, and the hidden directory is searched too. os and json
  // do not appear, nor does _private; yaml is indented, and velkor_x is not the first name on its
  // line.
  EXPECT_EQ(got, "\n" + c(bCYN, BOLD, "  Dependencies") + "\n" + grey("  " + repeat("─", 40)) +
                     grey("  Detected imports:") + row("numpy", missing) + row("utils", missing) +
                     row("velkor_absent_mod", missing) +
                     row("velkor_present_mod", c(bGRN, "✓ installed")) + "\n");
  EXPECT_FALSE(test::exists(marker));
}

TEST_F(FilesShell, DepsWithoutImportsAndCtrlC) {
  // An import from the standard library alone counts as no import to report.
  test::write_text(dir / "a.py", "import os\n");
  EXPECT_EQ(run(cmd_deps, ""), "\n" + c(bCYN, BOLD, "  Dependencies") + "\n" +
                                   grey("  " + repeat("─", 40)) + grey("  Detected imports:") +
                                   grey("  (no third-party imports found)") + "\n");
  // The module signals its parent while it is being imported, so the interrupt arrives in the
  // middle of a probe. It must leave the command rather than mark the module as missing.
  test::TempDir lib;
  test::write_text(
      lib / "velkor_slow_mod.py",
      "import os, signal, time\nos.kill(os.getppid(), signal.SIGINT)\ntime.sleep(30)\n");
  test::ScopedEnv pythonpath("PYTHONPATH", lib.path());
  test::write_text(dir / "b.py", "import velkor_slow_mod\n");
  EXPECT_THROW(run(cmd_deps, ""), Interrupted);
}

TEST_F(FilesShell, ProfileShowsTheReport) {
  EXPECT_EQ(run(cmd_profile, "missing.py"), red("  File not found: " + dir / "missing.py"));
  // A FIFO is refused at once, before anything waits on it.
  ASSERT_EQ(::mkfifo((dir / "pipe.py").c_str(), 0600), 0);
  EXPECT_EQ(run(cmd_profile, "pipe.py"),
            red("  Error: Not a regular file: '" + dir / "pipe.py" + "'"));
  test::write_text(dir / "script.py",
                   "def f():\n    return sum(range(1000))\nprint('result', f())\n");
  std::string got = run(cmd_profile, "script.py");
  EXPECT_NE(got.find("done"), std::string::npos);
  std::size_t head = got.find(c(bCYN, BOLD, "  Profile Results"));
  ASSERT_NE(head, std::string::npos) << got;
  std::string report = got.substr(head);
  EXPECT_NE(report.find(grey("  " + repeat("─", 60)) + grey("  result 499500")), std::string::npos)
      << report;
  EXPECT_GE(test::count_lines_starting(report, bWHT + "  "), 1u);
  EXPECT_TRUE(report.ends_with("\n\n"));
}

TEST_F(FilesShell, ProfileShowsBadBytesAndControlsAsStandIns) {
  test::write_text(dir / "odd.py",
                   "import sys\nsys.stdout.buffer.write(b'\\xff \\x1b]0;t\\x07 1.5\\n')\n");
  std::string got = run(cmd_profile, "odd.py");
  std::string report = got.substr(got.find(c(bCYN, BOLD, "  Profile Results")));
  EXPECT_NE(report.find(grey("  \uFFFD ^[]0;t^G 1.5")), std::string::npos) << report;
  EXPECT_NE(report.find(c(bWHT, "  \uFFFD ^[]0;t^G 1.5")), std::string::npos) << report;
  EXPECT_EQ(report.find("\x1b]"), std::string::npos) << report;
}

TEST_F(FilesShell, ProfileFailuresStopTheSpinner) {
  test::write_text(dir / "bad.py", "print(1)\n");
  {
    test::ScopedEnv py("VELKOR_PYTHON", dir / "no/python");
    EXPECT_THROW(run(cmd_profile, "bad.py"), OsError);
    EXPECT_NE(out.text().find(c(bRED, BOLD, " ✗ ")), std::string::npos) << out.text();
    EXPECT_NE(out.text().find("error"), std::string::npos);
  }
  test::write_text(
      dir / "slow.py",
      "import os, signal, time\nos.kill(os.getppid(), signal.SIGINT)\ntime.sleep(30)\n");
  EXPECT_THROW(run(cmd_profile, "slow.py"), Interrupted);
  EXPECT_NE(out.text().find("interrupted"), std::string::npos);
}

// The file commands record what they change; /rewind of the turn they followed puts it back,
// after one question, and a plain "n" or no answer changes nothing.
TEST_F(FilesShell, FileCommandsAreRewound) {
  test::write_text(dir / "doomed/a.txt", "a");
  test::write_text(dir / "src.txt", "source");
  test::write_text(dir / "over.txt", "overwritten");
  run(cmd_touch, "fresh.txt");
  {
    test::ScopedStdin input("y\n");
    run(cmd_rm, "doomed");
  }
  run(cmd_cp, "src.txt over.txt");
  run(cmd_mv, "src.txt moved.txt");
  std::string listing = run(cmd_rewind, "");
  EXPECT_NE(listing.find("/rm doomed"), std::string::npos) << listing;
  EXPECT_NE(listing.find("doomed/a.txt"), std::string::npos) << listing;
  {
    test::ScopedStdin input("n\n");
    EXPECT_NE(run(cmd_rewind, "1").find(grey("  Cancelled.")), std::string::npos);
    EXPECT_FALSE(test::exists(dir / "doomed/a.txt"));
  }
  {
    test::ScopedStdin input("");
    run(cmd_rewind, "1");
    EXPECT_FALSE(test::exists(dir / "doomed/a.txt"));
  }
  test::ScopedStdin input("y\n");
  std::string got = run(cmd_rewind, "1");
  EXPECT_NE(got.find("    re-create doomed/\n"), std::string::npos) << got;
  EXPECT_NE(got.find("    re-create doomed/a.txt\n"), std::string::npos) << got;
  EXPECT_NE(got.find("    move back src.txt ← moved.txt\n"), std::string::npos) << got;
  EXPECT_NE(got.find(green("  ✓ Restored 5 file(s) to before change 1")), std::string::npos) << got;
  EXPECT_FALSE(test::exists(dir / "fresh.txt"));
  EXPECT_EQ(test::read_text(dir / "doomed/a.txt"), "a");
  EXPECT_EQ(test::read_text(dir / "src.txt"), "source");
  EXPECT_EQ(test::read_text(dir / "over.txt"), "overwritten");
  EXPECT_FALSE(test::exists(dir / "moved.txt"));
  EXPECT_EQ(run(cmd_rewind, "1"), grey("  No file changes to rewind."));
  for (const char* bad : {"last", "0", "-1"})
    EXPECT_EQ(run(cmd_rewind, bad), red("  Usage: /rewind [n]"));
}

// When nothing could be put back the rewind says so in red, never with a green "Restored 0".
TEST_F(FilesShell, ARewindThatRestoresNothingSaysSoInRed) {
  run(cmd_touch, "a.txt");
  ::unlink((dir / "a.txt").c_str());
  ::mkdir((dir / "a.txt").c_str(), 0700);
  test::ScopedStdin input("all\n");
  const std::string got = run(cmd_rewind, "1");
  EXPECT_EQ(got.find("Restored"), std::string::npos) << got;
  EXPECT_NE(got.find(red("  Error: '" + dir / "a.txt" + "' is now a directory; left as it is")),
            std::string::npos)
      << got;
  EXPECT_NE(got.find(red("  Error: 1 of 1 file(s) could not be restored")), std::string::npos)
      << got;
}

// /cp of a tree into itself is refused before anything is recorded: no journal, nothing to rewind.
TEST_F(FilesShell, ARefusedTreeCopyRecordsNothing) {
  for (int i = 0; i < 20; ++i) test::write_text(dir / ("tree/f" + std::to_string(i)), "x");
  const std::string got = run(cmd_cp, "tree tree/again");
  EXPECT_TRUE(got.starts_with("\x1b[91m  Error: Cannot copy a directory")) << got;
  EXPECT_FALSE(test::exists(dir / ".velkor_snapshots"));
  EXPECT_EQ(run(cmd_rewind, ""), grey("  No file changes to rewind."));
}

}  // namespace
}  // namespace velkor
