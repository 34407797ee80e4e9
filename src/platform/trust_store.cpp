#include "platform/trust_store.h"

#include "platform/digest.h"
#include "platform/files.h"
#include "platform/json_text.h"

namespace velkor {

std::string content_digest(std::string_view content) { return hex_digest_bytes("sha256", content); }

std::string TrustStore::path() const { return home_path(file_name_); }

bool TrustStore::approved(const std::string& key, std::string_view content) const {
  Json store = load_json_file(path());
  auto it = store.find(key);
  return it != store.end() && it->is_string() && it->get<std::string>() == content_digest(content);
}

void TrustStore::approve(const std::string& key, std::string_view content) const {
  Json store = load_json_file(path());
  store[key] = content_digest(content);
  write_file_atomic(path(), dump_indented(store), {.owner_only = true, .replace_link = true});
}

void TrustStore::revoke(const std::string& key) const {
  Json store = load_json_file(path());
  if (store.erase(key) == 0) return;
  write_file_atomic(path(), dump_indented(store), {.owner_only = true, .replace_link = true});
}

}  // namespace velkor
