#include "mcp/trust.h"

#include <algorithm>
#include <chrono>

#include "mcp/json_limits.h"
#include "platform/digest.h"
#include "platform/files.h"
#include "platform/fs_walk.h"
#include "platform/iso_time.h"
#include "platform/json_text.h"

namespace velkor {

std::string trust_digest(const McpServerEntry& entry) {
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
  return hex_digest_bytes("sha256", dump_wire(key));
}

TrustStore::TrustStore(std::string path) : path_(std::move(path)) {
  std::string text;
  try {
    ReadOptions opts;
    opts.regular_only = true;
    opts.max_bytes = 4LL << 20;
    text = read_file_bytes(path_, opts);
  } catch (const std::exception&) {
    return;
  }
  if (!json_depth_within(text)) return;
  std::optional<Json> doc = try_parse_json(text);
  if (!doc || !doc->is_object() || !doc->contains("approved") || !(*doc)["approved"].is_object())
    return;
  for (const auto& [digest, info] : (*doc)["approved"].items()) digests_.insert(digest);
}

bool TrustStore::approved(const McpServerEntry& entry) const {
  return digests_.count(trust_digest(entry)) > 0;
}

std::string TrustStore::approve(const McpServerEntry& entry) {
  const std::string digest = trust_digest(entry);
  digests_.insert(digest);
  try {
    auto st = lstat_path(path_);
    if (st && !st->is_regular())
      return path_ + " is not a plain file; the approval holds for this session only";
    Json doc = Json::object();
    if (st) {
      ReadOptions opts;
      opts.regular_only = true;
      opts.max_bytes = 4LL << 20;
      const std::string text = read_file_bytes(path_, opts);
      if (json_depth_within(text))
        if (auto old = try_parse_json(text); old && old->is_object()) doc = *old;
    }
    if (!doc.contains("approved") || !doc["approved"].is_object()) doc["approved"] = Json::object();
    Json info = Json::object();
    info["server"] = entry.name;
    info["file"] = entry.file;
    info["approved_at"] = format_local_time(std::chrono::system_clock::now(), "%Y-%m-%dT%H:%M:%S");
    doc["approved"][digest] = info;
    WriteOptions w;
    w.owner_only = true;
    write_file_atomic(path_, dump_indented(doc) + "\n", w);
  } catch (const std::exception& e) {
    return std::string("the approval could not be kept (") + e.what() +
           "); it holds for this session only";
  }
  return "";
}

std::string trust_file_path() { return home_path(".velkor_mcp_trust.json"); }

}  // namespace velkor
