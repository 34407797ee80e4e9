// A sorted tree walk whose directories are read ahead of the visits by helper threads.
//
// On a tree of thousands of small directories a walk spends most of its time in the system,
// opening and reading directories one after another. walk_tree_ahead visits exactly what the
// sorted walk_tree visits, in the same order and on the calling thread, while `readers` threads
// open and read the directories below, the earliest in path order first, so that the caller
// mostly finds a directory read by the time it comes to it (and reads it itself when it does
// not). It descends into every directory: there is no skipping a subtree.
//
// Threads: the readers are started and joined by the call (they leave as soon as every directory
// is read); the visitor runs on the caller's thread only. A directory swapped for a link after its
// parent was read is not followed, whoever opens it. Memory: the directories read ahead hold at
// most about `max_entries` entries in all (one directory larger than that is still read whole), so
// it follows the reach ahead, not the tree. Entries carry no directory descriptor (dir_fd is -1):
// each directory is closed once read, so stat_entry goes by the path. Ctrl+C raises Interrupted on
// the caller's thread as walk_tree does, and the readers stop after the directory each is reading;
// an exception from the visitor stops them the same way before it leaves the call.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "platform/fs_walk.h"

namespace velkor {

struct ReadAhead {
  // Three or more are worth it: with fewer the caller mostly waits for the directory it needs.
  std::size_t readers = 3;
  std::size_t max_entries = std::size_t{1} << 15;
};

void walk_tree_ahead(const std::string& root, const std::function<void(const WalkEntry&)>& visit,
                     const ReadAhead& ahead);

}  // namespace velkor
