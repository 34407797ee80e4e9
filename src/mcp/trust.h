// The user's approvals of project servers: a server of a project's `.mcp.json` starts only once
// the user has approved that exact entry (its command, args, cwd, env names and url; not the env
// values, which may hold keys that change). Approvals are kept in the shared trust store
// (platform/trust_store.h) in `~/.velkor_mcp_trust.json`, under the entry's file and name, by the
// SHA-256 of what was approved, so an entry that changes is asked about again. Main thread only.
#pragma once

#include <string>

#include "mcp/config.h"
#include "platform/trust_store.h"

namespace velkor {

inline constexpr const char* kMcpTrustFile = ".velkor_mcp_trust.json";

// The key an entry's approval is kept under: "<file>#<server>".
std::string trust_key(const McpServerEntry& entry);
// What an approval covers, as one text: the transport, command, args, cwd, the sorted env names
// and the url.
std::string trust_content(const McpServerEntry& entry);

bool mcp_entry_approved(const TrustStore& store, const McpServerEntry& entry);
// Records the approval; the message to show when the store could not be written (the caller then
// keeps the approval for the session), else empty.
std::string approve_mcp_entry(const TrustStore& store, const McpServerEntry& entry);

}  // namespace velkor
