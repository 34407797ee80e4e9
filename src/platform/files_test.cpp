#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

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

// A FIFO would wait for a writer forever and /dev/zero never ends: both count as absent.
TEST(LoadJsonFile, SpecialFilesReadAsAbsentAtOnce) {
  test::TempDir tmp;
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", (tmp / "zero").c_str()), 0);
  test::write_text(tmp / "target", "{\"a\": 1}");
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

// Bytes that differ from piece to piece, so a piece out of order or repeated shows.
std::string patterned(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i / 1000) % 26);
  return s;
}

// Runs `fn` with a watchdog: should `fn` still be blocked after two seconds (an open of `fifo`
// waiting for a writer), a writer comes and goes, so the open returns and the test fails instead
// of hanging. Returns whether the watchdog had to step in.
template <class Fn>
bool runs_without_waiting_on(const std::string& fifo, Fn fn) {
  std::atomic<bool> done{false}, stepped_in{false};
  std::thread dog([&] {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    while (!done) {
      int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        stepped_in = true;
        ::close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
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
  EXPECT_EQ(read_file_bytes(tmp / "f", {.max_bytes = 100}).size(), 100u);
  EXPECT_EQ(read_file_bytes(tmp / "f", {.max_bytes = -1}).size(), 100u);
  try {
    read_file_bytes(tmp / "f", {.regular_only = true, .max_bytes = 99});
    ADD_FAILURE() << "the cap was not applied";
  } catch (const FileTooLarge& e) {
    EXPECT_EQ(e.size, 100);
    EXPECT_EQ(e.limit, 99);
    EXPECT_EQ(e.path, tmp / "f");
  }
  ReadBuffer buf;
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
      EXPECT_LE(e.size, 200000 + 65536 + 1);
    }
  }
  EXPECT_LE(seen, 200000u);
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
      EXPECT_EQ(e.size, 101);
      EXPECT_EQ(e.limit, 100);
    }
  }
  EXPECT_GT(read_file_bytes("/proc/self/maps", {.regular_only = true}).size(), 100u);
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
  read_file_into(tmp / "small", {}, buf);
  EXPECT_EQ(buf.view(), "tiny");
  EXPECT_THROW(read_file_into(tmp / "absent", {}, buf), OsError);
  EXPECT_EQ(buf.view(), "");
}

TEST(ReadStdinBytes, ReadsToTheEndOfInput) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  int saved = ::dup(0);
  ::dup2(p[0], 0);
  ::close(p[0]);
  std::string data = patterned(100000);
  std::thread writer([&] {
    std::size_t off = 0;
    while (off < data.size()) {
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
  test::ScopedEnv home("HOME", "/tmp/some-home/");
  EXPECT_EQ(home_path(".velkor_keys"), "/tmp/some-home/.velkor_keys");
}

}  // namespace
}  // namespace velkor
