#include "mcp/result.h"

#include <atomic>
#include <chrono>
#include <vector>

#include "mcp/names.h"
#include "platform/files.h"
#include "platform/fs_ops.h"
#include "platform/fs_walk.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace velkor {
namespace {

std::string str_member(const Json& obj, const char* key) {
  if (obj.is_object() && obj.contains(key) && obj[key].is_string())
    return obj[key].get<std::string>();
  return "";
}

std::string media_line(const char* kind, const Json& item) {
  std::string mime = str_member(item, "mimeType");
  if (mime.empty()) mime = "unknown type";
  return std::string("[") + kind + " " + mime + ", " +
         std::to_string(base64_decoded_size(str_member(item, "data"))) + " bytes]";
}

std::string resource_text(const Json& resource) {
  const std::string uri = str_member(resource, "uri");
  if (resource.is_object() && resource.contains("text") && resource["text"].is_string())
    return "[resource: " + uri + "]\n" + resource["text"].get<std::string>();
  std::string mime = str_member(resource, "mimeType");
  if (mime.empty()) mime = "unknown type";
  return "[resource " + uri + ", " + mime + ", " +
         std::to_string(base64_decoded_size(str_member(resource, "blob"))) + " bytes]";
}

std::string item_text(const Json& item, bool& is_text) {
  is_text = false;
  const std::string type = str_member(item, "type");
  if (type == "text") {
    is_text = true;
    return str_member(item, "text");
  }
  if (type == "image") return media_line("image", item);
  if (type == "audio") return media_line("audio", item);
  if (type == "resource_link") {
    std::string line = "[resource link: " + str_member(item, "uri") + "]";
    const std::string name = str_member(item, "name");
    if (!name.empty()) line += " " + name;
    const std::string description = str_member(item, "description");
    if (!description.empty()) line += " — " + description;
    return line;
  }
  if (type == "resource") {
    is_text = item.contains("resource") && item["resource"].is_object() &&
              item["resource"].contains("text");
    return resource_text(item.contains("resource") ? item["resource"] : Json());
  }
  return "[" + (type.empty() ? std::string("unknown") : type) + " content]";
}

}  // namespace

std::size_t base64_decoded_size(const std::string& data) {
  std::size_t chars = 0, pad = 0;
  for (char ch : data) {
    if (ch == '=')
      ++pad;
    else if (ch != '\n' && ch != '\r' && ch != ' ')
      ++chars;
  }
  (void)pad;
  return chars * 3 / 4;
}

McpCallOutput convert_call_result(const Json& result) {
  McpCallOutput out;
  out.ok = !(result.is_object() && result.contains("isError") && result["isError"] == true);
  std::vector<std::string> parts;
  bool any_text = false;
  if (result.is_object() && result.contains("content") && result["content"].is_array()) {
    for (const Json& item : result["content"]) {
      bool is_text = false;
      parts.push_back(item_text(item, is_text));
      any_text = any_text || is_text;
    }
  }
  if (!any_text && result.is_object() && result.contains("structuredContent"))
    parts.insert(parts.begin(), dump_wire(result["structuredContent"]));
  out.text = join(parts, "\n");
  if (out.text.empty() && !out.ok) out.text = "The tool failed without saying why.";
  return out;
}

std::string mcp_home_dir() { return home_path(".velkor_mcp"); }

std::string cap_result_text(const std::string& text, const std::string& dir,
                            const std::string& stem, std::size_t max_chars) {
  if (text.size() <= max_chars || cp_len(text) <= max_chars) return text;
  static std::atomic<unsigned> counter{0};
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const std::string path = path_join(dir, sanitize_name_part(stem) + "-" + std::to_string(now) +
                                              "-" + std::to_string(counter++) + ".txt");
  std::string note;
  try {
    make_private_dir(dir);
    auto st = lstat_path(dir);
    if (!st || st->type != EntryType::directory) throw std::runtime_error(dir + " is not a folder");
    WriteOptions opts;
    opts.owner_only = true;
    write_file_atomic(path, text, opts);
    note = "[output cut at " + std::to_string(max_chars) + " of " + std::to_string(cp_len(text)) +
           " characters; the whole result is in " + path + "]";
  } catch (const std::exception& e) {
    note = "[output cut at " + std::to_string(max_chars) + " of " + std::to_string(cp_len(text)) +
           " characters; the rest could not be kept: " + e.what() + "]";
  }
  return cp_prefix(text, max_chars) + "\n\n" + note;
}

}  // namespace velkor
