// search_files: a case-insensitive regular-expression search over the files below a directory,
// like "grep -rn". `data` holds up to 400 result lines without colour, `preview` up to 80 with
// colour. /grep calls it directly with `context` 1.
//
// The tree is walked in path order on the calling thread while a thread per CPU this process may
// use reads and searches the files, in batches, a bounded window ahead; each batch's lines are
// kept apart and taken in path order, so the result is the same as searching one file after
// another. On many CPUs a few of those threads read the directories ahead of the walk instead
// (see walk_ahead.h) and a few CPUs are left to the walk. On one CPU the calling thread searches
// alone. Memory follows the files in
// flight and the result, not the size of the tree. Ctrl+C raises Interrupted on the calling thread
// once the threads have stopped.
#pragma once

#include <cstddef>
#include <string>

#include "platform/json_fwd.h"
#include "tools/tool_result.h"

namespace velkor {

TR impl_search_files(const Json& args, const std::string& workdir);

// How a search is spread over threads besides the caller's, which walks the tree and takes the
// results in path order: `search` threads search the files (0: every file is searched on the
// calling thread, one after another) and `readers` threads read the directories ahead of the walk
// (0: the walking thread reads them itself). Every split gives the same result.
struct SearchThreads {
  std::size_t search = 0, readers = 0;
};

// The split for a process that may run on `cpus` CPUs (what impl_search_files uses): nothing
// besides the caller on one CPU; on many, a few of them read directories so that the walk, which
// every file waits for, keeps ahead of the search threads.
SearchThreads search_threads_for(std::size_t cpus);

// The same search with the given split.
TR search_files_on(const Json& args, const std::string& workdir, SearchThreads threads);

}  // namespace velkor
