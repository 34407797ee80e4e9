#include "provider/providers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/files.h"
#include "platform/json_text.h"
#include "platform/text.h"
#include "temp_home.h"
#include "term/style.h"

namespace velkor {
namespace {

using test::mode_of;

void write_raw(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(ProvidersTable, RowsInListingOrderWithChatCompletionEndpoints) {
  EXPECT_EQ(provider_key_list(), "openrouter, anthropic, openai, groq, cerebras, mistral");
  for (const auto& p : PROVIDERS) {
    EXPECT_EQ(p.base.rfind("https://", 0), 0u) << p.key;
    EXPECT_NE(p.base.find("/chat/completions"), std::string::npos) << p.key;
  }
  EXPECT_EQ(find_provider("anthropic")->base, "https://api.anthropic.com/v1/chat/completions");
  EXPECT_EQ(find_provider("groq")->base, "https://api.groq.com/openai/v1/chat/completions");
  EXPECT_EQ(find_provider("openrouter")->base, "https://openrouter.ai/api/v1/chat/completions");
  EXPECT_EQ(find_provider("openrouter")->extra_headers,
            (HeaderList{{"HTTP-Referer", VELKOR_HOMEPAGE}, {"X-Title", "RIVADAVOV"}}));
  EXPECT_EQ(find_provider("mistral")->label, "Mistral");
  EXPECT_EQ(find_provider("cerebras")->default_model, "llama3.1-70b");
  EXPECT_EQ(find_provider("OpenAI"), nullptr);
  EXPECT_EQ(provider_or_default("nope").key, "openrouter");
}

TEST(KeyStore, SavedOwnerOnlyOnOneLineWithAsciiEscapes) {
  TempHome home;
  mode_t old_mask = ::umask(0);
  Json keys = Json::object();
  keys["openrouter"] = "sk-or-1";
  keys["_active_provider"] = "openrouter";
  keys["openai"] = "clé→🔑";
  _save_keys(keys);
  ::umask(old_mask);
  EXPECT_EQ(mode_of(keys_file()), 0600u);
  EXPECT_EQ(read_file_bytes(keys_file()),
            R"({"openrouter": "sk-or-1", "_active_provider": "openrouter", )"
            R"("openai": "cl\u00e9\u2192\ud83d\udd11"})");

  // A replaced value keeps its place; an existing file gets 0600 again.
  ::chmod(keys_file().c_str(), 0644);
  keys["openrouter"] = "sk-or-2";
  _save_keys(keys);
  EXPECT_EQ(mode_of(keys_file()), 0600u);
  Json back = _load_keys();
  EXPECT_EQ(back.begin().key(), "openrouter");
  EXPECT_EQ(back["openrouter"], "sk-or-2");
  EXPECT_EQ(back["openai"], "clé→🔑");
}

TEST(KeyStore, UnusableFilesReadAsEmpty) {
  TempHome home;
  EXPECT_EQ(_load_keys(), Json::object());  // absent
  for (const std::string bytes :
       {"[\"openrouter\", \"k\"]", "garbage", "", "{\"openrouter\": \"k\"", "\"text\"", "42",
        "{\"openrouter\": \"\xff\"}"}) {
    write_raw(keys_file(), bytes);
    EXPECT_EQ(_load_keys(), Json::object()) << bytes;
    EXPECT_EQ(_active_provider(), "openrouter") << bytes;
    EXPECT_EQ(_active_key(), "") << bytes;
    EXPECT_FALSE(_has_key()) << bytes;
  }
  CaptureOutput out;
  ::unlink(keys_file().c_str());
  ::mkfifo(keys_file().c_str(), 0600);  // a FIFO in its place: never waited on
  EXPECT_EQ(_load_keys(), Json::object());
  EXPECT_EQ(_active_key(), "");
  ::unlink(keys_file().c_str());
  ::mkdir(keys_file().c_str(), 0700);  // a directory
  EXPECT_EQ(_load_keys(), Json::object());
  EXPECT_EQ(_load_keys(), Json::object());
  // One warning for each, however often the store is read.
  const std::string warned = out.text();
  EXPECT_NE(warned.find("Not a regular file: '" + keys_file() + "': no keys read from it"),
            std::string::npos)
      << warned;
  EXPECT_NE(warned.find("Is a directory: '" + keys_file() + "': no keys read from it"),
            std::string::npos)
      << warned;
  EXPECT_EQ(split_lines(warned).size(), 2u) << warned;
}

TEST(KeyStore, ActiveProviderKeyAndRowAreReadAnewEachTime) {
  TempHome home;
  EXPECT_EQ(_active_provider(), "openrouter");
  EXPECT_EQ(_active_base_url(), "https://openrouter.ai/api/v1/chat/completions");

  write_raw(keys_file(), R"({"groq": "gk", "_active_provider": "groq"})");
  EXPECT_EQ(_active_provider(), "groq");
  EXPECT_EQ(_active_key(), "gk");
  EXPECT_EQ(_active_base_url(), "https://api.groq.com/openai/v1/chat/completions");
  EXPECT_TRUE(_active_extra_headers().empty());

  write_raw(keys_file(), R"({"anthropic": "ak", "_active_provider": "anthropic"})");
  EXPECT_EQ(_active_key(), "ak");
  EXPECT_EQ(_active_extra_headers(), (HeaderList{{"anthropic-version", "2023-06-01"}}));

  // A name with no row is returned as stored; the row falls back to openrouter.
  write_raw(keys_file(), R"({"openrouter": "ok", "myproxy": "mk", "_active_provider": "myproxy"})");
  EXPECT_EQ(_active_provider(), "myproxy");
  EXPECT_EQ(_active_key(), "mk");
  EXPECT_EQ(_active_base_url(), "https://openrouter.ai/api/v1/chat/completions");
  EXPECT_EQ(_active_extra_headers(), find_provider("openrouter")->extra_headers);

  // Not a text: the default provider; a key that is not a text is no key.
  write_raw(keys_file(), R"({"openrouter": 5, "_active_provider": ["groq"]})");
  EXPECT_EQ(_active_provider(), "openrouter");
  EXPECT_EQ(_active_key(), "");
}

TEST(KeyStore, HasKeyLooksAtNamesOnly) {
  TempHome home;
  struct Case {
    const char* json;
    bool has;
  } cases[] = {
      {R"({})", false},
      {R"({"_active_provider": "openai"})", false},
      {R"({"": "k"})", false},
      {R"({"openai": null})", true},
      {R"({"_x": "1", "whatever": ""})", true},
  };
  for (const auto& c : cases) {
    write_raw(keys_file(), c.json);
    EXPECT_EQ(_has_key(), c.has) << c.json;
  }
}

TEST(KeyStore, SaveFailureReachesTheCaller) {
  TempHome home;
  ScopedEnv env("HOME", home.file("missing/dir"));
  EXPECT_THROW(_save_keys(Json{{"openai", "k"}}), std::runtime_error);
}

}  // namespace
}  // namespace velkor
