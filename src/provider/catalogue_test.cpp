#include "provider/catalogue.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/json_text.h"
#include "platform/text.h"
#include "provider/providers.h"
#include "term/style.h"
#include "test_support.h"

namespace velkor {
namespace {

// The published catalogue, one "provider|id|description" row per line, in menu order.
const char* const kPublishedRows =
    R"(openrouter|stepfun/step-3.5-flash:free|Step 3.5 Flash      — fast, decent tool use
openrouter|deepseek/deepseek-r1-0528:free|DeepSeek R1 0528    — strong reasoning
openrouter|deepseek/deepseek-chat-v3-0324:free|DeepSeek V3         — excellent coder
openrouter|qwen/qwen3-235b-a22b:free|Qwen3 235B MoE      — top-tier, large
openrouter|qwen/qwen3-30b-a3b:free|Qwen3 30B           — fast and smart
openrouter|meta-llama/llama-4-maverick:free|Llama 4 Maverick    — Meta's flagship
openrouter|google/gemma-3-27b-it:free|Gemma 3 27B         — solid all-rounder
openrouter|mistralai/mistral-small-3.1-24b-instruct:free|Mistral Small 3.1   — great for code
openrouter|nousresearch/hermes-3-llama-3.1-405b:free|Hermes 3 405B       — XML tool calls
openrouter|arcee-ai/arcee-blitz:free|Arcee Blitz         — speed-optimised
anthropic|claude-opus-4-6|Claude Opus 4.6     — most intelligent, agents & coding
anthropic|claude-sonnet-4-6|Claude Sonnet 4.6   — speed + intelligence balanced
anthropic|claude-opus-4-5-20251101|Claude Opus 4.5     — complex reasoning, tools
anthropic|claude-sonnet-4-5-20250929|Claude Sonnet 4.5  — best for complex agents
anthropic|claude-haiku-4-5-20251001|Claude Haiku 4.5   — fastest, near-frontier
anthropic|claude-opus-4-1-20250805|Claude Opus 4.1     — advanced coding & agentic
anthropic|claude-sonnet-4-20250514|Claude Sonnet 4     — strong all-rounder
openai|gpt-4o|GPT-4o              — multimodal flagship
openai|gpt-4o-mini|GPT-4o Mini         — fast, affordable
openai|gpt-4.1|GPT-4.1             — smartest non-reasoning
openai|gpt-4.1-mini|GPT-4.1 Mini        — smaller, faster GPT-4.1
openai|gpt-4.1-nano|GPT-4.1 Nano        — fastest, cheapest GPT-4.1
openai|o3|o3                  — deep reasoning
openai|o4-mini|o4-mini             — fast cost-efficient reasoning
openai|o3-mini|o3-mini             — compact reasoning model
groq|llama-3.3-70b-versatile|Llama 3.3 70B       — fast, strong all-rounder
groq|llama-3.1-8b-instant|Llama 3.1 8B Instant— 560 t/s ultra-fast
groq|openai/gpt-oss-120b|GPT-OSS 120B        — OpenAI open-weight flagship
groq|openai/gpt-oss-20b|GPT-OSS 20B         — 1000 t/s speed
groq|moonshotai/kimi-k2-instruct-0905|Kimi K2             — 262K context
groq|qwen/qwen3-32b|Qwen3 32B           — strong reasoning
groq|deepseek-r1-distill-llama-70b|DeepSeek-R1 70B     — fast reasoning
groq|meta-llama/llama-4-scout-17b-16e-instruct|Llama 4 Scout     — multimodal preview
groq|gemma2-9b-it|Gemma 2 9B          — compact, reliable
groq|llama3-70b-8192|Llama 3 70B         — 8K ctx stable
cerebras|llama-3.3-70b|Llama 3.3 70B       — 70B, fast Cerebras inference
cerebras|llama3.1-70b|Llama 3.1 70B       — 70B production model
cerebras|llama3.1-8b|Llama 3.1 8B        — ultra-fast, lightweight
mistral|mistral-large-latest|Mistral Large       — top-tier reasoning & code
mistral|mistral-medium-latest|Mistral Medium      — enterprise-grade balanced
mistral|mistral-small-latest|Mistral Small       — fast, efficient
mistral|codestral-latest|Codestral           — code specialist, FIM support
mistral|open-mistral-nemo|Mistral Nemo        — open, lightweight
mistral|magistral-medium-latest|Magistral Medium    — reasoning model
mistral|magistral-small-latest|Magistral Small     — compact reasoning)";

class Catalogue : public ::testing::Test {
 protected:
  test::TempDir home;
  test::ScopedEnv home_env{"HOME", home.path()};
  std::string file() const { return home / ".velkor_custom_models.json"; }
};

TEST_F(Catalogue, HoldsEveryPublishedRowInOrderUnderTheProvidersOrder) {
  std::vector<std::string> expected = split_lines(kPublishedRows);
  std::vector<std::string> got;
  for (const auto& row : PROVIDER_MODELS)
    for (const auto& entry : row.models)
      got.push_back(row.provider + "|" + entry.id + "|" + entry.description);
  EXPECT_EQ(got, expected);
  ASSERT_EQ(PROVIDER_MODELS.size(), PROVIDERS.size());
  for (std::size_t i = 0; i < PROVIDERS.size(); ++i)
    EXPECT_EQ(PROVIDER_MODELS[i].provider, PROVIDERS[i].key);
}

std::vector<std::string> ids_of(const std::vector<ModelEntry>& list) {
  std::vector<std::string> ids;
  for (const auto& e : list) ids.push_back(e.id);
  return ids;
}

TEST_F(Catalogue, CustomIdsFollowTheCatalogueInFileOrderDuplicatesKept) {
  EXPECT_EQ(_models_for_provider("groq").size(), 10u);
  test::write_text(file(), R"({"openai": ["zeta", "gpt-4o"], "groq": ["g1"]})");
  std::vector<ModelEntry> openai = _models_for_provider("openai");
  ASSERT_EQ(openai.size(), 10u);
  EXPECT_EQ(openai[0].id, "gpt-4o");
  EXPECT_EQ(openai[8].id, "zeta");
  EXPECT_EQ(openai[9].id, "gpt-4o");  // listed twice: nothing is merged
  EXPECT_EQ(openai[8].description, "custom model");
  EXPECT_EQ(openai[9].description, "custom model");
  EXPECT_EQ(openai[7].description, "o3-mini             — compact reasoning model");
}

TEST_F(Catalogue, AProviderWithoutRowsHasOnlyItsCustomIds) {
  EXPECT_TRUE(_models_for_provider("myhost").empty());
  test::write_text(file(), R"({"myhost": ["m1", "m2"]})");
  EXPECT_EQ(ids_of(_models_for_provider("myhost")), (std::vector<std::string>{"m1", "m2"}));
}

// Whatever the file holds, the catalogue is listed and only text ids are added.
TEST_F(Catalogue, ABadFileReadsAsEmptyAndOnlyTextElementsCount) {
  struct Case {
    const char* content;
    std::vector<std::string> custom;
  } cases[] = {
      {"{not json", {}},
      {"[\"a\"]", {}},
      {"", {}},
      {R"({"cerebras": "a"})", {}},
      {R"({"cerebras": ["a", 42, null, ["b"], {"c": 1}, "d"]})", {"a", "d"}},
  };
  for (const auto& c : cases) {
    test::write_text(file(), c.content);
    std::vector<std::string> ids = ids_of(_models_for_provider("cerebras"));
    ASSERT_GE(ids.size(), 3u) << c.content;
    EXPECT_EQ(std::vector<std::string>(ids.begin() + 3, ids.end()), c.custom) << c.content;
  }
}

TEST_F(Catalogue, AFileThatIsADirectoryReadsAsEmpty) {
  ASSERT_EQ(mkdir(file().c_str(), 0700), 0);
  CaptureOutput out;
  EXPECT_EQ(_models_for_provider("cerebras").size(), 3u);
  EXPECT_TRUE(_load_custom_models().empty());
  EXPECT_EQ(split_lines(out.text()).size(), 1u) << out.text();
  EXPECT_NE(out.text().find("no custom models read from it"), std::string::npos) << out.text();
  EXPECT_THROW(_save_custom_models(Json::object()), OsError);
}

TEST_F(Catalogue, AddAndRemoveKeepWhatTheyDoNotTouch) {
  Json models = parse_json(R"({"x": 5, "openai": ["a", 42], "groq": ["a"], "mistral": []})");
  EXPECT_TRUE(add_custom_id(models, "openai", "b"));
  EXPECT_FALSE(add_custom_id(models, "openai", "a"));
  EXPECT_TRUE(add_custom_id(models, "x", "c"));  // not a list: becomes one
  EXPECT_EQ(dump_wire(models),
            R"({"x": ["c"], "openai": ["a", 42, "b"], "groq": ["a"], "mistral": []})");
  EXPECT_TRUE(remove_custom_id(models, "a"));  // the first list that holds it only
  EXPECT_EQ(dump_wire(models),
            R"({"x": ["c"], "openai": [42, "b"], "groq": ["a"], "mistral": []})");
  EXPECT_TRUE(remove_custom_id(models, "a"));  // groq's list is left empty: dropped
  EXPECT_TRUE(remove_custom_id(models, "c"));
  EXPECT_FALSE(remove_custom_id(models, "a"));
  EXPECT_EQ(dump_wire(models), R"({"openai": [42, "b"], "mistral": []})");
}

// Every catalogue model knows its window; a saved window wins, and an id known nowhere gets the
// default, as does a saved window that is not a positive whole number.
TEST_F(Catalogue, ContextWindowsComeFromTheSavedWindowThenTheCatalogueThenTheDefault) {
  for (const auto& row : PROVIDER_MODELS)
    for (const auto& entry : row.models) EXPECT_GE(entry.context, 8192) << entry.id;
  struct Case {
    const char* file;
    const char* id;
    long window;
  } cases[] = {
      {"", "llama3-70b-8192", 8192},
      {"", "claude-sonnet-4-6", 200000},
      {"", "stepfun/step-3.5-flash:free", 256000},
      {"", "somebody/unknown-model", kDefaultContextWindow},
      {R"({"groq": ["mine"], "_context": {"mine": 32000}})", "mine", 32000},
      {R"({"_context": {"gpt-4o": 64000}})", "gpt-4o", 64000},
      {R"({"_context": {"mine": -5}})", "mine", kDefaultContextWindow},
      {R"({"_context": {"mine": "lots"}})", "mine", kDefaultContextWindow},
      {R"({"_context": [1, 2]})", "gpt-4o", 128000},
  };
  for (const auto& c : cases) {
    test::write_text(file(), c.file);
    EXPECT_EQ(model_context_window(c.id), c.window) << c.file << " " << c.id;
  }
  // The windows member names no provider: it lists nothing.
  test::write_text(file(), R"({"_context": {"mine": 32000}})");
  EXPECT_TRUE(_models_for_provider("_context").empty());
}

TEST_F(Catalogue, ASavedWindowGoesWithTheLastListHoldingItsId) {
  Json models = Json::object();
  add_custom_id(models, "openai", "m");
  add_custom_id(models, "groq", "m");
  set_custom_window(models, "m", 50000);
  EXPECT_TRUE(remove_custom_id(models, "m"));
  EXPECT_EQ(custom_window(models, "m"), 50000);  // groq still holds it
  EXPECT_TRUE(remove_custom_id(models, "m"));
  EXPECT_EQ(custom_window(models, "m"), std::nullopt);
  EXPECT_EQ(dump_wire(models), "{}");
}

TEST_F(Catalogue, SavedFileIsIndentedAsciiEscapedWithoutFinalLineFeed) {
  Json models = Json::object();
  add_custom_id(models, "openai", "mödel");
  add_custom_id(models, "openai", "two");
  add_custom_id(models, "groq", "g");
  _save_custom_models(models);
  EXPECT_EQ(test::read_text(file()),
            "{\n  \"openai\": [\n    \"m\\u00f6del\",\n    \"two\"\n  ],\n  \"groq\": [\n    "
            "\"g\"\n  ]\n}");
}

}  // namespace
}  // namespace velkor
