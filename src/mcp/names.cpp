#include "mcp/names.h"

#include "platform/digest.h"

namespace velkor {
namespace {

std::string hash_suffix(std::string_view server, std::string_view tool) {
  std::string key(server);
  key += '/';
  key += tool;
  return "_" + hex_digest_bytes("sha256", key).substr(0, 8);
}

}  // namespace

std::string sanitize_name_part(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    const bool keep = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') ||
                      (ch >= '0' && ch <= '9') || ch == '_' || ch == '-';
    if (!keep) ch = '_';
  }
  return out;
}

std::string mcp_tool_name(std::string_view server, std::string_view tool) {
  std::string name = "mcp__" + sanitize_name_part(server) + "__" + sanitize_name_part(tool);
  if (name.size() <= kMaxToolNameLength) return name;
  return mcp_tool_name_hashed(server, tool);
}

std::string mcp_tool_name_hashed(std::string_view server, std::string_view tool) {
  std::string name = "mcp__" + sanitize_name_part(server) + "__" + sanitize_name_part(tool);
  const std::string suffix = hash_suffix(server, tool);
  if (name.size() + suffix.size() > kMaxToolNameLength)
    name.resize(kMaxToolNameLength - suffix.size());
  return name + suffix;
}

std::string mcp_origin(std::string_view server) { return "mcp:" + std::string(server); }

}  // namespace velkor
