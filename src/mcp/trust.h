// The user's approvals of project servers: a server of a project's `.mcp.json` starts only once
// the user has approved that exact entry (its command, args, cwd, env names and url; not the env
// values, which may hold keys that change). An approval is kept by the entry's SHA-256 in a small
// owner-only file, so an entry that changes is asked about again. A store whose file is missing
// or unreadable holds no approvals; one that cannot be written keeps the approval for the session
// and says why. The file is never written through a symbolic link. Main thread only.
#pragma once

#include <set>
#include <string>

#include "mcp/config.h"

namespace velkor {

// The digest an approval is kept by.
std::string trust_digest(const McpServerEntry& entry);

class TrustStore {
 public:
  explicit TrustStore(std::string path);  // reads the file
  bool approved(const McpServerEntry& entry) const;
  // Records the approval; returns an error message when the file could not be written (the
  // approval holds for this session all the same), else empty.
  std::string approve(const McpServerEntry& entry);

 private:
  std::string path_;
  std::set<std::string> digests_;
};

// ~/.velkor_mcp_trust.json
std::string trust_file_path();

}  // namespace velkor
