#include "provider/catalogue.h"

#include "platform/files.h"
#include "platform/json_text.h"

namespace velkor {

const std::vector<ProviderModels> PROVIDER_MODELS = {
    {"openrouter",
     {
         {"stepfun/step-3.5-flash:free", "Step 3.5 Flash      — fast, decent tool use"},
         {"deepseek/deepseek-r1-0528:free", "DeepSeek R1 0528    — strong reasoning"},
         {"deepseek/deepseek-chat-v3-0324:free", "DeepSeek V3         — excellent coder"},
         {"qwen/qwen3-235b-a22b:free", "Qwen3 235B MoE      — top-tier, large"},
         {"qwen/qwen3-30b-a3b:free", "Qwen3 30B           — fast and smart"},
         {"meta-llama/llama-4-maverick:free", "Llama 4 Maverick    — Meta's flagship"},
         {"google/gemma-3-27b-it:free", "Gemma 3 27B         — solid all-rounder"},
         {"mistralai/mistral-small-3.1-24b-instruct:free", "Mistral Small 3.1   — great for code"},
         {"nousresearch/hermes-3-llama-3.1-405b:free", "Hermes 3 405B       — XML tool calls"},
         {"arcee-ai/arcee-blitz:free", "Arcee Blitz         — speed-optimised"},
     }},
    {"anthropic",
     {
         {"claude-opus-4-6", "Claude Opus 4.6     — most intelligent, agents & coding"},
         {"claude-sonnet-4-6", "Claude Sonnet 4.6   — speed + intelligence balanced"},
         {"claude-opus-4-5-20251101", "Claude Opus 4.5     — complex reasoning, tools"},
         {"claude-sonnet-4-5-20250929", "Claude Sonnet 4.5  — best for complex agents"},
         {"claude-haiku-4-5-20251001", "Claude Haiku 4.5   — fastest, near-frontier"},
         {"claude-opus-4-1-20250805", "Claude Opus 4.1     — advanced coding & agentic"},
         {"claude-sonnet-4-20250514", "Claude Sonnet 4     — strong all-rounder"},
     }},
    {"openai",
     {
         {"gpt-4o", "GPT-4o              — multimodal flagship"},
         {"gpt-4o-mini", "GPT-4o Mini         — fast, affordable"},
         {"gpt-4.1", "GPT-4.1             — smartest non-reasoning"},
         {"gpt-4.1-mini", "GPT-4.1 Mini        — smaller, faster GPT-4.1"},
         {"gpt-4.1-nano", "GPT-4.1 Nano        — fastest, cheapest GPT-4.1"},
         {"o3", "o3                  — deep reasoning"},
         {"o4-mini", "o4-mini             — fast cost-efficient reasoning"},
         {"o3-mini", "o3-mini             — compact reasoning model"},
     }},
    {"groq",
     {
         {"llama-3.3-70b-versatile", "Llama 3.3 70B       — fast, strong all-rounder"},
         {"llama-3.1-8b-instant", "Llama 3.1 8B Instant— 560 t/s ultra-fast"},
         {"openai/gpt-oss-120b", "GPT-OSS 120B        — OpenAI open-weight flagship"},
         {"openai/gpt-oss-20b", "GPT-OSS 20B         — 1000 t/s speed"},
         {"moonshotai/kimi-k2-instruct-0905", "Kimi K2             — 262K context"},
         {"qwen/qwen3-32b", "Qwen3 32B           — strong reasoning"},
         {"deepseek-r1-distill-llama-70b", "DeepSeek-R1 70B     — fast reasoning"},
         {"meta-llama/llama-4-scout-17b-16e-instruct", "Llama 4 Scout     — multimodal preview"},
         {"gemma2-9b-it", "Gemma 2 9B          — compact, reliable"},
         {"llama3-70b-8192", "Llama 3 70B         — 8K ctx stable"},
     }},
    {"cerebras",
     {
         {"llama-3.3-70b", "Llama 3.3 70B       — 70B, fast Cerebras inference"},
         {"llama3.1-70b", "Llama 3.1 70B       — 70B production model"},
         {"llama3.1-8b", "Llama 3.1 8B        — ultra-fast, lightweight"},
     }},
    {"mistral",
     {
         {"mistral-large-latest", "Mistral Large       — top-tier reasoning & code"},
         {"mistral-medium-latest", "Mistral Medium      — enterprise-grade balanced"},
         {"mistral-small-latest", "Mistral Small       — fast, efficient"},
         {"codestral-latest", "Codestral           — code specialist, FIM support"},
         {"open-mistral-nemo", "Mistral Nemo        — open, lightweight"},
         {"magistral-medium-latest", "Magistral Medium    — reasoning model"},
         {"magistral-small-latest", "Magistral Small     — compact reasoning"},
     }},
};

std::string custom_models_file() { return home_path(".velkor_custom_models.json"); }

Json _load_custom_models() { return load_json_file(custom_models_file(), JsonShape::object); }

void _save_custom_models(const Json& models) {
  write_file_atomic(custom_models_file(), dump_indented(models));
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

bool remove_custom_id(Json& models, const std::string& id) {
  if (!models.is_object()) return false;
  for (auto member = models.begin(); member != models.end(); ++member) {
    if (!member->is_array()) continue;
    for (auto element = member->begin(); element != member->end(); ++element) {
      if (!element->is_string() || element->get<std::string>() != id) continue;
      member->erase(element);
      if (member->empty()) models.erase(member.key());
      return true;
    }
  }
  return false;
}

std::vector<ModelEntry> _models_for_provider(const std::string& provider) {
  std::vector<ModelEntry> out;
  for (const auto& row : PROVIDER_MODELS)
    if (row.provider == provider) out = row.models;
  for (auto& id : custom_ids(_load_custom_models(), provider))
    out.push_back({std::move(id), CUSTOM_MODEL_DESCRIPTION});
  return out;
}

}  // namespace velkor
