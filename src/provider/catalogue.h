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
// Main thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/json_fwd.h"

namespace velkor {

struct ModelEntry {
  std::string id;
  std::string description;
};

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
// that member when its list is left empty. Returns whether anything was removed.
bool remove_custom_id(Json& models, const std::string& id);

// The provider's catalogue entries, then its custom ids (file order, described as
// CUSTOM_MODEL_DESCRIPTION). Nothing is merged: an id in both is listed twice.
std::vector<ModelEntry> _models_for_provider(const std::string& provider);

}  // namespace velkor
