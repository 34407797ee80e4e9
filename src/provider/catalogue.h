// The model catalogue: a fixed menu of model ids per provider (PROVIDER_MODELS), extended by the
// ids the user saved in ~/.velkor_custom_models.json. The catalogue is only a menu; the active
// model may be any id.
//
// The custom models file is one JSON object: a member per provider key holding the list of ids
// saved for it, in the order they were saved. It is kept as read (a Json object) so that a
// rewrite leaves members and elements this code does not understand as they were; only text
// elements count as ids. A file that is absent, unreadable, malformed or not an object reads as
// empty, without a message, and the next save replaces it. Saves are atomic, indented by two
// blanks, with ASCII escapes and no final line feed. Every call reads the file anew.
//
// The context window of a model (tokens a request and its reply may hold together) comes from the
// catalogue for the ids it lists; a window given with a custom id is kept in the file's member
// CUSTOM_WINDOWS_MEMBER (an object of id to tokens), which names no provider. Any other id counts
// as kDefaultContextWindow. Main thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/json_fwd.h"

namespace velkor {

struct ModelEntry {
  std::string id;
  std::string description;
  long context = 0;  // the context window in tokens; 0 when not known (custom entries)
};

// The window of a model whose window is known neither from the catalogue nor from the user.
inline constexpr long kDefaultContextWindow = 128000;
// The member of the custom models file that holds the windows saved with custom ids.
inline const std::string CUSTOM_WINDOWS_MEMBER = "_context";

struct ProviderModels {
  std::string provider;  // a key of PROVIDERS
  std::vector<ModelEntry> models;
};

// One row per provider, in the order of PROVIDERS.
extern const std::vector<ProviderModels> PROVIDER_MODELS;

// The description given to every custom id; listings mark entries by it.
inline const std::string CUSTOM_MODEL_DESCRIPTION = "custom model";

// home_path(".velkor_custom_models.json")
std::string custom_models_file();

// The file as a JSON object (empty when absent, unreadable, malformed or not an object).
Json _load_custom_models();
// Replaces the file with `models`. Raises OsError when it cannot be written.
void _save_custom_models(const Json& models);

// The text ids of `provider`'s list in `models`, in order; other elements are skipped and a value
// that is not a list counts as empty.
std::vector<std::string> custom_ids(const Json& models, const std::string& provider);
// Appends `id` to `provider`'s list (a value that is not a list becomes a new list) unless it
// is there already. Returns whether it was added.
bool add_custom_id(Json& models, const std::string& provider, const std::string& id);
// Removes the first occurrence of `id` from the first list, in member order, that holds it, and
// that member when its list is left empty; the id's saved window goes with its last occurrence.
// Returns whether anything was removed.
bool remove_custom_id(Json& models, const std::string& id);

// The window saved for `id`; nothing when none (or not a positive whole number) is saved.
std::optional<long> custom_window(const Json& models, const std::string& id);
// Saves `tokens` as the window of `id`.
void set_custom_window(Json& models, const std::string& id, long tokens);
// The context window of `model_id`: the window saved with it, else the catalogue's, else
// kDefaultContextWindow. Reads the custom models file.
long model_context_window(const std::string& model_id);

// The provider's catalogue entries, then its custom ids (file order, described as
// CUSTOM_MODEL_DESCRIPTION). Nothing is merged: an id in both is listed twice.
std::vector<ModelEntry> _models_for_provider(const std::string& provider);

}  // namespace velkor
