#include "platform/fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace velkor {
namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Two ends of a fresh pipe, owned by nobody yet.
std::pair<int, int> raw_pipe() {
  int p[2];
  EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
  return {p[0], p[1]};
}

TEST(Fd, ClosesOnDestructionAndReset) {
  auto [r, w] = raw_pipe();
  {
    Fd a(r);
    Fd b(w);
    EXPECT_TRUE(a.valid());
    EXPECT_EQ(a.get(), r);
    b.reset();
    EXPECT_FALSE(b.valid());
    EXPECT_FALSE(is_open(w));
    EXPECT_TRUE(is_open(r));
  }
  EXPECT_FALSE(is_open(r));
}

TEST(Fd, ResetToAnotherDescriptorClosesTheOldOne) {
  auto [r, w] = raw_pipe();
  Fd a(r);
  a.reset(w);
  EXPECT_FALSE(is_open(r));
  EXPECT_EQ(a.get(), w);
  a.reset(w);  // taking the same number again must not close it
  EXPECT_TRUE(is_open(w));
}

TEST(Fd, MoveTransfersOwnershipOnce) {
  auto [r, w] = raw_pipe();
  Fd a(r);
  Fd b(std::move(a));
  EXPECT_FALSE(a.valid());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
  EXPECT_EQ(b.get(), r);
  Fd c(w);
  c = std::move(b);  // the write end is closed, the read end carried over
  EXPECT_FALSE(is_open(w));
  EXPECT_EQ(c.get(), r);
  EXPECT_TRUE(is_open(r));
  // Growing a vector moves its elements; none may be closed on the way.
  std::vector<Fd> fds;
  fds.push_back(std::move(c));
  for (int i = 0; i < 8; ++i) fds.emplace_back();
  EXPECT_TRUE(is_open(r));
  fds.clear();
  EXPECT_FALSE(is_open(r));
}

TEST(Fd, ReleaseGivesUpWithoutClosing) {
  auto [r, w] = raw_pipe();
  Fd a(r);
  Fd b(w);
  int got = a.release();
  EXPECT_EQ(got, r);
  EXPECT_FALSE(a.valid());
  a.reset();  // nothing to close
  EXPECT_TRUE(is_open(r));
  ::close(got);
}

TEST(Fd, AClosedStreamNumberIsFilledWithNull) {
  auto [r, w] = raw_pipe();
  ::close(w);
  EXPECT_TRUE(fill_closed_stream(w));
  ASSERT_TRUE(is_open(w));
  EXPECT_EQ(::write(w, "x", 1), 1);  // into /dev/null
  EXPECT_FALSE(fill_closed_stream(w));
  ::close(w);
  // A number above a free one still gets its own descriptor.
  ::close(r);
  EXPECT_TRUE(fill_closed_stream(w));
  EXPECT_TRUE(is_open(w));
  EXPECT_FALSE(is_open(r));
  ::close(w);
}

}  // namespace
}  // namespace velkor
