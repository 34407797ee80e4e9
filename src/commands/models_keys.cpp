#include "commands/models_keys.h"

#include <optional>

#include "agent/agent.h"
#include "platform/files.h"
#include "platform/text.h"
#include "provider/catalogue.h"
#include "provider/providers.h"
#include "term/ask.h"
#include "term/report.h"
#include "term/safe_text.h"
#include "term/style.h"

namespace velkor {
namespace {

// Names and ids may come from hand-edited files or typed control keys: shown, never acted on.
std::string shown(const std::string& text) { return visible_name(text); }

// The active provider is read from a file and may be a name without a row in the table; it is then
// shown under its own name instead of a label.
std::string label_of(const std::string& provider) {
  if (const Provider* row = find_provider(provider)) return row->label;
  return shown(provider);
}

void header(const std::string& title, std::size_t rule) {
  p(c(bCYN, BOLD, title));
  p(c(bBLK, "  " + repeat("─", rule)));
}

void note(const std::string& text) { p(c(bBLK, text)); }

void cancelled() { note("  Cancelled."); }

void unknown_provider(const std::string& argument) {
  p(c(bRED, "  Unknown provider '" + shown(argument) + "'."));
  note("  Available: " + provider_key_list());
}

// A provider name typed as an argument: trimmed and lower-cased.
std::string provider_argument(const std::string& rest) { return to_lower_ascii(strip(rest)); }

// An entry counts as custom by its description text, not by its id, so a catalogue row must never
// use that same description.
std::string custom_mark(const ModelEntry& entry) {
  return entry.description == CUSTOM_MODEL_DESCRIPTION ? c(bMAG, " [custom]") : "";
}

// The text is padded to 42 before the colour is added, and the mark comes after the padding, so
// the marks line up below each other.
std::string description_cell(const ModelEntry& entry) {
  return c(bWHT, pad_to(shown(entry.description), 42)) + custom_mark(entry);
}

// With a width of 2, 7 becomes " 7" and 12 stays "12". A longer number such as 100 is returned
// whole, never cut.
std::string right_aligned(std::size_t n, std::size_t width) {
  std::string text = std::to_string(n);
  return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

// Entry `index_text` (1-based) of `provider`'s list becomes the active model.
void switch_by_index(Agent& agent, const std::string& provider, std::size_t index) {
  std::vector<ModelEntry> list = _models_for_provider(provider);
  // Zero must be refused before the subtraction below, where it would wrap round to a huge index.
  // For a provider without models the range reads "1–0".
  if (index == 0 || index > list.size()) {
    p(c(bRED, "  Invalid index. Choose 1–" + std::to_string(list.size()) + "."));
    return;
  }
  agent.settings.model_id = list[index - 1].id;
  print_ok("Switched to: " + shown(agent.settings.model_id));
}

// `named` tells whether the user typed the provider. It changes only the usage lines at the end:
// "/models <n>" counts in the active provider's list, so a named list has to show the form with
// the provider in it.
void list_provider_models(const Agent& agent, const std::string& provider, bool named) {
  p();
  header("  " + label_of(provider) + " Models", 62);
  std::size_t n = 0;
  for (const auto& entry : _models_for_provider(provider)) {
    ++n;
    // Marker and filler both take two columns, which keeps the numbers aligned.
    std::string marker = entry.id == agent.settings.model_id ? c(bGRN, BOLD, "▶ ") : "  ";
    p(marker + c(bYLW, BOLD, right_aligned(n, 2) + ".") + "  " + description_cell(entry));
    p("      " + c(bBLK, shown(entry.id)));
  }
  p();
  if (named) {
    note("  Usage: /models " + provider + " <n>  — switch to model #n");
  } else {
    note("  Usage: /models <n>            switch to model #n");
    note("  Usage: /models <provider>     list another provider's models");
    note("  Usage: /setmodel              enter any model ID manually");
    note("  Providers: " + provider_key_list());
  }
  p();
}

// Members with a leading underscore, such as "_active_provider", are settings kept in the same
// file and not keys.
bool names_a_key(const std::string& member) { return member.empty() || member[0] != '_'; }

// A byte that would break or forge a request header: C0 controls and DEL.
bool has_control_byte(const std::string& text) {
  // The bytes are read as unsigned because plain char may be signed: a UTF-8 byte such as 0xC3
  // would then be negative and be taken for a control byte.
  for (unsigned char ch : text)
    if (ch < 0x20 || ch == 0x7F) return true;
  return false;
}

void remove_keys() {
  Json keys = _load_keys();
  bool anything = false;
  // A store that holds nothing but the active provider counts as empty, so there is nothing to ask
  // about.
  for (auto it = keys.begin(); it != keys.end(); ++it)
    if (it.key() != "_active_provider") anything = true;
  if (!anything) {
    p(c(bYLW, "  No saved keys to remove."));
    return;
  }
  std::optional<std::string> answer = ask_line(c(bYLW, "  Remove all saved keys? (y/N) "));
  // No answer means that the input ended or was interrupted while the cursor stood behind the
  // question; the empty print ends that line.
  if (!answer) p();
  // Only "y" or "Y" confirms, with blanks around it allowed. Even "yes" cancels.
  if (!answer || to_lower_ascii(strip(*answer)) != "y") return cancelled();
  // The whole file goes, and the active provider with it.
  remove_file(keys_file());
  print_ok("Keys removed.");
  note("  Use /key <provider> to set a new key.");
}

void key_manager() {
  Json keys = _load_keys();
  std::vector<std::string> names;
  for (auto it = keys.begin(); it != keys.end(); ++it)
    if (names_a_key(it.key())) names.push_back(shown(it.key()));
  p();
  header("  Key Manager", 44);
  p("  " + c(bBLK, "Active provider  ") + c(bYLW, BOLD, label_of(active_provider_in(keys))));
  if (!names.empty())
    p("  " + c(bBLK, "Keys stored for  ") + c(bWHT, join(names, ", ")));
  else
    p("  " + c(bBLK, "Keys stored      ") + c(bRED, "none — use /key <provider> to add one"));
  p();
  note("  Usage: /key <provider>   — providers: " + provider_key_list());
  note("         /key remove       — remove saved keys");
  p();
}

void set_key(const Agent& agent, const Provider& provider) {
  // Presence alone decides: a member with an empty value also leads to the question.
  if (_load_keys().contains(provider.key)) {
    std::optional<std::string> answer =
        ask_line(c(bYLW, "  Already have a " + provider.label + " key saved — replace it? (y/N) "));
    if (!answer) p();
    if (!answer || to_lower_ascii(strip(*answer)) != "y") return cancelled();
  }
  std::optional<std::string> secret =
      ask_secret(c(bCYN, "  Enter your " + provider.label + " key: "));
  if (!secret) {
    p();
    return cancelled();
  }
  std::string key = strip(*secret);
  if (key.empty()) {
    p(c(bRED, "  No key entered — cancelled."));
    return;
  }
  // This runs after the trim, so a line end or tab at the edge is harmless while one inside the
  // key is refused. The message describes the problem without repeating any of the key.
  if (has_control_byte(key)) {
    print_error("the key holds a control character (a cursor key or a line end?); nothing saved.");
    return;
  }
  Json keys = _load_keys();  // again: the question may have waited long
  keys[provider.key] = key;
  // Key and active provider go into one save, so the store never names the new provider without
  // its key.
  keys["_active_provider"] = provider.key;
  _save_keys(keys);
  print_ok(provider.label + " key saved and set as active provider.");
  note("  Model is still: " + shown(agent.settings.model_id));
  note("  Use /model to switch models if needed.");
}

}  // namespace

// Text after the command is taken as the model id with only its ends trimmed: case and inner
// blanks stay, and it is not checked against the catalogue. Without text the current model and
// provider are shown.
void cmd_model(Agent& agent, const std::string& rest) {
  std::string id = strip(rest);
  if (!id.empty()) {
    agent.settings.model_id = id;
    print_ok("Model switched to: " + shown(id));
    note("  (takes effect on next message)");
    return;
  }
  p();
  header("  Current Model", 50);
  p("  " + c(bBLK, "Model    ") + c(bYLW, BOLD, shown(agent.settings.model_id)));
  p("  " + c(bBLK, "Provider ") + c(bWHT, label_of(_active_provider())));
  p();
  note("  /models          — list models for current provider");
  note("  /models <prov>   — list models for a specific provider");
  note("  /setmodel        — enter a custom model ID");
  p();
}

void cmd_models(Agent& agent, const std::string& rest) {
  std::string arg = provider_argument(rest);
  // The forms are tried from narrow to wide: a bare number, then provider and number, then a
  // provider name, then nothing. Lower-casing the argument does no harm, as the id comes from the
  // list and not from what was typed.
  if (auto index = parse_index(arg)) return switch_by_index(agent, _active_provider(), *index);
  std::vector<std::string> words = split_ws(arg);
  // "openai 2" is handled here. "openai x" and "openai 1 2" fall through, and the check below
  // rejects the whole text as an unknown provider.
  if (words.size() == 2 && find_provider(words[0])) {
    if (auto index = parse_index(words[1])) return switch_by_index(agent, words[0], *index);
  }
  if (!arg.empty() && !find_provider(arg)) return unknown_provider(arg);
  list_provider_models(agent, arg.empty() ? _active_provider() : arg, !arg.empty());
}

// No numbers are printed, because an index has a meaning only within the list of one provider.
void cmd_models_all(Agent& agent, const std::string&) {
  p();
  for (const auto& provider : PROVIDERS) {
    header("  " + provider.label, 62);
    for (const auto& entry : _models_for_provider(provider.key)) {
      std::string marker = entry.id == agent.settings.model_id ? c(bGRN, BOLD, "  ▶ ") : "    ";
      p(marker + description_cell(entry));
      p("        " + c(bBLK, shown(entry.id)));
    }
    p();
  }
}

// A "context=<tokens>" word taken out of `text`: nothing when there is none, 0 when its value is
// not a whole number of tokens from 1,024 on (reported).
std::optional<long> take_context_word(std::string& text) {
  std::vector<std::string> kept;
  std::optional<long> tokens;
  for (const auto& word : split_ws(text)) {
    if (!starts_with(to_lower_ascii(word), "context=")) {
      kept.push_back(word);
      continue;
    }
    const std::string value = word.substr(8);
    std::optional<std::size_t> n = parse_index(value);
    if (!n || *n < 1024 || *n > (1UL << 30)) {
      p(c(bRED, "  Invalid context window '" + shown(value) +
                    "': give a whole number of tokens, such as context=32000"));
      return 0;
    }
    tokens = static_cast<long>(*n);
  }
  if (tokens) text = join(kept, " ");  // otherwise the text stays as typed
  return tokens;
}

void cmd_setmodel(Agent& agent, const std::string& rest) {
  std::string words = rest;
  std::optional<long> window = take_context_word(words);
  if (window == 0L) return;
  std::string arg = provider_argument(words);
  if (!arg.empty() && !find_provider(arg)) return unknown_provider(arg);
  std::string provider = arg.empty() ? _active_provider() : arg;
  std::string label = label_of(provider);
  p();
  p(c(bCYN, BOLD, "  Set Custom Model — " + label));
  note("  Enter the exact model ID you want to use.");
  note("  It will be saved for " + label + " and set as the active model.");
  p();
  std::optional<std::string> answer = ask_line(c(bYLW, "  Model ID: "));
  if (!answer) {
    p();
    return cancelled();
  }
  std::string id = strip(*answer);
  if (!id.empty() && !window) {
    // The window may come with the id: "my/model context=32000".
    window = take_context_word(id);
    if (window == 0L) return;
  }
  if (id.empty()) {
    p(c(bRED, "  No model entered — cancelled."));
    return;
  }
  Json models = _load_custom_models();
  const bool added = add_custom_id(models, provider, id);
  if (window) set_custom_window(models, id, *window);
  if (added || window) _save_custom_models(models);
  if (added)
    print_ok("Saved '" + shown(id) + "' as custom model for " + label + ".");
  else
    note("  '" + shown(id) + "' already saved for " + label + ".");
  if (window)
    print_ok("Context window of '" + shown(id) + "': " + fmt_thousands(*window) + " tokens");
  agent.settings.model_id = id;
  Json keys = _load_keys();
  keys["_active_provider"] = provider;
  _save_keys(keys);
  print_ok("Active model set to: " + shown(id));
  note("  (takes effect on next message)");
}

void cmd_list_custom(Agent& agent, const std::string&) {
  Json models = _load_custom_models();
  p();
  header("  Saved Custom Models", 50);
  bool any = false;
  // Walking the table rather than the file fixes the order of the output, and members of the file
  // without a table row do not appear.
  for (const auto& provider : PROVIDERS) {
    std::vector<std::string> ids = custom_ids(models, provider.key);
    if (ids.empty()) continue;
    any = true;
    p("  " + c(bYLW, BOLD, provider.label));
    for (const auto& id : ids) {
      std::string marker = id == agent.settings.model_id ? c(bGRN, BOLD, "  ▶ ") : "    ";
      p(marker + c(bWHT, shown(id)));
    }
    p();
  }
  if (!any) {
    note("  No custom models saved yet.");
    note("  Use /setmodel [provider] to add one.");
  }
  p();
}

void cmd_delcustom(Agent&, const std::string& rest) {
  std::string id = strip(rest);
  if (id.empty()) return print_usage("/delcustom <model_id>");
  Json models = _load_custom_models();
  // Nothing is saved when the id is not found, so a file that could not be parsed is not
  // overwritten. The active model stays as it is even if its id has just been removed.
  if (!remove_custom_id(models, id)) {
    p(c(bRED, "  Custom model '" + shown(id) + "' not found."));
    return;
  }
  _save_custom_models(models);
  print_ok("Removed custom model '" + shown(id) + "'.");
}

void cmd_key(Agent& agent, const std::string& rest) {
  std::string arg = provider_argument(rest);
  if (arg.empty()) return key_manager();
  if (arg == "remove") return remove_keys();
  if (const Provider* provider = find_provider(arg)) return set_key(agent, *provider);
  // Words after the first may be a key typed in clear: on the screen already, they go no further.
  std::vector<std::string> words = split_ws(arg);
  if (words.size() > 1 && find_provider(words[0])) {
    print_usage("/key " + words[0] + "   (the key is then asked for without echo; nothing saved)");
    return;
  }
  if (words.size() > 1 && words[0] == "remove") {
    print_usage("/key remove   (it takes nothing after it; nothing removed)");
    return;
  }
  unknown_provider(words[0]);
}

void cmd_key_providers(Agent&, const std::string&) {
  Json keys = _load_keys();
  std::string active = active_provider_in(keys);
  p();
  header("  Supported Providers", 56);
  for (const auto& provider : PROVIDERS) {
    std::string marker = provider.key == active ? c(bGRN, BOLD, "▶ ") : "  ";
    std::string saved = keys.contains(provider.key) ? c(bGRN, "✓ key saved") : c(bBLK, "  no key");
    p(marker + c(bYLW, BOLD, pad_to(provider.label, 14)) + c(bBLK, pad_to(provider.key, 14)) +
      saved);
    p("      " + c(bBLK, "default model: ") + c(bWHT, provider.default_model));
  }
  p();
  note("  Use /key <provider> to set a key and switch provider");
  p();
}

std::vector<CommandRow> model_key_rows() {
  return {
      {{"/model"}, cmd_model, ArgKind::model_id},
      {{"/models"}, cmd_models, ArgKind::provider},
      {{"/models all"}, cmd_models_all, ArgKind::none},
      {{"/setmodel"}, cmd_setmodel, ArgKind::provider},
      {{"/list custom"}, cmd_list_custom, ArgKind::none},
      {{"/delcustom"}, cmd_delcustom, ArgKind::custom_model_id},
      {{"/key"}, cmd_key, ArgKind::provider},
      {{"/key providers"}, cmd_key_providers, ArgKind::none},
  };
}

std::vector<std::string> custom_model_id_candidates() {
  std::vector<std::string> ids;
  Json models = _load_custom_models();
  for (auto it = models.begin(); it != models.end(); ++it)
    for (auto& id : custom_ids(models, it.key())) ids.push_back(std::move(id));
  return ids;
}

std::vector<std::string> model_id_candidates() {
  std::vector<std::string> ids;
  for (const auto& row : PROVIDER_MODELS)
    for (const auto& entry : row.models) ids.push_back(entry.id);
  Json models = _load_custom_models();
  // This loop goes over the members of the file, so ids saved under a provider without a table row
  // are offered too. The result is neither sorted nor freed of duplicates here.
  for (auto it = models.begin(); it != models.end(); ++it)
    for (auto& id : custom_ids(models, it.key())) ids.push_back(std::move(id));
  return ids;
}

std::string key_line_for_history(const std::string& line) {
  auto [command, rest] = split_first_word(line);
  if (to_lower_ascii(command) != "/key") return line;
  auto [first, later] = split_first_word(rest);
  if (later.empty()) return line;
  return command + " " + first;
}

}  // namespace velkor
