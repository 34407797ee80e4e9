// The files of the home directory, read back whatever they hold: the key store, the custom model
// ids, a saved session, the snippets and the configuration file. The first byte of the input
// chooses the file, the rest is its content. Reading never fails, and what is read is used by
// the commands that show it; a session that loads round-trips through saving it, and parses the
// same read whole or in pieces.
#include <stdlib.h>

#include <algorithm>
#include <optional>
#include <string>

#include "agent/agent.h"
#include "agent/config.h"
#include "agent/context.h"
#include "agent/settings.h"
#include "commands/conversation.h"
#include "commands/models_keys.h"
#include "commands/sessions.h"
#include "fuzz_check.h"
#include "platform/files.h"
#include "platform/fs_ops.h"
#include "platform/text.h"
#include "provider/catalogue.h"
#include "provider/message_list.h"
#include "provider/providers.h"
#include "term/style.h"

using namespace velkor;
using velkor::fuzz::check;

namespace {

const std::string& home() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/velkor_fuzz_home_XXXXXX";
    std::string d = mkdtemp(tmpl);
    setenv("HOME", d.c_str(), 1);
    setenv("COLUMNS", "100", 1);
    make_dirs(d + "/work");
    make_dirs(d + "/.velkor_sessions");
    return d;
  }();
  return dir;
}

void keys() {
  Json keys = _load_keys();
  check(keys.is_object(), "the key store is not an object");
  (void)_active_provider();
  std::string key = _active_key();
  for (char ch : key)
    check(static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7f, "a key with a control character");
  (void)_has_key();
  (void)_active_base_url();
  (void)_active_extra_headers();
  check(active_provider_in(keys) == _active_provider(), "two readings of the store disagree");
  Agent agent(home() + "/work");
  cmd_key_providers(agent, "");
}

void custom_models() {
  Json models = _load_custom_models();
  check(models.is_object(), "the custom models are not an object");
  for (const auto& provider : PROVIDERS) {
    for (const std::string& id : custom_ids(models, provider.key)) {
      check(is_valid_utf8(id), "a custom id that is not UTF-8", id);
    }
    Json copy = models;
    add_custom_id(copy, provider.key, "fuzz/model");
    auto ids = custom_ids(copy, provider.key);
    check(std::count(ids.begin(), ids.end(), "fuzz/model") == 1, "an added id is not there once");
  }
  (void)model_id_candidates();
  check(model_context_window("fuzz/model") > 0, "a context window that is not positive");
  Agent agent(home() + "/work");
  cmd_list_custom(agent, "");
}

void session() {
  Agent agent(home() + "/work");
  cmd_open(agent, "f");
  cmd_open(agent, "");  // the listing reads every session file
  check(is_message_list(agent.messages), "a loaded conversation that is not a message list");
  const Json& messages = agent.messages;
  (void)history_lines(messages);
  (void)context_lines(MessageList(messages), messages.size(), agent.settings.model_id,
                      agent.context_window());
  (void)_estimate_tokens(messages);
  (void)_prune_if_needed(messages, agent.context_window());
  (void)last_user_message(messages);
  (void)dump_wire(messages);  // the next request carries them

  if (messages.empty()) return;
  Json loaded = messages;
  cmd_save(agent, "again");
  agent.messages = Json::array();
  cmd_open(agent, "again");
  check(agent.messages == loaded, "a saved session reads back different", dump_wire(loaded));
  remove_file(SESSIONS_DIR() + "/again.json");
}

// The session reader parses the file as it reads it: cut into pieces of any size, the text must
// give what it gives whole.
void pieces_agree(const std::string& text) {
  const std::optional<Json> whole = try_parse_json(decode_utf8_lossy(text));
  const std::size_t step = text.empty() ? 1 : static_cast<unsigned char>(text[0]) % 13 + 1;
  std::size_t at = 0;
  std::optional<Json> pieces;
  try {
    pieces = parse_json_pieces([&](char* buf, std::size_t n) {
      std::size_t k = std::min({n, step, text.size() - at});
      std::copy_n(text.data() + at, k, buf);
      at += k;
      return k;
    });
  } catch (const JsonParseError&) {
  }
  check(whole.has_value() == pieces.has_value(), "pieces and the whole text disagree on validity",
        text);
  check(!whole || *whole == *pieces, "pieces give another value than the whole text", text);
}

void snippets() {
  Json snippets = _load_snippets();
  check(snippets.is_object(), "the snippets are not an object");
  std::vector<std::string> names = snippet_names();
  check(names.size() == snippets.size(), "snippet names differ from the snippets");
  Agent agent(home() + "/work");
  cmd_snippet(agent, "");
  for (std::size_t i = 0; i < names.size() && i < 4; ++i) cmd_snippet(agent, names[i]);
}

void config() {
  ConfigMap map = load_config();
  for (const auto& [k, v] : map.items()) {
    check(k == strip(k) && v == strip(v), "a configuration entry with blanks around it", k);
    check(is_valid_utf8(k) && is_valid_utf8(v), "a configuration entry that is not UTF-8", k);
    (void)parse_whole_number(v);
  }
  std::vector<std::string> warnings;
  Settings s = settings_from_config(map, &warnings);
  (void)s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 65536) return -1;
  static const char* const kFiles[] = {".velkor_keys", ".velkor_custom_models.json",
                                       ".velkor_sessions/f.json", ".velkor_snippets.json",
                                       ".velkorrc"};
  const int which = data[0] % 5;
  const std::string path = home() + "/" + kFiles[which];
  const std::string text(fuzz::as_text(data + 1, size - 1));
  write_file_atomic(path, text);
  CaptureOutput quiet;
  switch (which) {
    case 0:
      keys();
      break;
    case 1:
      custom_models();
      break;
    case 2:
      pieces_agree(text);
      session();
      break;
    case 3:
      snippets();
      break;
    default:
      config();
      break;
  }
  remove_file(path);
  return 0;
}
