// The provider table and the key store.
//
// PROVIDERS lists the six chat-completion services in the order of every provider listing. The
// key store (~/.velkor_keys) is a JSON object: a member per provider key holding its API key, and
// "_active_provider" naming the active provider ("openrouter" when absent). Members whose names
// begin with "_" are settings. Nothing of the store is cached: every function below reads the file
// anew, so a change made by a command takes effect at the next request. A file that is absent,
// unreadable, malformed or not an object reads as empty, without a message.
//
// The store is written atomically, owner-only (0600) from its first byte, as one line of JSON
// with ", " and ": " separators and ASCII escapes. Keys are secrets: nothing here prints them.
// Main thread only.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json_fwd.h"

namespace velkor {

using HeaderList = std::vector<std::pair<std::string, std::string>>;  // name, value; in order

// Sent to OpenRouter as "HTTP-Referer" to name the application.
inline const std::string VELKOR_HOMEPAGE = "https://github.com/velkor-cli/velkor";

struct Provider {
  std::string key;            // "openrouter", ...
  std::string label;          // display name
  std::string default_model;  // suggested model id; only shown, never made active by itself
  std::string base;           // full endpoint URL
  HeaderList extra_headers;   // sent after the common headers
};

// All six take the same chat-completion request with a bearer key, so Anthropic is reached
// through its OpenAI-compatible endpoint.
inline const std::vector<Provider> PROVIDERS = {
    {"openrouter",
     "OpenRouter",
     "stepfun/step-3.5-flash:free",
     "https://openrouter.ai/api/v1/chat/completions",
     {{"HTTP-Referer", VELKOR_HOMEPAGE}, {"X-Title", "RIVADAVOV"}}},
    {"anthropic",
     "Anthropic",
     "claude-sonnet-4-20250514",
     "https://api.anthropic.com/v1/chat/completions",
     {{"anthropic-version", "2023-06-01"}}},
    {"openai", "OpenAI", "gpt-4o-mini", "https://api.openai.com/v1/chat/completions", {}},
    {"groq",
     "Groq",
     "llama-3.3-70b-versatile",
     "https://api.groq.com/openai/v1/chat/completions",
     {}},
    {"cerebras", "Cerebras", "llama3.1-70b", "https://api.cerebras.ai/v1/chat/completions", {}},
    {"mistral",
     "Mistral",
     "mistral-small-latest",
     "https://api.mistral.ai/v1/chat/completions",
     {}},
};

inline const std::string DEFAULT_PROVIDER = "openrouter";

// The row for `key`, or nullptr.
const Provider* find_provider(std::string_view key);
// The row for `key`, or the openrouter row when `key` names none.
const Provider& provider_or_default(std::string_view key);
// "openrouter, anthropic, openai, groq, cerebras, mistral"
std::string provider_key_list();
// The part of a model id after its last "/" (all of it when there is none).
std::string model_tail(std::string_view model_id);

// home_path(".velkor_keys")
std::string keys_file();

// The parsed store; an empty object when absent, unreadable, malformed or not an object.
Json _load_keys();
// Replaces the store with `keys`. Raises OsError when the file cannot be written.
void _save_keys(const Json& keys);

// "_active_provider" when it is a text (returned as stored, even naming no row), else
// "openrouter".
std::string _active_provider();
// The active provider's key, or "" when none is stored (or it is not a text).
std::string _active_key();
// Whether any member has a non-empty name that does not begin with "_".
bool _has_key();
// `base` of the active provider's row, openrouter's when it names no row.
std::string _active_base_url();
// `extra_headers` of the active provider's row, with the same fall-back.
HeaderList _active_extra_headers();

// The same look-ups on a store already read, for callers that need several answers from one
// reading of the file.
std::string active_provider_in(const Json& keys);
// A key holding a control character counts as no key: it is never sent.
std::string active_key_in(const Json& keys);
// True when the active provider's key is there but refused for a control character.
bool active_key_unsendable_in(const Json& keys);

}  // namespace velkor
