#include "platform/walk_ahead.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/interrupt.h"
#include "test_support.h"

namespace velkor {
namespace {

struct Seen {
  std::string path;
  EntryType type;
  std::size_t depth;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << s.path << " (" << static_cast<int>(s.type) << ", depth " << s.depth << ")";
}

std::vector<Seen> walked(const std::string& root) {
  std::vector<Seen> seen;
  walk_tree(root, [&](const WalkEntry& e) {
    seen.push_back({e.path, e.type, e.depth});
    return true;
  });
  return seen;
}

std::vector<Seen> walked_ahead(const std::string& root, const ReadAhead& ahead) {
  std::vector<Seen> seen;
  walk_tree_ahead(
      root,
      [&](const WalkEntry& e) {
        // The name is handed to the system as it is, so it must end where the path does.
        EXPECT_EQ(e.name.data()[e.name.size()], '\0') << e.path;
        EXPECT_TRUE(e.path.ends_with("/" + std::string(e.name))) << e.path;
        seen.push_back({e.path, e.type, e.depth});
      },
      ahead);
  return seen;
}

struct Tree {
  std::string name;
  std::function<void(const std::string&)> make;
};

std::vector<Tree> trees() {
  return {
      {"empty", [](const std::string&) {}},
      {"deeper than the descriptors a walk keeps",
       [](const std::string& d) {
         std::string p = d;
         for (int i = 0; i < 150; ++i) {
           p += "/d" + std::to_string(i % 10);
           test::write_text(p + "/f", "");
         }
       }},
      {"one wide directory of files and directories mixed",
       [](const std::string& d) {
         for (int i = 0; i < 3000; ++i) {
           std::string name = d + "/e" + std::to_string(i * 7919 % 3001);
           if (i % 5 == 0) {
             test::write_text(name + "/inner", "");
           } else {
             test::write_text(name, "");
           }
         }
       }},
      {"many small directories",
       [](const std::string& d) {
         for (int i = 0; i < 400; ++i) {
           test::write_text(d + "/p" + std::to_string(i % 7) + "/q" + std::to_string(i) + "/f", "");
         }
       }},
      {"unreadable directories",
       [](const std::string& d) {
         test::write_text(d + "/a/locked/hidden", "");
         test::write_text(d + "/a/open/seen", "");
         test::write_text(d + "/z/locked/hidden", "");
         ::chmod((d + "/a/locked").c_str(), 0);
         ::chmod((d + "/z/locked").c_str(), 0);
       }},
      {"links to directories",
       [](const std::string& d) {
         test::write_text(d + "/real/f", "");
         test::write_text(d + "/outside/g", "");
         ASSERT_EQ(::symlink("real", (d + "/a-link").c_str()), 0);
         ASSERT_EQ(::symlink(d.c_str(), (d + "/real/loop").c_str()), 0);
         ASSERT_EQ(::symlink("missing", (d + "/real/dangling").c_str()), 0);
       }},
  };
}

TEST(WalkAhead, VisitsWhatTheSortedWalkVisitsInItsOrder) {
  // One reader, several, more than there are directories, and a reach so short that the caller
  // reads most directories itself.
  std::vector<ReadAhead> splits = {
      {.readers = 1}, {.readers = 3}, {.readers = 8}, {.readers = 2, .max_entries = 4}};
  for (const Tree& t : trees()) {
    SCOPED_TRACE(t.name);
    test::TempDir d;
    t.make(d.path());
    std::vector<Seen> expected = walked(d.path());
    for (const ReadAhead& ahead : splits) {
      SCOPED_TRACE(ahead.readers);
      EXPECT_EQ(walked_ahead(d.path(), ahead), expected);
    }
  }
}

TEST(WalkAhead, LinksAreVisitedNotFollowedExceptAtTheRoot) {
  test::TempDir d;
  trees()[5].make(d.path());
  std::vector<Seen> seen = walked_ahead(d.path(), {.readers = 2});
  std::vector<Seen> expected = {
      {d / "a-link", EntryType::symlink, 1},        {d / "outside", EntryType::directory, 1},
      {d / "outside/g", EntryType::regular, 2},     {d / "real", EntryType::directory, 1},
      {d / "real/dangling", EntryType::symlink, 2}, {d / "real/f", EntryType::regular, 2},
      {d / "real/loop", EntryType::symlink, 2},
  };
  EXPECT_EQ(seen, expected);
  // A root given as a link is walked; a root that is missing or a file yields nothing.
  seen = walked_ahead(d / "a-link", {.readers = 2});
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_TRUE(walked_ahead(d / "missing", {.readers = 2}).empty());
  EXPECT_TRUE(walked_ahead(d / "real/f", {.readers = 2}).empty());
}

TEST(WalkAhead, ADirectorySwappedForALinkDuringTheWalkIsNotFollowed) {
  // With a reach of one entry the readers cannot get to "b" before the swap, so the walk opens
  // it after; with a long reach they may have read it before, which is as good.
  for (ReadAhead ahead : {ReadAhead{.readers = 2, .max_entries = 1}, ReadAhead{.readers = 4}}) {
    test::TempDir d;
    test::write_text(d / "tree/a/x", "");
    test::write_text(d / "tree/b/y", "");
    test::write_text(d / "elsewhere/secret", "");
    std::vector<std::string> seen;
    walk_tree_ahead(
        d / "tree",
        [&](const WalkEntry& e) {
          seen.push_back(e.path);
          if (e.name == "x") {
            ASSERT_EQ(std::rename((d / "tree/b").c_str(), (d / "b-moved").c_str()), 0);
            ASSERT_EQ(::symlink((d / "elsewhere").c_str(), (d / "tree/b").c_str()), 0);
          }
        },
        ahead);
    for (const auto& p : seen) EXPECT_EQ(p.find("secret"), std::string::npos) << p;
    EXPECT_EQ(seen.front(), d / "tree/a");
  }
}

TEST(WalkAhead, CtrlCAndAFailingVisitStopTheReaders) {
  test::TempDir d;
  trees()[3].make(d.path());
  std::size_t visits = 0;
  EXPECT_THROW(walk_tree_ahead(d.path(),
                               [&](const WalkEntry&) {
                                 if (++visits == 100) raise_interrupt();
                               },
                               {.readers = 3}),
               Interrupted);
  // The walk checks at its waiting points, so it stops soon after, and takes the interrupt.
  EXPECT_LT(visits, 100u + 512u);
  EXPECT_FALSE(interrupt_pending());
  visits = 0;
  EXPECT_THROW(walk_tree_ahead(d.path(),
                               [&](const WalkEntry&) {
                                 if (++visits == 50) throw std::runtime_error("visit failed");
                               },
                               {.readers = 3}),
               std::runtime_error);
  EXPECT_EQ(visits, 50u);
}

}  // namespace
}  // namespace velkor
