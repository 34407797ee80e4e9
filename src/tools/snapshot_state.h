// What the snapshot journal knows of a path at one moment (PathState of tools/snapshots.h): taking
// it, comparing it with what the path holds now, and its JSON form in the journal. Shared by the
// recording and the rewinding side of the journal; main thread only.
#pragma once

#include <string>

#include "platform/json_text.h"
#include "tools/snapshots.h"

namespace velkor {

// The present state of `path`. A regular file's digest is taken when it is at most `max_bytes`
// long (never when negative), and its bytes handed to `content` when asked for; a directory is a
// tree with its fingerprint when `fingerprint`, else a plain directory. Raises OsError and
// FileReadError.
PathState read_state(const std::string& path, long long max_bytes, std::string* content,
                     bool fingerprint = false);

// Whether `path` holds `then` now: same kind, same link target, a directory (a tree with the same
// fingerprint), or a file with the same bits and content (an unchanged identity and time stamp
// vouch for the content without reading it).
bool holds_state(const std::string& path, const PathState& then, long long max_bytes);

// The fingerprint of the tree at `root`: a digest of every name below it with its kind, bits,
// size, time stamp and link target, and of the root's own bits.
std::string tree_fingerprint(const std::string& root);

Json state_json(const PathState& s);
PathState state_from_json(const Json& j);

}  // namespace velkor
