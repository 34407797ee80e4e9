// What the snapshot journal knows of a path at one moment (PathState of tools/snapshots.h): taking
// it, comparing it with what the path holds now, and its JSON form in the journal. Shared by the
// recording and the rewinding side of the journal; main thread only.
#pragma once

#include <string>

#include "platform/json_text.h"
#include "tools/snapshots.h"

namespace velkor {

// How much of a path's state to take.
struct StateOptions {
  long long max_bytes = -1;        // a file's content is read only up to this size (never below 0)
  std::string* content = nullptr;  // where to hand the bytes read
  bool fast = false;  // the content's fast_digest (for comparing later) rather than its SHA-256
  bool fingerprint = false;  // a directory as a tree with its fingerprint, not a plain directory
};

// The present state of `path`. Raises OsError and FileReadError.
PathState read_state(const std::string& path, const StateOptions& opts);

// Whether `path` holds `then` now: same kind, same link target, a directory (a tree with the same
// fingerprint), or a file with the same bits and content (an unchanged identity and time stamp
// vouch for the content without reading it; otherwise its hash or digest is compared, and a file
// known by neither counts as changed).
bool holds_state(const std::string& path, const PathState& then, long long max_bytes);

// The fingerprint of the tree at `root`: a digest of every name below it with its kind, bits,
// size, time stamp and link target, and of the root's own bits.
std::string tree_fingerprint(const std::string& root);

Json state_json(const PathState& s);
PathState state_from_json(const Json& j);

}  // namespace velkor
