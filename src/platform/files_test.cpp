#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "as_user.h"
#include "file_size_cap.h"
#include "platform/errors.h"
#include "platform/interrupt.h"
#include "platform/json_text.h"
#include "test_support.h"

namespace velkor {
namespace {

using test::mode_of;

// Counts hidden names too, so a leftover temporary file, whose name starts with a dot, raises the
// number. Subdirectories count as one entry and are not entered.
std::size_t entries_in(const std::string& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST(WriteFileAtomic, OwnerOnlyFileIs0600EvenUnderUmaskZero) {
  test::TempDir tmp;
  // With an empty umask nothing masks the creation mode, so 0600 can only come from the write
  // itself. The umask belongs to the whole process and is put back before the first check.
  mode_t old = umask(0);
  write_file_atomic(tmp / "keys", "{}", {.owner_only = true});
  umask(old);
  EXPECT_EQ(mode_of(tmp / "keys"), 0600u);
  // A later save tightens a file someone loosened.
  chmod((tmp / "keys").c_str(), 0644);
  // The file now exists with 0644, which an ordinary write would keep; owner_only has to win over
  // that rule.
  write_file_atomic(tmp / "keys", "{\"a\": 1}", {.owner_only = true});
  EXPECT_EQ(mode_of(tmp / "keys"), 0600u);
  EXPECT_EQ(test::read_text(tmp / "keys"), "{\"a\": 1}");
}

TEST(WriteFileAtomic, KeepsThePermissionBitsOfTheFileItReplaces) {
  test::TempDir tmp;
  test::write_text(tmp / "run.sh", "old");
  // A plain newly created file has no execute bits, so 0751 can appear afterwards only if it was
  // carried over from the old file.
  chmod((tmp / "run.sh").c_str(), 0751);
  write_file_atomic(tmp / "run.sh", "new");
  EXPECT_EQ(mode_of(tmp / "run.sh"), 0751u);
  EXPECT_EQ(test::read_text(tmp / "run.sh"), "new");
}

TEST(WriteFileAtomic, WritesThroughASymbolicLink) {
  test::TempDir tmp;
  test::write_text(tmp / "target", "old");
  // The link text is relative, so it must be resolved against the directory of the link and not
  // the working directory of the test.
  symlink("target", (tmp / "link").c_str());
  write_file_atomic(tmp / "link", "new");
  EXPECT_TRUE(std::filesystem::is_symlink(tmp / "link"));
  EXPECT_EQ(test::read_text(tmp / "target"), "new");
}

// What stands at a path, by kind: "file", "link", "fifo", "char", "dir", "none".
std::string kind_at(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "none";
  if (S_ISLNK(st.st_mode)) return "link";
  if (S_ISFIFO(st.st_mode)) return "fifo";
  if (S_ISCHR(st.st_mode)) return "char";
  if (S_ISDIR(st.st_mode)) return "dir";
  return S_ISREG(st.st_mode) ? "file" : "other";
}

// Special files of the test's own: a FIFO, and as root a character device with the numbers of the
// null device (never opened here).
std::vector<std::pair<std::string, std::string>> special_files(const test::TempDir& tmp) {
  std::vector<std::pair<std::string, std::string>> made;
  EXPECT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  made.emplace_back(tmp / "fifo", "fifo");
  if (::geteuid() == 0) {
    EXPECT_EQ(::mknod((tmp / "chardev").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
    made.emplace_back(tmp / "chardev", "char");
  }
  return made;
}

// The program's own home files are never written through a link: the link is refused with an
// error naming it, and whatever it points to (a device, a FIFO, another file) stays as it was.
TEST(WriteFileAtomic, AHomeFileIsNeverWrittenThroughALink) {
  test::TempDir tmp;
  auto targets = special_files(tmp);
  test::write_text(tmp / "elsewhere", "someone else's");
  targets.emplace_back(tmp / "elsewhere", "file");
  targets.emplace_back(tmp / "missing", "none");
  for (const auto& [target, kind] : targets) {
    SCOPED_TRACE(target);
    const std::string link = tmp / ".velkor_keys";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    try {
      write_file_atomic(link, "{}", {.owner_only = true, .home_file = true});
      ADD_FAILURE() << "wrote through the link";
    } catch (const OsError& e) {
      EXPECT_EQ(std::string(e.what()),
                "[Errno 40] Not written through a symbolic link: '" + link + "'");
    }
    EXPECT_EQ(kind_at(link), "link");
    EXPECT_EQ(kind_at(target), kind);
    EXPECT_EQ(entries_in(tmp.path()), targets.size());  // no temporary file left
    ::unlink(link.c_str());
  }
  EXPECT_EQ(test::read_text(tmp / "elsewhere"), "someone else's");
  // A special file at the path itself is refused too, never replaced by a regular one.
  for (const auto& [path, kind] : targets) {
    if (kind != "fifo" && kind != "char") continue;
    EXPECT_THROW(write_file_atomic(path, "{}", {.home_file = true}), OsError) << path;
    EXPECT_EQ(kind_at(path), kind);
  }
}

// A writer killed in the middle of a write (kill -9) leaves its temporary file; the next write of
// the same home file removes it, and never one whose writer still runs.
TEST(WriteFileAtomic, AHomeFileWriteRemovesTheTemporariesOfDeadWriters) {
  test::TempDir tmp;
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  const auto temp_of = [&](pid_t pid) {
    return tmp / (".autosave.json." + std::to_string(pid) + ".0123456789abcdef.tmp");
  };
  const std::string left = temp_of(dead), running = temp_of(::getppid()),
                    other = tmp / (".notes.json." + std::to_string(dead) + ".0123456789abcdef.tmp");
  for (const auto& p : {left, running, other}) test::write_text(p, "half a conversation");
  write_file_atomic(tmp / "autosave.json", "{}", {.owner_only = true, .home_file = true});
  EXPECT_FALSE(test::exists(left));
  EXPECT_TRUE(test::exists(running));
  EXPECT_TRUE(test::exists(other));
  EXPECT_EQ(test::read_text(tmp / "autosave.json"), "{}");
}

// The tools' rewrite follows links, but a device, FIFO or socket it reaches is never renamed over.
TEST(WriteFileAtomic, NothingButARegularFileIsReplaced) {
  test::TempDir tmp;
  for (const auto& [path, kind] : special_files(tmp)) {
    SCOPED_TRACE(path);
    const std::string link = path + ".link";
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
    for (const std::string& named : {path, link}) {
      try {
        write_file_atomic(named, "data");
        ADD_FAILURE() << "replaced " << named;
      } catch (const OsError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "[Errno 22] Not a regular file, not replaced: '" + path + "'");
      }
    }
    EXPECT_EQ(kind_at(path), kind);
    EXPECT_EQ(kind_at(link), "link");
  }
}

// A file-size limit binds root too: the write fails part-way. With the program's own signal set-up
// SIGXFSZ does not end the process (this test would die of it), and every kind of write leaves
// the old bytes whole and no temporary file.
TEST(WriteFileAtomic, AFailedWriteLeavesTheOldFileWholeAndNoTemporary) {
  install_interrupt_handlers();
  test::TempDir tmp;
  struct Case {
    const char* name;
    std::function<void(const std::string&)> write;
    bool second_link;
  };
  const std::string big(1000, 'x');
  const Case cases[] = {
      {"replaced", [&](const std::string& p) { write_file_atomic(p, big); }, false},
      {"rewritten in place", [&](const std::string& p) { write_file_atomic(p, big); }, true},
      {"appended", [&](const std::string& p) { append_file(p, big); }, false},
      {"replaced in pieces",
       [&](const std::string& p) {
         write_file_atomic_pieces(p, [&](const std::function<void(std::string_view)>& write) {
           write(big.substr(0, 10));
           write(big.substr(10));
         });
       },
       false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::string path = tmp / tc.name;
    test::write_text(path, "original");
    if (tc.second_link) {
      ASSERT_EQ(::link(path.c_str(), (path + ".link").c_str()), 0);
    }
    try {
      test::ScopedFileSizeCap cap(16);
      tc.write(path);
      ADD_FAILURE() << "write succeeded past the size limit";
    } catch (const OsError& e) {
      EXPECT_EQ(e.err(), EFBIG);
      EXPECT_EQ(e.path(), path);
    }
    EXPECT_EQ(test::read_text(path), "original");
    EXPECT_EQ(entries_in(tmp.path()), tc.second_link ? 2u : 1u);
    std::filesystem::remove(path);
    std::filesystem::remove(path + ".link");
  }
}

// What a rewrite must preserve, together with the inode number, which tells a file rewritten in
// place from one replaced by a new file.
struct Owned {
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
  ino_t ino = 0;
};

Owned owned(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return {st.st_uid, st.st_gid, st.st_mode & 07777, st.st_ino};
}

// The bits of the file decide who may rewrite it, never the directory; the owner, group, mode and
// other names of the file survive the rewrite.
TEST(WriteFileAtomic, KeepsOwnerModeAndLinksAndRefusesAWriterTheBitsKeepOut) {
  if (!test::can_switch_user()) GTEST_SKIP() << "needs root to act as a second user";
  test::TempDir tmp;
  // Anyone may create and rename files here.
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0777), 0);
  const unsigned root = 0, nobody = test::kNobody;
  struct Case {
    const char* name;
    unsigned owner;  // owner and group of the file before the write
    mode_t mode;
    bool second_link;
    unsigned writer;
    bool refused;     // "[Errno 13] Permission denied: '<path>'" and nothing changed
    bool same_inode;  // rewritten in place rather than replaced
  };
  // The directory lets everyone rename, so the first two refusals can come only from the bits of
  // the file. A root file with mode 0666 is rewritten in place because `nobody` could not give a
  // new file back to root. Root can restore any owner, so for root only the second link forces the
  // in-place route.
  const Case cases[] = {
      {"read-only, its owner writes", nobody, 0444, false, nobody, true, true},
      {"root's, not writable by the writer", root, 0644, false, nobody, true, true},
      {"read-only, root writes", nobody, 0444, false, root, false, false},
      {"nobody's, root writes", nobody, 0640, false, root, false, false},
      {"root's, writable by the writer", root, 0666, false, nobody, false, true},
      {"the writer's own", nobody, 0600, false, nobody, false, false},
      {"two links, root writes", nobody, 0640, true, root, false, true},
      {"two links, the owner writes", nobody, 0600, true, nobody, false, true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::string path = tmp / tc.name, other = path + " (link)";
    test::write_text(path, "old\n");
    ASSERT_EQ(::chown(path.c_str(), tc.owner, tc.owner), 0);
    ASSERT_EQ(::chmod(path.c_str(), tc.mode), 0);
    if (tc.second_link) {
      ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
    }
    Owned before = owned(path);
    // Turns success or the exception text into one string, so that the same comparison serves a
    // write made here and one made as the other user.
    auto write = [&] {
      try {
        write_file_atomic(path, "new\n");
        return std::string("ok");
      } catch (const std::exception& e) {
        return std::string(e.what());
      }
    };
    // "no child" equals neither expected text, so a run that yields no result fails the case
    // instead of passing unnoticed.
    std::string outcome =
        tc.writer == root ? write() : test::run_as_user(tc.writer, write).value_or("no child");
    Owned after = owned(path);
    EXPECT_EQ(outcome, tc.refused ? "[Errno 13] Permission denied: '" + path + "'" : "ok");
    EXPECT_EQ(test::read_text(path), tc.refused ? "old\n" : "new\n");
    EXPECT_EQ(after.uid, tc.owner);
    EXPECT_EQ(after.gid, tc.owner);
    EXPECT_EQ(after.mode, tc.mode);
    // During a replacement the old and the new file exist side by side until the rename, so they
    // cannot share an inode number. Equal numbers therefore mean the file was rewritten in place.
    EXPECT_EQ(after.ino == before.ino, tc.same_inode);
    if (tc.second_link) {
      EXPECT_EQ(test::read_text(other), test::read_text(path));
    }
  }
  // The cases leave their files behind under distinct names, so one sweep at the end covers
  // leftovers from all of them.
  for (const auto& e : std::filesystem::directory_iterator(tmp.path())) {
    EXPECT_FALSE(e.path().string().ends_with(".tmp")) << e.path();
  }
}

TEST(AppendFile, AddsToTheSameFileAndCreatesAMissingOne) {
  test::TempDir tmp;
  std::string path = tmp / "log";
  // Fixes the umask so the expected mode does not depend on the environment: 0666 less 022 is
  // 0644.
  mode_t old_mask = ::umask(022);
  append_file(path, "one\n");
  ::umask(old_mask);
  EXPECT_EQ(mode_of(path), 0644u);
  // A reader that opened the file before the append sees what was added.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  char buf[64];
  // Consumes all four bytes and leaves the descriptor at the end of the file. The next read
  // returns data only if this same inode grew; had the append replaced the file, it would return
  // 0.
  ASSERT_EQ(::read(fd, buf, sizeof buf), 4);
  append_file(path, "two\n");
  EXPECT_EQ(::read(fd, buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), "two\n");
  ::close(fd);
  EXPECT_EQ(test::read_text(path), "one\ntwo\n");
  // A FIFO without a reader fails at once rather than waiting for one.
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  try {
    append_file(tmp / "fifo", "x");
    ADD_FAILURE() << "appended to a FIFO without a reader";
  } catch (const OsError& e) {
    EXPECT_EQ(e.err(), ENXIO);
  }
}

// The content made piece by piece is the file, and the stamp names the file written; a maker
// that fails leaves the old file as it was and no temporary file.
TEST(WriteFileAtomic, PiecesMakeTheFileAndAFailingMakerChangesNothing) {
  test::TempDir tmp;
  const std::string path = tmp / "journal";
  test::write_text(path, "old");
  FileStamp stamp;
  write_file_atomic_pieces(path,
                           [](const std::function<void(std::string_view)>& write) {
                             for (const char* piece : {"one ", "", "two ", "three"}) write(piece);
                           },
                           {.owner_only = true, .stamp = &stamp});
  EXPECT_EQ(test::read_text(path), "one two three");
  EXPECT_EQ(mode_of(path), 0600u);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(stamp, (FileStamp{st.st_dev, st.st_ino, 13}));
  EXPECT_THROW(write_file_atomic_pieces(path,
                                        [](const std::function<void(std::string_view)>& write) {
                                          write("half");
                                          throw std::runtime_error("no more");
                                        }),
               std::runtime_error);
  EXPECT_EQ(test::read_text(path), "one two three");
  EXPECT_EQ(entries_in(tmp.path()), 1u);
}

// An append that must go onto a stamped file goes only there, at that size: after another writer
// replaced the file, added to it or removed it, nothing is written and the answer is false.
TEST(AppendFile, OntoAStampedFileOnlyWhileItIsThatFileAtThatSize) {
  test::TempDir tmp;
  const std::string path = tmp / "journal";
  const std::vector<std::pair<const char*, std::function<void()>>> others = {
      {"replaced", [&] { write_file_atomic(path, "first\n"); }},
      {"added to", [&] { append_file(path, "x"); }},
      {"removed", [&] { std::filesystem::remove(path); }},
      {"a link now",
       [&] {
         std::filesystem::remove(path);
         test::write_text(tmp / "elsewhere", "first\n");
         std::filesystem::create_symlink(tmp / "elsewhere", path);
       }},
  };
  for (const auto& [what, other] : others) {
    SCOPED_TRACE(what);
    std::filesystem::remove(path);
    FileStamp stamp;
    write_file_atomic(path, "first\n", {.stamp = &stamp});
    const FileStamp written = stamp;
    ASSERT_TRUE(append_file(path, "second\n", {.only_onto = &written, .stamp = &stamp}));
    EXPECT_EQ(stamp.size, 13);
    EXPECT_EQ(test::read_text(path), "first\nsecond\n");
    other();
    const bool is_link = std::filesystem::is_symlink(path);
    const std::string before = is_link || test::exists(path) ? test::read_text(path) : "";
    const FileStamp now = stamp;
    if (is_link) {
      EXPECT_THROW(append_file(path, "third\n", {.home_file = true, .only_onto = &now}), OsError);
    } else {
      EXPECT_FALSE(append_file(path, "third\n", {.only_onto = &now}));
    }
    EXPECT_EQ(test::exists(path) ? test::read_text(path) : "", before);
    std::filesystem::remove(tmp / "elsewhere");
  }
}

TEST(WriteFileAtomic, ReportsAMissingDirectoryWithErrnoAndPath) {
  test::TempDir tmp;
  test::write_text(tmp / "file", "x");
  try {
    // "file" is a regular file used as a directory, which gives ENOTDIR (20) rather than ENOENT.
    // The message must name the requested path, not a temporary one.
    write_file_atomic(tmp / "file/child", "x");
    ADD_FAILURE();
  } catch (const OsError& e) {
    EXPECT_EQ(std::string(e.what()), "[Errno 20] Not a directory: '" + (tmp / "file/child") + "'");
  }
}

// A FIFO would wait for a writer forever and /dev/zero never ends: both count as absent.
TEST(LoadJsonFile, SpecialFilesReadAsAbsentAtOnce) {
  test::TempDir tmp;
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", (tmp / "zero").c_str()), 0);
  test::write_text(tmp / "target", "{\"a\": 1}");
  // The counterpart to the two refusals: a link to a regular file is still read, so what counts is
  // the kind of the target.
  ASSERT_EQ(::symlink((tmp / "target").c_str(), (tmp / "link").c_str()), 0);
  struct Case {
    std::string name;
    Json expected;
  };
  for (const auto& tc : std::vector<Case>{
           {"fifo", Json::object()}, {"zero", Json::object()}, {"link", Json{{"a", 1}}}}) {
    EXPECT_EQ(load_json_file(tmp / tc.name), tc.expected) << tc.name;
  }
}

TEST(LoadJsonFile, AnythingButTheExpectedShapeReadsAsEmpty) {
  test::TempDir tmp;
  test::write_text(tmp / "list", "[1, 2]");
  test::write_text(tmp / "garbage", "{not json");
  test::write_text(tmp / "ok", "{\"b\": 1, \"a\": 2}");
  // The explicit length keeps the zero byte in the content; built from the literal alone, the
  // string would end after its first byte.
  test::write_text(tmp / "binary", std::string("\xFF\x00\x01", 3));
  EXPECT_EQ(load_json_file(tmp / "absent"), Json::object());
  EXPECT_EQ(load_json_file(tmp / "list"), Json::object());
  EXPECT_EQ(load_json_file(tmp / "garbage"), Json::object());
  EXPECT_EQ(load_json_file(tmp / "binary"), Json::object());
  EXPECT_EQ(load_json_file(tmp.path()), Json::object());
  // Compared as text so that key order counts: "b" stands before "a" in the file and must stay
  // there.
  EXPECT_EQ(dump_wire(load_json_file(tmp / "ok")), "{\"b\": 1, \"a\": 2}");
  EXPECT_EQ(load_json_file(tmp / "list", JsonShape::array).size(), 2u);
  EXPECT_EQ(load_json_file(tmp / "ok", JsonShape::array), Json::array());
}

TEST(ReadFileBytes, FailsWithErrnoMessage) {
  // Proves that the call throws at all. The try block below checks only the message and would pass
  // silently if nothing were raised.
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
  // Gives the directory content, so the check at the end shows that the refusal left it untouched.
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

// Bytes that differ from piece to piece, so a piece out of order or repeated shows.
std::string patterned(std::size_t n) {
  std::string s(n, '\0');
  // The letter changes every 1000 bytes and repeats after 26000, which does not divide the piece
  // size. Pieces thus start on different letters: offset 0 gives 'a', offset 65536 gives 65 % 26 =
  // 13, 'n', and offset 131072 gives 131 % 26 = 1, 'b'.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i / 1000) % 26);
  return s;
}

// Runs `fn` with a watchdog: should `fn` still be blocked after two seconds (an open of `fifo`
// waiting for a writer), a writer comes and goes, so the open returns and the test fails instead
// of hanging. Returns whether the watchdog had to step in.
template <class Fn>
bool runs_without_waiting_on(const std::string& fifo, Fn fn) {
  std::atomic<bool> done{false}, stepped_in{false};
  // Waits up to two seconds for `done`, then keeps trying to act as a writer until `fn` returns.
  // It repeats because `fn` may not be waiting at the moment of one attempt, or may open the FIFO
  // again.
  std::thread dog([&] {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    while (!done) {
      // Without waiting, this open fails as long as nobody has the FIFO open for reading, so a
      // valid descriptor means a reader was there.
      int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        stepped_in = true;
        ::close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  // The thread must be joined on both ways out: destroying a joinable std::thread ends the
  // process, and the thread uses locals of this function.
  try {
    fn();
  } catch (...) {
    done = true;
    dog.join();
    throw;
  }
  done = true;
  dog.join();
  return stepped_in;
}

TEST(FileReader, RegularOnlyRefusesAFifoAtOnceInEveryMode) {
  test::TempDir tmp;
  std::string fifo = tmp / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const ReadOptions regular{.regular_only = true};
  const std::string want = "Not a regular file: '" + fifo + "'";
  ReadBuffer buf;
  std::function<void()> modes[] = {
      [&] { read_file_bytes(fifo, regular); },
      [&] { read_file_into(fifo, regular, buf); },
      [&] { read_file_pieces(fifo, regular, [](std::string_view) { return true; }); },
  };
  for (auto& mode : modes) {
    bool stepped_in = runs_without_waiting_on(fifo, [&] {
      try {
        mode();
        ADD_FAILURE() << "a FIFO was read";
      } catch (const FileReadError& e) {
        EXPECT_EQ(e.what(), want);
      }
    });
    EXPECT_FALSE(stepped_in) << "the open waited for a writer";
  }
}

TEST(FileReader, ADirectoryIsRefusedWithItsErrnoWhateverTheOptions) {
  test::TempDir tmp;
  ReadBuffer buf;
  // The answer must be EISDIR both times; with regular_only set, a directory must not turn into
  // the FileReadError given for other kinds.
  for (bool regular_only : {false, true}) {
    const ReadOptions opts{.regular_only = regular_only};
    std::function<void()> modes[] = {
        [&] { read_file_bytes(tmp.path(), opts); },
        [&] { read_file_into(tmp.path(), opts, buf); },
        [&] { read_file_pieces(tmp.path(), opts, [](std::string_view) { return true; }); },
    };
    for (auto& mode : modes) {
      try {
        mode();
        ADD_FAILURE() << "a directory was read";
      } catch (const OsError& e) {
        EXPECT_EQ(e.err(), EISDIR);
        EXPECT_EQ(e.path(), tmp.path());
      }
    }
  }
}

TEST(FileReader, SizeCapRefusesLargerFilesBeforeReading) {
  test::TempDir tmp;
  test::write_text(tmp / "f", std::string(100, 'x'));
  // The cap is inclusive: 100 bytes pass a cap of 100, and 99 refuses them.
  EXPECT_EQ(read_file_bytes(tmp / "f", {.max_bytes = 100}).size(), 100u);
  EXPECT_EQ(read_file_bytes(tmp / "f", {.max_bytes = -1}).size(), 100u);
  try {
    read_file_bytes(tmp / "f", {.regular_only = true, .max_bytes = 99});
    ADD_FAILURE() << "the cap was not applied";
  } catch (const FileTooLarge& e) {
    // The full measured size is reported, not cap plus one, which shows that the refusal came from
    // the check before reading.
    EXPECT_EQ(e.size, 100);
    EXPECT_EQ(e.limit, 99);
    EXPECT_EQ(e.path, tmp / "f");
  }
  ReadBuffer buf;
  // Zero is a real cap that refuses any content; only a negative value means no cap.
  EXPECT_THROW(read_file_into(tmp / "f", {.max_bytes = 0}, buf), FileTooLarge);
  EXPECT_EQ(buf.view(), "");
  std::size_t pieces = 0;
  EXPECT_THROW(read_file_pieces(tmp / "f", {.max_bytes = 10},
                                [&](std::string_view) { return ++pieces, true; }),
               FileTooLarge);
  EXPECT_EQ(pieces, 0u);
}

TEST(FileReader, SizeCapEndsAStreamThatNeverEnds) {
  // A device has no size to check first: the cap is what stops the read.
  ReadBuffer buf;
  std::size_t seen = 0;
  std::function<void()> modes[] = {
      [&] { read_file_bytes("/dev/zero", {.max_bytes = 200000}); },
      [&] { read_file_into("/dev/zero", {.max_bytes = 200000}, buf); },
      [&] {
        read_file_pieces("/dev/zero", {.max_bytes = 200000}, [&](std::string_view p) {
          seen += p.size();
          return true;
        });
      },
  };
  for (auto& mode : modes) {
    try {
      mode();
      ADD_FAILURE() << "an endless device was read to its end";
    } catch (const FileTooLarge& e) {
      EXPECT_GT(e.size, 200000);
      // The overshoot is bounded by one read of 65536 bytes plus one byte, so a size up to 265537
      // is accepted here.
      EXPECT_LE(e.size, 200000 + 65536 + 1);
    }
  }
  // The caller must not be handed bytes beyond the cap: three full pieces make 196608, and a
  // fourth full one would reach 262144.
  EXPECT_LE(seen, 200000u);
  // No cap is set here, so only the check of the kind keeps this read from running forever.
  EXPECT_THROW(read_file_bytes("/dev/zero", {.regular_only = true}), FileReadError);
}

// A file can hold more than it measured when it was opened (it grows, or it is one of the kernel's
// regular files that measure 0): the cap is applied to what is read, one byte past it at most.
TEST(FileReader, SizeCapStopsAFileLargerThanItMeasured) {
  ReadBuffer buf;
  std::function<void()> modes[] = {
      [&] { read_file_bytes("/proc/self/maps", {.regular_only = true, .max_bytes = 100}); },
      [&] { read_file_into("/proc/self/maps", {.regular_only = true, .max_bytes = 100}, buf); },
  };
  for (auto& mode : modes) {
    try {
      mode();
      ADD_FAILURE() << "the cap was not applied while reading";
    } catch (const FileTooLarge& e) {
      // One byte past the cap is enough to tell a file that is too large from one of exactly 100
      // bytes.
      EXPECT_EQ(e.size, 101);
      EXPECT_EQ(e.limit, 100);
    }
  }
  // Confirms that the file really holds more than 100 bytes, so the failures above are due to the
  // cap.
  EXPECT_GT(read_file_bytes("/proc/self/maps", {.regular_only = true}).size(), 100u);
}

// The kernel hands such files out a page or so per read: a short read is not their end.
TEST(FileReader, FilesThatMeasureNothingAreReadToTheEnd) {
  ReadBuffer buf;
  read_file_into("/proc/self/maps", {.regular_only = true}, buf);
  std::string_view text = buf.view();
  EXPECT_GT(text.size(), 8192u) << "a process under the sanitizers maps more than two pages' worth";
  EXPECT_TRUE(text.ends_with("\n"));
  // This entry comes late in the listing, so a reader that took a short read for the end would
  // miss it.
  EXPECT_NE(text.find("[stack]"), std::string_view::npos);
}

TEST(FileReader, WholeAndPiecesGiveTheSameBytes) {
  test::TempDir tmp;
  // Around the piece size, and empty.
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536},
                        std::size_t{65537}, std::size_t{300001}}) {
    SCOPED_TRACE(n);
    std::string data = patterned(n);
    test::write_text(tmp / "f", data);
    EXPECT_EQ(read_file_bytes(tmp / "f"), data);
    ReadBuffer buf;
    read_file_into(tmp / "f", {.regular_only = true}, buf);
    EXPECT_EQ(buf.view(), data);
    std::string joined;
    std::size_t pieces = 0;
    read_file_pieces(tmp / "f", {.regular_only = true}, [&](std::string_view p) {
      EXPECT_LE(p.size(), 65536u);
      EXPECT_FALSE(p.empty());
      joined.append(p);
      ++pieces;
      return true;
    });
    EXPECT_EQ(joined, data);
    // Rounds up, so pieces must be full except the last: 65536 bytes give 1, 65537 give 2, 300001
    // give 5, and an empty file gives no call at all.
    EXPECT_EQ(pieces, (n + 65535) / 65536);
  }
}

TEST(FileReader, PiecesStopWhenTheCallerHasEnough) {
  test::TempDir tmp;
  std::string data = patterned(65536 * 3);
  test::write_text(tmp / "f", data);
  std::string got;
  read_file_pieces(tmp / "f", {}, [&](std::string_view p) {
    got.append(p);
    // Stopping after the first piece must leave the other two of the three undelivered, and it
    // counts as a normal return, not an error.
    return false;
  });
  EXPECT_EQ(got, data.substr(0, 65536));
}

TEST(FileReader, ABufferKeptAcrossFilesHoldsOnlyTheLastOne) {
  test::TempDir tmp;
  test::write_text(tmp / "big", patterned(200000));
  test::write_text(tmp / "small", "tiny");
  ReadBuffer buf;
  read_file_into(tmp / "big", {}, buf);
  EXPECT_EQ(buf.view().size(), 200000u);
  // The shorter read must reset the length as well as the bytes, or the tail of the big file would
  // show behind "tiny".
  read_file_into(tmp / "small", {}, buf);
  EXPECT_EQ(buf.view(), "tiny");
  EXPECT_THROW(read_file_into(tmp / "absent", {}, buf), OsError);
  // A failed open must not leave "tiny" visible, or a caller could take it for the content of the
  // absent file.
  EXPECT_EQ(buf.view(), "");
}

TEST(ReadStdinBytes, ReadsToTheEndOfInput) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  // Keeps the real standard input so it can be put back once the pipe has been read.
  int saved = ::dup(0);
  ::dup2(p[0], 0);
  ::close(p[0]);
  std::string data = patterned(100000);
  // The data exceeds the usual 64 KiB capacity of a Linux pipe, so writing it all before reading
  // would block forever; hence a second thread. Its closing of the write end is what lets the
  // reader see the end of input.
  std::thread writer([&] {
    std::size_t off = 0;
    while (off < data.size()) {
      // A pipe may accept only part of the data, so the offset advances by what was actually
      // written.
      ssize_t n = ::write(p[1], data.data() + off, data.size() - off);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    ::close(p[1]);
  });
  std::string got = read_stdin_bytes();
  writer.join();
  ::dup2(saved, 0);
  ::close(saved);
  EXPECT_EQ(got, data);
}

TEST(HomePath, FollowsHome) {
  // The trailing slash checks the join: the result must have one slash before the name, not two.
  test::ScopedEnv home("HOME", "/tmp/some-home/");
  EXPECT_EQ(home_path(".velkor_keys"), "/tmp/some-home/.velkor_keys");
}

}  // namespace
}  // namespace velkor
