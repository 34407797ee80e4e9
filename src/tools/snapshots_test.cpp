#include "tools/snapshots.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "file_size_cap.h"
#include "platform/digest.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/fs_ops.h"
#include "platform/interrupt.h"
#include "platform/json_text.h"
#include "test_support.h"
#include "tools/edit_tools.h"
#include "tools/path_tools.h"

namespace velkor {
namespace {

using test::exists;
using test::mode_of;
using test::read_text;
using test::TempDir;
using test::write_text;
using Kind = PathState::Kind;
using namespace std::chrono_literals;

std::string link_target(const std::string& path) {
  char buf[4096];
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? "" : std::string(buf, static_cast<std::size_t>(n));
}

class Snapshots : public ::testing::Test {
 protected:
  TempDir store, work;
  SnapshotJournal journal{{store.path(), "20260101-120000-42", 1024, ""}};

  // One change under the tag (turn, task), recorded first as the tools record theirs.
  std::vector<std::string> change(long turn, const std::string& path,
                                  const std::function<void()>& act) {
    SnapshotScope scope(&journal, turn, "task " + std::to_string(turn));
    snapshot_before_change(path);
    act();
    return scope.notes();
  }

  // Rewinds every path from `turn` on, whatever changed since.
  void rewind_all(long turn) {
    for (const auto& outcome : journal.rewind(journal.plan_rewind(turn).items))
      EXPECT_EQ(outcome.result, RewindOutcome::Result::restored) << outcome.message;
  }
};

// Each prior state is put back exactly by a rewind of the turn that changed it.
TEST_F(Snapshots, EveryKindOfPriorStateIsRestored) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;  // the prior state (nothing: absent)
    std::function<void(const std::string&)> check;
  };
  const std::string binary("\x00\xff\xfe\r\n\x01tail", 10);
  std::vector<Case> cases = {
      {"absent", nullptr, [](const std::string& p) { EXPECT_FALSE(exists(p)); }},
      {"regular with mode",
       [](const std::string& p) {
         write_text(p, "old text\n");
         ::chmod(p.c_str(), 0751);
       },
       [](const std::string& p) {
         EXPECT_EQ(read_text(p), "old text\n");
         EXPECT_EQ(mode_of(p), 0751u);
       }},
      {"binary", [&](const std::string& p) { write_text(p, binary); },
       [&](const std::string& p) { EXPECT_EQ(read_text(p), binary); }},
      {"link",
       [](const std::string& p) { ASSERT_EQ(::symlink("elsewhere/target.txt", p.c_str()), 0); },
       [](const std::string& p) { EXPECT_EQ(link_target(p), "elsewhere/target.txt"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = work / (std::string(c.name) + ".dat");
    if (c.make) c.make(path);
    auto notes = change(1, path, [&] {
      remove_file(path);
      write_file_atomic(path, "the agent's version");
    });
    EXPECT_TRUE(notes.empty());
    rewind_all(1);
    c.check(path);
  }
}

TEST_F(Snapshots, JournalIsOwnerOnlyAndStoresEachContentOnce) {
  write_text(work / "a.txt", "same");
  write_text(work / "b.txt", "same");
  change(1, work / "a.txt", [&] { write_file_atomic(work / "a.txt", "x"); });
  change(1, work / "b.txt", [&] { write_file_atomic(work / "b.txt", "y"); });
  const std::string dir = journal.dir();
  EXPECT_EQ(dir, store / "20260101-120000-42");
  for (const auto& d : {dir, dir + "/objects"}) EXPECT_EQ(mode_of(d), 0700u);
  std::string object = dir + "/objects/" + hex_digest_bytes("sha256", "same");
  EXPECT_EQ(read_text(object), "same");
  EXPECT_EQ(mode_of(object), 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir + "/objects"),
                          std::filesystem::directory_iterator{}),
            1);
  // One line naming the process, then per change the change and the state it left.
  EXPECT_EQ(mode_of(dir + "/journal.jsonl"), 0600u);
  const std::string log = read_text(dir + "/journal.jsonl");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 5);
  EXPECT_TRUE(log.starts_with("{\"journal\": 1, ")) << log;
}

TEST_F(Snapshots, FileOverTheLimitIsNotRecordedAndTheNoteSaysSo) {
  const std::string big = work / "big.bin";
  write_text(big, std::string(2000, 'x'));  // the fixture's limit is 1 KB
  auto notes = change(1, big, [&] { write_file_atomic(big, "small"); });
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], "Not snapshotted (larger than 1 KB), /rewind cannot restore: " + big);
  auto items = journal.plan_rewind(1).items;
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].target.kind, Kind::unknown);
  EXPECT_THROW(journal.restore(items[0]), FsError);
  EXPECT_EQ(read_text(big), "small");
}

TEST_F(Snapshots, UnwritableStoreLetsTheChangeGoAheadWithOneWarning) {
  write_text(store / "blocked", "a file where the store should be");
  SnapshotJournal blocked({store / "blocked/snapshots", "20260101-120000-42", 1024, ""});
  write_text(work / "a.txt", "a");
  write_text(work / "b.txt", "b");
  SnapshotScope scope(&blocked, 1, "task");
  snapshot_before_change(work / "a.txt");
  snapshot_before_change(work / "b.txt");
  auto notes = scope.notes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("Snapshot failed ([Errno 20] Not a directory"), std::string::npos)
      << notes[0];
  EXPECT_NE(notes[0].find("undo is off for: " + work / "a.txt" + ", " + work / "b.txt"),
            std::string::npos)
      << notes[0];
}

TEST_F(Snapshots, WithoutAnOpenScopeNothingIsRecorded) {
  write_text(work / "a.txt", "a");
  snapshot_before_change(work / "a.txt");
  SnapshotScope off(nullptr, 1, "task");
  snapshot_before_change(work / "a.txt");
  EXPECT_TRUE(journal.entries().empty());
  EXPECT_FALSE(exists(journal.dir()));
}

// The first change of a turn holds the state before it; later turns are left as they ended.
TEST_F(Snapshots, RewindGoesBackToTheStateBeforeTheTurn) {
  const std::string f = work / "f.txt";
  write_text(f, "v0");
  change(1, f, [&] { write_file_atomic(f, "v1"); });
  change(2, f, [&] { write_file_atomic(f, "v2"); });
  change(2, f, [&] { write_file_atomic(f, "v3"); });
  auto groups = journal.changes_by_turn();
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[1].turn, 2);
  EXPECT_EQ(groups[1].task, "task 2");
  EXPECT_EQ(groups[1].paths, std::vector<std::string>{f});
  auto items = journal.plan_rewind(2).items;
  ASSERT_EQ(items.size(), 1u);
  journal.restore(items[0]);
  EXPECT_EQ(read_text(f), "v1");
  journal.forget(items[0].changes);
  EXPECT_EQ(journal.changes_by_turn().size(), 1u);
  rewind_all(1);
  EXPECT_EQ(read_text(f), "v0");
}

TEST_F(Snapshots, ChangesMadeSinceAreMarkedAndPathsAlreadyBackAreLeftOut) {
  const std::string edited = work / "edited.txt", same = work / "same.txt",
                    back = work / "back.txt";
  for (const auto& p : {edited, same, back}) write_text(p, "before");
  change(1, edited, [&] { write_file_atomic(edited, "agent"); });
  change(1, same, [&] { write_file_atomic(same, "agent"); });
  change(1, back, [&] { write_file_atomic(back, "agent"); });
  write_text(edited, "user");                       // edited in place by someone else
  write_text(back, "before");                       // someone else already put it back
  ::utimensat(AT_FDCWD, same.c_str(), nullptr, 0);  // touched only: content the agent left
  auto items = journal.plan_rewind(1).items;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].path, edited);
  EXPECT_TRUE(items[0].changed_since);
  EXPECT_EQ(items[1].path, same);
  EXPECT_FALSE(items[1].changed_since);
}

TEST_F(Snapshots, PathThatIsNowADirectoryFailsAloneAndDamagedContentIsRefused) {
  const std::string d = work / "d", f = work / "f.txt";
  write_text(d, "file first");
  write_text(f, "original");
  change(1, d, [&] {
    remove_file(d);
    make_dirs(d);
  });
  change(1, f, [&] { write_file_atomic(f, "agent"); });
  auto items = journal.plan_rewind(1).items;
  ASSERT_EQ(items.size(), 2u);
  try {
    journal.restore(items[0]);
    ADD_FAILURE() << "restored onto a directory";
  } catch (const FsError& e) {
    EXPECT_EQ(std::string(e.what()), "'" + d + "' is now a directory; left as it is");
  }
  journal.restore(items[1]);
  EXPECT_EQ(read_text(f), "original");

  write_file_atomic(f, "agent again");
  write_text(journal.dir() + "/objects/" + hex_digest_bytes("sha256", "original"), "tampered");
  EXPECT_THROW(journal.restore(items[1]), FsError);
  EXPECT_EQ(read_text(f), "agent again");
}

// The tools record what they change: written, patched, deleted (a tree), moved, copied.
TEST_F(Snapshots, FileToolsRecordBeforeTheyChange) {
  const std::string& w = work.path();
  write_text(w + "/p.txt", "alpha\n");
  write_text(w + "/tree/x.txt", "x");
  write_text(w + "/tree/sub/y.txt", "y");
  write_text(w + "/m.txt", "moved");
  write_text(w + "/c.txt", "copied");
  {
    SnapshotScope scope(&journal, 1, "tools");
    EXPECT_TRUE(impl_write_file({{"path", "new.txt"}, {"content", "n"}}, w).ok);
    EXPECT_TRUE(impl_patch_file({{"path", "p.txt"}, {"old_str", "alpha"}, {"new_str", "b"}}, w).ok);
    EXPECT_TRUE(impl_delete_path({{"path", "tree"}, {"recursive", true}}, w).ok);
    EXPECT_TRUE(impl_move_path({{"src", "m.txt"}, {"dest", "m2.txt"}}, w).ok);
    EXPECT_TRUE(impl_copy_path({{"src", "c.txt"}, {"dest", "p.txt"}}, w).ok);
  }
  rewind_all(1);
  EXPECT_FALSE(exists(w + "/new.txt"));
  EXPECT_EQ(read_text(w + "/p.txt"), "alpha\n");
  EXPECT_EQ(read_text(w + "/tree/x.txt"), "x");
  EXPECT_EQ(read_text(w + "/tree/sub/y.txt"), "y");
  EXPECT_EQ(read_text(w + "/m.txt"), "moved");
  EXPECT_FALSE(exists(w + "/m2.txt"));
  EXPECT_EQ(read_text(w + "/c.txt"), "copied");
}

// Every name below `dir` with its kind and content, to compare a tree before and after.
std::map<std::string, std::string> tree_of(const std::string& dir) {
  std::map<std::string, std::string> names;
  for (auto it = std::filesystem::recursive_directory_iterator(dir);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    const std::string rel = std::filesystem::relative(it->path(), dir).string();
    if (it->is_symlink()) {
      names[rel] = "link " + std::filesystem::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      names[rel] = "dir " + std::to_string(mode_of(it->path().string()));
    } else {
      names[rel] = "file " + std::to_string(mode_of(it->path().string())) + " " +
                   read_text(it->path().string());
    }
  }
  return names;
}

// A copy the checks refuse (into itself, onto an existing tree, through a link back up the tree)
// records nothing, however large the tree.
TEST_F(Snapshots, ACopyThatIsRefusedRecordsNothing) {
  const std::string& w = work.path();
  for (int i = 0; i < 50; ++i) write_text(w + "/tree/sub/f" + std::to_string(i), "x");
  write_text(w + "/taken/file", "here");
  write_text(w + "/looped/file", "f");
  ASSERT_EQ(::symlink("..", (w + "/looped/up").c_str()), 0);
  struct Case {
    const char* src;
    const char* dest;
  } cases[] = {
      {"tree", "tree/inside"},
      {"tree", "taken"},
      {"looped", "copy"},
      {".", "elsewhere"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.src) + " -> " + tc.dest);
    SnapshotScope scope(&journal, 1, "copy");
    EXPECT_FALSE(impl_copy_path({{"src", tc.src}, {"dest", tc.dest}}, w).ok);
  }
  EXPECT_TRUE(journal.entries().empty());
  EXPECT_FALSE(exists(journal.dir()));
}

// A copied tree is one change, its root created; a rewind removes it whole and leaves the tree
// exactly as it was.
TEST_F(Snapshots, ACopiedTreeIsOneChangeAndARewindRemovesItWhole) {
  const std::string& w = work.path();
  write_text(w + "/src/a.txt", "a");
  write_text(w + "/src/deep/er/b.txt", "b");
  ASSERT_EQ(::symlink("a.txt", (w + "/src/link").c_str()), 0);
  const auto before = tree_of(w);
  {
    SnapshotScope scope(&journal, 1, "copy the tree");
    ASSERT_TRUE(impl_copy_path({{"src", "src"}, {"dest", "copy"}}, w).ok);
  }
  ASSERT_TRUE(exists(w + "/copy/deep/er/b.txt"));
  EXPECT_EQ(journal.entries().size(), 1u);
  auto groups = journal.changes_by_turn();
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].paths, std::vector<std::string>{w + "/copy"});
  auto items = journal.plan_rewind(1).items;
  ASSERT_EQ(items.size(), 1u);
  EXPECT_FALSE(items[0].changed_since);
  rewind_all(1);
  EXPECT_EQ(tree_of(w), before);
}

// A tree with what a plain walk of its files would lose: an empty directory, a link, modes.
void make_rich_tree(const std::string& root) {
  write_text(root + "/a.txt", "a");
  write_text(root + "/deep/er/b.txt", "b");
  ::chmod((root + "/deep/er/b.txt").c_str(), 0751);
  ::chmod((root + "/deep").c_str(), 0750);
  std::filesystem::create_directories(root + "/empty");
  ASSERT_EQ(::symlink("a.txt", (root + "/link").c_str()), 0);
}

// A copied tree and a moved tree are each put back as a unit: the rewind leaves the project
// exactly as it was, and nobody else having touched them, neither is "changed since".
TEST_F(Snapshots, ARewindOfACopiedAndAMovedTreeLeavesTheTreeExactlyAsBefore) {
  const std::string& w = work.path();
  make_rich_tree(w + "/src");
  make_rich_tree(w + "/other");
  const auto before = tree_of(w);
  {
    SnapshotScope scope(&journal, 1, "copy and move");
    ASSERT_TRUE(impl_copy_path({{"src", "src"}, {"dest", "copy"}}, w).ok);
  }
  {
    SnapshotScope scope(&journal, 1, "copy and move");
    ASSERT_TRUE(impl_move_path({{"src", "other"}, {"dest", "moved"}}, w).ok);
  }
  {
    SnapshotScope scope(&journal, 2, "move into a directory");
    ASSERT_TRUE(impl_move_path({{"src", "moved"}, {"dest", "src/deep"}}, w).ok);
  }
  ASSERT_TRUE(exists(w + "/src/deep/moved/deep/er/b.txt"));
  for (const auto& item : journal.plan_rewind(1).items)
    EXPECT_FALSE(item.changed_since) << item.path;
  rewind_all(1);
  EXPECT_EQ(tree_of(w), before);
}

// A deleted tree comes back whole on rewind: its empty directories, links and modes too; so
// does an empty directory deleted on its own.
TEST_F(Snapshots, ARewindOfADeletedTreeLeavesTheTreeExactlyAsBefore) {
  const std::string& w = work.path();
  make_rich_tree(w + "/gone");
  ::chmod((w + "/gone/empty").c_str(), 0500);
  std::filesystem::create_directories(w + "/bare");
  ::chmod((w + "/bare").c_str(), 0710);
  const auto before = tree_of(w);
  {
    SnapshotScope scope(&journal, 1, "delete the tree");
    ASSERT_TRUE(impl_delete_path({{"path", "gone"}, {"recursive", true}}, w).ok);
    ASSERT_TRUE(impl_delete_path({{"path", "bare"}}, w).ok);
  }
  ASSERT_FALSE(exists(w + "/gone"));
  ASSERT_FALSE(exists(w + "/bare"));
  for (const auto& item : journal.plan_rewind(1).items)
    EXPECT_FALSE(item.changed_since) << item.path;
  rewind_all(1);
  EXPECT_EQ(tree_of(w), before);
}

// Directories a change created, as parents of a file it wrote, go with it; one that holds
// someone else's file since is kept.
TEST_F(Snapshots, DirectoriesAChangeCreatedAreRemovedOnRewind) {
  const std::string& w = work.path();
  const auto before = tree_of(w);
  {
    SnapshotScope scope(&journal, 1, "write deep");
    ASSERT_TRUE(impl_write_file({{"path", "new/sub/f.txt"}, {"content", "f"}}, w).ok);
    ASSERT_TRUE(impl_write_file({{"path", "kept/sub/g.txt"}, {"content", "g"}}, w).ok);
  }
  write_text(w + "/kept/user.txt", "the user's");
  auto outcomes = journal.rewind(journal.plan_rewind(1).items);
  EXPECT_EQ(
      std::count_if(outcomes.begin(), outcomes.end(),
                    [](const RewindOutcome& o) { return o.result == RewindOutcome::Result::kept; }),
      1);
  EXPECT_FALSE(exists(w + "/new"));
  EXPECT_FALSE(exists(w + "/kept/sub"));
  EXPECT_EQ(read_text(w + "/kept/user.txt"), "the user's");
  std::filesystem::remove_all(w + "/kept");
  EXPECT_EQ(tree_of(w), before);
}

// "Changed since" means someone else changed it: the agent's own later change inside a copied
// tree does not count, a change by someone else does.
TEST_F(Snapshots, OnlySomeoneElsesChangeInsideACopiedTreeIsAChangeSince) {
  const std::string& w = work.path();
  make_rich_tree(w + "/src");
  {
    SnapshotScope scope(&journal, 1, "copy");
    ASSERT_TRUE(impl_copy_path({{"src", "src"}, {"dest", "copy"}}, w).ok);
  }
  {
    SnapshotScope scope(&journal, 2, "edit the copy");
    ASSERT_TRUE(impl_write_file({{"path", "copy/a.txt"}, {"content", "agent"}}, w).ok);
  }
  for (const auto& item : journal.plan_rewind(1).items)
    EXPECT_FALSE(item.changed_since) << item.path;
  write_text(w + "/copy/deep/er/b.txt", "someone else");
  bool tree_marked = false;
  for (const auto& item : journal.plan_rewind(1).items)
    if (item.path == w + "/copy") tree_marked = item.changed_since;
  EXPECT_TRUE(tree_marked);
}

// The journal on disk is the source: a later process (or another one running beside) lists and
// puts back the changes of the earlier ones in the same working directory, and only those.
TEST_F(Snapshots, ChangesOfOtherProcessesInTheSameDirectoryAreRewoundFromDisk) {
  const std::string f = work / "f.txt", g = work / "g.txt";
  write_text(f, "f before");
  write_text(g, "g before");
  {
    SnapshotJournal earlier({store.path(), "20260101-110000-41", 1024, work.path()});
    SnapshotScope scope(&earlier, 3, "the earlier task");
    snapshot_before_change(f);
    write_file_atomic(f, "f by the earlier process");
  }
  {
    SnapshotJournal elsewhere({store.path(), "20260101-110500-40", 1024, "/somewhere/else"});
    SnapshotScope scope(&elsewhere, 1, "another project");
    snapshot_before_change(g);
    write_file_atomic(g, "g by a process elsewhere");
  }
  SnapshotJournal now({store.path(), "20260101-120000-43", 1024, work.path()});
  {
    SnapshotScope scope(&now, 1, "the task of this process");
    snapshot_before_change(f);
    write_file_atomic(f, "f by this process");
  }
  auto groups = now.changes_by_turn();
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].task, "the earlier task");
  EXPECT_EQ(groups[0].turn, 3);
  EXPECT_EQ(groups[1].task, "the task of this process");
  auto items = now.plan_rewind(1).items;
  ASSERT_EQ(items.size(), 1u);
  EXPECT_FALSE(items[0].changed_since);
  for (const auto& o : now.rewind(items)) EXPECT_EQ(o.result, RewindOutcome::Result::restored);
  EXPECT_EQ(read_text(f), "f before");
  EXPECT_EQ(read_text(g), "g by a process elsewhere");
  now.forget(items[0].changes);
  EXPECT_TRUE(now.changes_by_turn().empty());
  SnapshotJournal later({store.path(), "20260101-130000-44", 1024, work.path()});
  EXPECT_TRUE(later.changes_by_turn().empty()) << "a rewind is remembered on disk";
}

// A journal damaged by hand is read as far as it can be: each journal with lines that cannot be
// read gives one warning, the rest of it still counts, and nothing fails.
TEST_F(Snapshots, ADamagedJournalIsPassedOverWithOneWarning) {
  const std::string f = work / "f.txt";
  write_text(f, "before");
  {
    SnapshotJournal earlier({store.path(), "20260101-110000-41", 1024, work.path()});
    SnapshotScope scope(&earlier, 1, "kept task");
    snapshot_before_change(f);
    write_file_atomic(f, "after");
  }
  const std::string log = store / "20260101-110000-41/journal.jsonl";
  write_text(log,
             read_text(log) + "{not json\n[1, 2]\n{\"seq\": 9}\n{\"after\": 77, \"state\": {}}\n");
  write_text(store / "20260101-100000-40/journal.jsonl", "garbage from the start\n");
  write_text(store / "20260101-100000-39/journal.jsonl", "");
  std::vector<std::string> warnings;
  SnapshotJournal now({store.path(), "20260101-120000-43", 1024, work.path()});
  auto groups = now.changes_by_turn(&warnings);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].task, "kept task");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], "Passed over 1 damaged line(s) of the snapshot journal " +
                             store / "20260101-100000-40");
  EXPECT_EQ(warnings[1], "Passed over 4 damaged line(s) of the snapshot journal " +
                             store / "20260101-110000-41");
  for (const auto& o : now.rewind(now.plan_rewind(1).items))
    EXPECT_EQ(o.result, RewindOutcome::Result::restored) << o.message;
  EXPECT_EQ(read_text(f), "before");
}

// A change that did not happen (the tool failed after recording) is not listed as a change.
TEST_F(Snapshots, AChangeThatFailedIsNotListed) {
  const std::string& w = work.path();
  write_text(w + "/afile", "a file where a directory should be");
  write_text(w + "/kept.txt", "kept");
  install_interrupt_handlers();  // SIGXFSZ ignored: a write past the cap fails with EFBIG
  {
    SnapshotScope scope(&journal, 1, "fail");
    EXPECT_FALSE(impl_write_file({{"path", "afile/x.txt"}, {"content", "x"}}, w).ok);
    test::ScopedFileSizeCap cap(8);
    EXPECT_FALSE(impl_write_file({{"path", "kept.txt"}, {"content", std::string(100, 'y')}}, w).ok);
  }
  EXPECT_EQ(read_text(w + "/kept.txt"), "kept");
  EXPECT_TRUE(journal.changes_by_turn().empty());
}

// Every path appears once in a turn's listing and once in a rewind, however often it changed.
TEST_F(Snapshots, APathAppearsOncePerTurnAndOncePerRewind) {
  const std::string& w = work.path();
  for (int turn = 1; turn <= 2; ++turn) {
    SnapshotScope scope(&journal, turn, "task");
    for (const char* content : {"one", "two"}) {
      ASSERT_TRUE(impl_write_file({{"path", "f.txt"}, {"content", content}}, w).ok);
      ASSERT_TRUE(impl_write_file({{"path", "./f.txt"}, {"content", content}}, w).ok);
    }
  }
  auto groups = journal.changes_by_turn();
  ASSERT_EQ(groups.size(), 2u);
  for (const auto& g : groups) EXPECT_EQ(g.paths, std::vector<std::string>{w + "/f.txt"});
  EXPECT_EQ(journal.plan_rewind(1).items.size(), 1u);
}

// A rewind never writes through a directory that has become a symbolic link since: it refuses
// with an error naming it, and what the link points to stays as it is.
TEST_F(Snapshots, ARewindNeverWritesThroughAParentThatBecameALink) {
  const std::string& w = work.path();
  write_text(w + "/d/f.txt", "before");
  change(1, w + "/d/f.txt", [&] { write_file_atomic(w + "/d/f.txt", "after"); });
  TempDir elsewhere;
  write_text(elsewhere / "f.txt", "someone else's");
  std::filesystem::rename(w + "/d", w + "/d.moved");
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), (w + "/d").c_str()), 0);
  auto outcomes = journal.rewind(journal.plan_rewind(1).items);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].result, RewindOutcome::Result::failed);
  EXPECT_EQ(outcomes[0].message,
            "'" + w + "/d' has become a symbolic link since; '" + w + "/d/f.txt' left as it is");
  EXPECT_EQ(read_text(elsewhere / "f.txt"), "someone else's");
}

ino_t inode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// A file a tool replaces whole is not copied into the journal: the replaced file itself is kept
// by a second name there. A kept file changed since is refused, never restored.
TEST_F(Snapshots, AReplacedFileIsKeptByASecondNameNotCopied) {
  const std::string f = work / "f.txt";
  write_text(f, "the original");
  const ino_t original = inode_of(f);
  {
    SnapshotScope scope(&journal, 1, "rewrite");
    write_file_recorded(f, "the agent's");
  }
  const std::string kept = journal.dir() + "/objects/kept-1";
  EXPECT_EQ(inode_of(kept), original);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(journal.dir() + "/objects"),
                          std::filesystem::directory_iterator{}),
            1);
  auto items = journal.plan_rewind(1).items;
  ASSERT_EQ(items.size(), 1u);
  EXPECT_FALSE(items[0].changed_since);
  journal.restore(items[0]);
  EXPECT_EQ(read_text(f), "the original");

  write_file_atomic(f, "the agent's again");
  write_text(kept, "tampered!!!!");  // the same length, in place
  EXPECT_THROW(journal.restore(items[0]), FsError);
  EXPECT_EQ(read_text(f), "the agent's again");
}

// A file with other names is rewritten in place, so it cannot be kept by a name of its own: its
// content is copied into the journal instead, and the other names see the write as before.
TEST_F(Snapshots, AFileThatCannotBeKeptByNameIsCopied) {
  const std::string f = work / "f.txt", other = work / "other-name.txt";
  write_text(f, "shared content");
  ASSERT_EQ(::link(f.c_str(), other.c_str()), 0);
  {
    SnapshotScope scope(&journal, 1, "rewrite");
    write_file_recorded(f, "new content");
  }
  EXPECT_EQ(read_text(other), "new content");
  EXPECT_FALSE(exists(journal.dir() + "/objects/kept-1"));
  EXPECT_EQ(read_text(journal.dir() + "/objects/" + hex_digest_bytes("sha256", "shared content")),
            "shared content");
  rewind_all(1);
  EXPECT_EQ(read_text(f), "shared content");
}

TEST_F(Snapshots, PruningRemovesOldJournalsThenTheOldestBeyondTheBudget) {
  const auto now = std::chrono::system_clock::now();
  auto make = [&](const std::string& name, std::chrono::hours age, std::size_t bytes) {
    write_text(store / name + "/objects/o", std::string(bytes, 'x'));
    auto t = std::chrono::system_clock::to_time_t(now - age);
    timespec times[2] = {{t, 0}, {t, 0}};
    for (const auto& p : {store / name + "/objects", store / name})
      ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
  };
  make("20250101-000000-1", 24h * 40, 10);  // too old
  make("20250102-000000-5", 24h * 40, 10);  // made long ago, but its journal was appended to now
  write_text(store / "20250102-000000-5/journal.jsonl", "{}\n");
  make("20260101-000000-2", 24h * 3, 600);  // oldest of the rest: over the budget
  make("20260102-000000-3", 24h * 2, 600);
  make("20260103-000000-4", 24h * 90, 10);  // this process's own: kept whatever its age
  make("not-a-journal", 24h * 90, 10);
  prune_snapshot_store(store.path(), "20260103-000000-4", now, 24h * 30, 1000);
  EXPECT_FALSE(exists(store / "20250101-000000-1"));
  EXPECT_TRUE(exists(store / "20250102-000000-5"));
  EXPECT_FALSE(exists(store / "20260101-000000-2"));
  EXPECT_TRUE(exists(store / "20260102-000000-3"));
  EXPECT_TRUE(exists(store / "20260103-000000-4"));
  EXPECT_TRUE(exists(store / "not-a-journal"));
}

}  // namespace
}  // namespace velkor
