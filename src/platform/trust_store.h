// Approvals of file contents the user has looked at once: project rule files, a project's tool
// servers, project hooks. Each approval is kept under a key (usually the file's absolute path) as
// the SHA-256 of the content approved, in one small JSON object in the home directory whose name
// the caller gives (".velkor_rules_trust.json", ".velkor_mcp_trust.json"). Content that differs
// from what was approved, by a single byte, is not approved.
//
// The file is read anew at every question, so approvals given by another session count at once.
// A missing, unreadable or malformed store approves nothing. Writes replace the file whole
// (owner-only, never through a symbolic link at its place) and keep every other approval.
// Main thread; the digest library is loaded on first use.
#pragma once

#include <string>
#include <string_view>

namespace velkor {

class TrustStore {
 public:
  // `file_name` is relative to the home directory.
  explicit TrustStore(std::string file_name) : file_name_(std::move(file_name)) {}

  bool approved(const std::string& key, std::string_view content) const;
  // Records the approval of `content` under `key`, replacing an earlier one. Raises OsError.
  void approve(const std::string& key, std::string_view content) const;
  // Forgets the approval under `key`, if any. Raises OsError.
  void revoke(const std::string& key) const;

  std::string path() const;

 private:
  std::string file_name_;
};

// The SHA-256 of `content`, as the store keeps it.
std::string content_digest(std::string_view content);

}  // namespace velkor
