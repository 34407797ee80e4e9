#include "mcp/trust.h"

#include <algorithm>
#include <vector>

#include "platform/json_text.h"

namespace velkor {

std::string trust_key(const McpServerEntry& entry) { return entry.file + "#" + entry.name; }

std::string trust_content(const McpServerEntry& entry) {
  Json key = Json::object();
  key["transport"] = entry.transport == McpServerEntry::Transport::http ? "http" : "stdio";
  key["command"] = entry.command;
  key["args"] = entry.args;
  key["cwd"] = entry.cwd;
  std::vector<std::string> names;
  for (const auto& [name, value] : entry.env) names.push_back(name);
  std::sort(names.begin(), names.end());
  key["env"] = names;
  key["url"] = entry.url;
  return dump_wire(key);
}

bool mcp_entry_approved(const TrustStore& store, const McpServerEntry& entry) {
  return store.approved(trust_key(entry), trust_content(entry));
}

std::string approve_mcp_entry(const TrustStore& store, const McpServerEntry& entry) {
  try {
    store.approve(trust_key(entry), trust_content(entry));
  } catch (const std::exception& e) {
    return std::string("the approval could not be kept (") + e.what() +
           "); it holds for this session only";
  }
  return "";
}

}  // namespace velkor
