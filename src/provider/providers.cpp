#include "provider/providers.h"

#include "platform/files.h"
#include "platform/json_text.h"
#include "term/report.h"

namespace velkor {
namespace {

bool has_control_char(const std::string& s) {
  for (unsigned char ch : s) {
    if (ch < 0x20 || ch == 0x7F) return true;
  }
  return false;
}

}  // namespace

const Provider* find_provider(std::string_view key) {
  for (const auto& p : PROVIDERS) {
    if (p.key == key) return &p;
  }
  return nullptr;
}

const Provider& provider_or_default(std::string_view key) {
  if (const Provider* p = find_provider(key)) return *p;
  return *find_provider(DEFAULT_PROVIDER);
}

std::string model_tail(std::string_view model_id) {
  auto slash = model_id.rfind('/');
  return std::string(slash == std::string_view::npos ? model_id : model_id.substr(slash + 1));
}

std::string provider_key_list() {
  std::string out;
  for (const auto& p : PROVIDERS) {
    if (!out.empty()) out += ", ";
    out += p.key;
  }
  return out;
}

std::string keys_file() { return home_path(".velkor_keys"); }

Json _load_keys() {
  std::string passed_over;
  Json keys = load_json_file(keys_file(), JsonShape::object, &passed_over);
  if (!passed_over.empty()) print_warning_once(passed_over + ": no keys read from it");
  return keys;
}

void _save_keys(const Json& keys) {
  write_file_atomic(keys_file(), dump_wire(keys),
                    WriteOptions{.owner_only = true, .home_file = true});
}

std::string active_provider_in(const Json& keys) {
  if (keys.is_object()) {
    auto it = keys.find("_active_provider");
    if (it != keys.end() && it->is_string()) return it->get<std::string>();
  }
  return DEFAULT_PROVIDER;
}

std::string active_key_in(const Json& keys) {
  if (!keys.is_object()) return "";
  auto it = keys.find(active_provider_in(keys));
  if (it == keys.end() || !it->is_string()) return "";
  std::string key = it->get<std::string>();
  // A control character (CR LF above all) would add headers of its own to every request.
  if (has_control_char(key)) return "";
  return key;
}

bool active_key_unsendable_in(const Json& keys) {
  if (!keys.is_object()) return false;
  auto it = keys.find(active_provider_in(keys));
  return it != keys.end() && it->is_string() && has_control_char(it->get<std::string>());
}

std::string _active_provider() { return active_provider_in(_load_keys()); }

std::string _active_key() { return active_key_in(_load_keys()); }

bool _has_key() {
  Json keys = _load_keys();
  for (auto it = keys.begin(); it != keys.end(); ++it) {
    if (!it.key().empty() && it.key()[0] != '_') return true;
  }
  return false;
}

std::string _active_base_url() { return provider_or_default(_active_provider()).base; }

HeaderList _active_extra_headers() { return provider_or_default(_active_provider()).extra_headers; }

}  // namespace velkor
