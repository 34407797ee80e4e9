#include "provider/catalogue.h"

#include "platform/files.h"
#include "platform/json_text.h"
#include "term/report.h"

namespace velkor {

const std::vector<ProviderModels> PROVIDER_MODELS = {
    {"openrouter",
     {
         {"stepfun/step-3.5-flash:free", "Step 3.5 Flash      — fast, decent tool use", 256000},
         {"deepseek/deepseek-r1-0528:free", "DeepSeek R1 0528    — strong reasoning", 163840},
         {"deepseek/deepseek-chat-v3-0324:free", "DeepSeek V3         — excellent coder", 163840},
         {"qwen/qwen3-235b-a22b:free", "Qwen3 235B MoE      — top-tier, large", 40960},
         {"qwen/qwen3-30b-a3b:free", "Qwen3 30B           — fast and smart", 40960},
         {"meta-llama/llama-4-maverick:free", "Llama 4 Maverick    — Meta's flagship", 128000},
         {"google/gemma-3-27b-it:free", "Gemma 3 27B         — solid all-rounder", 96000},
         {"mistralai/mistral-small-3.1-24b-instruct:free", "Mistral Small 3.1   — great for code",
          96000},
         {"nousresearch/hermes-3-llama-3.1-405b:free", "Hermes 3 405B       — XML tool calls",
          131072},
         {"arcee-ai/arcee-blitz:free", "Arcee Blitz         — speed-optimised", 32768},
     }},
    {"anthropic",
     {
         {"claude-opus-4-6", "Claude Opus 4.6     — most intelligent, agents & coding", 200000},
         {"claude-sonnet-4-6", "Claude Sonnet 4.6   — speed + intelligence balanced", 200000},
         {"claude-opus-4-5-20251101", "Claude Opus 4.5     — complex reasoning, tools", 200000},
         {"claude-sonnet-4-5-20250929", "Claude Sonnet 4.5  — best for complex agents", 200000},
         {"claude-haiku-4-5-20251001", "Claude Haiku 4.5   — fastest, near-frontier", 200000},
         {"claude-opus-4-1-20250805", "Claude Opus 4.1     — advanced coding & agentic", 200000},
         {"claude-sonnet-4-20250514", "Claude Sonnet 4     — strong all-rounder", 200000},
     }},
    {"openai",
     {
         {"gpt-4o", "GPT-4o              — multimodal flagship", 128000},
         {"gpt-4o-mini", "GPT-4o Mini         — fast, affordable", 128000},
         {"gpt-4.1", "GPT-4.1             — smartest non-reasoning", 1047576},
         {"gpt-4.1-mini", "GPT-4.1 Mini        — smaller, faster GPT-4.1", 1047576},
         {"gpt-4.1-nano", "GPT-4.1 Nano        — fastest, cheapest GPT-4.1", 1047576},
         {"o3", "o3                  — deep reasoning", 200000},
         {"o4-mini", "o4-mini             — fast cost-efficient reasoning", 200000},
         {"o3-mini", "o3-mini             — compact reasoning model", 200000},
     }},
    {"groq",
     {
         {"llama-3.3-70b-versatile", "Llama 3.3 70B       — fast, strong all-rounder", 131072},
         {"llama-3.1-8b-instant", "Llama 3.1 8B Instant— 560 t/s ultra-fast", 131072},
         {"openai/gpt-oss-120b", "GPT-OSS 120B        — OpenAI open-weight flagship", 131072},
         {"openai/gpt-oss-20b", "GPT-OSS 20B         — 1000 t/s speed", 131072},
         {"moonshotai/kimi-k2-instruct-0905", "Kimi K2             — 262K context", 262144},
         {"qwen/qwen3-32b", "Qwen3 32B           — strong reasoning", 131072},
         {"deepseek-r1-distill-llama-70b", "DeepSeek-R1 70B     — fast reasoning", 131072},
         {"meta-llama/llama-4-scout-17b-16e-instruct", "Llama 4 Scout     — multimodal preview",
          131072},
         {"gemma2-9b-it", "Gemma 2 9B          — compact, reliable", 8192},
         {"llama3-70b-8192", "Llama 3 70B         — 8K ctx stable", 8192},
     }},
    {"cerebras",
     {
         {"llama-3.3-70b", "Llama 3.3 70B       — 70B, fast Cerebras inference", 65536},
         {"llama3.1-70b", "Llama 3.1 70B       — 70B production model", 8192},
         {"llama3.1-8b", "Llama 3.1 8B        — ultra-fast, lightweight", 8192},
     }},
    {"mistral",
     {
         {"mistral-large-latest", "Mistral Large       — top-tier reasoning & code", 131072},
         {"mistral-medium-latest", "Mistral Medium      — enterprise-grade balanced", 131072},
         {"mistral-small-latest", "Mistral Small       — fast, efficient", 131072},
         {"codestral-latest", "Codestral           — code specialist, FIM support", 256000},
         {"open-mistral-nemo", "Mistral Nemo        — open, lightweight", 131072},
         {"magistral-medium-latest", "Magistral Medium    — reasoning model", 40000},
         {"magistral-small-latest", "Magistral Small     — compact reasoning", 40000},
     }},
};

std::string custom_models_file() { return home_path(".velkor_custom_models.json"); }

Json _load_custom_models() {
  std::string passed_over;
  Json models = load_json_file(custom_models_file(), JsonShape::object, &passed_over);
  if (!passed_over.empty()) print_warning_once(passed_over + ": no custom models read from it");
  return models;
}

void _save_custom_models(const Json& models) {
  write_file_atomic(custom_models_file(), dump_indented(models), {.home_file = true});
}

std::vector<std::string> custom_ids(const Json& models, const std::string& provider) {
  std::vector<std::string> ids;
  if (!models.is_object()) return ids;
  auto it = models.find(provider);
  if (it == models.end() || !it->is_array()) return ids;
  for (const auto& element : *it)
    if (element.is_string()) ids.push_back(element.get<std::string>());
  return ids;
}

bool add_custom_id(Json& models, const std::string& provider, const std::string& id) {
  if (!models.is_object()) models = Json::object();
  Json& list = models[provider];
  if (!list.is_array()) list = Json::array();
  for (const auto& element : list)
    if (element.is_string() && element.get<std::string>() == id) return false;
  list.push_back(id);
  return true;
}

namespace {

bool any_list_holds(const Json& models, const std::string& id) {
  for (const auto& member : models) {
    if (!member.is_array()) continue;
    for (const auto& element : member)
      if (element.is_string() && element.get<std::string>() == id) return true;
  }
  return false;
}

}  // namespace

bool remove_custom_id(Json& models, const std::string& id) {
  if (!models.is_object()) return false;
  for (auto member = models.begin(); member != models.end(); ++member) {
    if (!member->is_array()) continue;
    for (auto element = member->begin(); element != member->end(); ++element) {
      if (!element->is_string() || element->get<std::string>() != id) continue;
      member->erase(element);
      if (member->empty()) models.erase(member.key());
      auto windows = models.find(CUSTOM_WINDOWS_MEMBER);
      if (windows != models.end() && windows->is_object() && !any_list_holds(models, id)) {
        windows->erase(id);
        if (windows->empty()) models.erase(CUSTOM_WINDOWS_MEMBER);
      }
      return true;
    }
  }
  return false;
}

std::optional<long> custom_window(const Json& models, const std::string& id) {
  if (!models.is_object()) return std::nullopt;
  auto windows = models.find(CUSTOM_WINDOWS_MEMBER);
  if (windows == models.end() || !windows->is_object()) return std::nullopt;
  auto it = windows->find(id);
  if (it == windows->end() || !it->is_number_integer()) return std::nullopt;
  const long long tokens = it->get<long long>();
  if (tokens <= 0 || tokens > (1LL << 40)) return std::nullopt;
  return static_cast<long>(tokens);
}

void set_custom_window(Json& models, const std::string& id, long tokens) {
  if (!models.is_object()) models = Json::object();
  Json& windows = models[CUSTOM_WINDOWS_MEMBER];
  if (!windows.is_object()) windows = Json::object();
  windows[id] = tokens;
}

long model_context_window(const std::string& model_id) {
  if (auto saved = custom_window(_load_custom_models(), model_id)) return *saved;
  for (const auto& row : PROVIDER_MODELS)
    for (const auto& entry : row.models)
      if (entry.id == model_id) return entry.context;
  return kDefaultContextWindow;
}

std::vector<ModelEntry> _models_for_provider(const std::string& provider) {
  std::vector<ModelEntry> out;
  for (const auto& row : PROVIDER_MODELS)
    if (row.provider == provider) out = row.models;
  for (auto& id : custom_ids(_load_custom_models(), provider))
    out.push_back({std::move(id), CUSTOM_MODEL_DESCRIPTION, 0});
  return out;
}

}  // namespace velkor
