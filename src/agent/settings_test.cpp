#include "agent/settings.h"

#include <gtest/gtest.h>

#include "agent/model_client.h"
#include "fake_provider.h"
#include "platform/http_stream.h"
#include "provider/providers.h"
#include "temp_home.h"
#include "test_support.h"

namespace velkor {
namespace {

TEST(Settings, RetriesAndTheConnectTimeoutComeFromTheConfiguration) {
  TempHome home;
  EXPECT_EQ(default_settings().max_retries, 2);
  EXPECT_EQ(default_settings().connect_timeout, 30);
  struct Case {
    const char* retries;
    const char* timeout;
    long want_retries, want_timeout;
    std::size_t warnings;
  } cases[] = {
      {"0", "5", 0, 5, 0},   {"7", "120", 7, 120, 0},  {" 3 ", "30", 3, 30, 0},
      {"-1", "0", 2, 30, 2}, {"many", "-5", 2, 30, 2}, {"101", "86401", 2, 30, 2},
      {"", "1.5", 2, 30, 2},
  };
  for (const auto& c : cases) {
    ConfigMap config;
    for (const auto& [k, v] : _CFG_DEFAULTS()) config.set(k, v);
    config.set("max_retries", c.retries);
    config.set("connect_timeout", c.timeout);
    std::vector<std::string> warnings;
    Settings s = settings_from_config(config, &warnings);
    EXPECT_EQ(s.max_retries, c.want_retries) << c.retries;
    EXPECT_EQ(s.connect_timeout, c.want_timeout) << c.timeout;
    ASSERT_EQ(warnings.size(), c.warnings) << c.retries << " " << c.timeout;
    if (c.warnings) {
      EXPECT_EQ(warnings[0], "max_retries = '" + std::string(c.retries) + "' in " +
                                 config_file_path() +
                                 " is not a whole number from 0 to 100; using 2");
    }
  }
}

TEST(Settings, TheSandboxComesFromTheConfiguration) {
  TempHome home;
  EXPECT_EQ(default_settings().sandbox.mode, SandboxMode::off);
  EXPECT_FALSE(default_settings().sandbox.network);
  EXPECT_FALSE(default_settings().sandbox.required);
  struct Case {
    const char *mode, *network, *required;
    SandboxSettings want;
    std::size_t warnings;
  } cases[] = {
      {"workspace", "on", "true", {SandboxMode::workspace, true, true}, 0},
      {" Read-Only ", "OFF", "False", {SandboxMode::read_only, false, false}, 0},
      {"strict", "yes", "1", {SandboxMode::off, false, false}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ConfigMap config;
    for (const auto& [k, v] : _CFG_DEFAULTS()) config.set(k, v);
    config.set("sandbox", c.mode);
    config.set("sandbox_network", c.network);
    config.set("sandbox_required", c.required);
    std::vector<std::string> warnings;
    SandboxSettings s = settings_from_config(config, &warnings).sandbox;
    EXPECT_EQ(s.mode, c.want.mode);
    EXPECT_EQ(s.network, c.want.network);
    EXPECT_EQ(s.required, c.want.required);
    ASSERT_EQ(warnings.size(), c.warnings);
    if (c.warnings) {
      EXPECT_EQ(warnings[0], "sandbox = 'strict' in " + config_file_path() +
                                 " is not one of off, workspace, read-only; using off");
      EXPECT_EQ(warnings[1], "sandbox_network = 'yes' in " + config_file_path() +
                                 " is not one of on, off; using off");
    }
  }
}

// The provider client takes the retries of each call from the settings it is given.
TEST(Settings, TheProviderClientRetriesAsTheSettingsSay) {
  TempHome home;
  test::write_text(keys_file(), R"({"openrouter": "k"})");
  FakeProvider server;
  server.start();
  ScopedEnv url("VELKOR_API_URL", server.url());
  ProviderClient client;
  std::vector<double> waits;
  client.options.sleep = [&](double secs) { waits.push_back(secs); };
  client.options.jitter = [] { return 0.0; };
  Settings settings = default_settings();
  settings.max_retries = 1;
  for (int i = 0; i < 3; ++i) server.push(FakeResponse::error(503, "busy"));
  Json messages = Json::array({Json{{"role", "user"}, {"content", "hi"}}});
  EXPECT_THROW(client.complete(MessageList(messages), {}, nullptr, settings), ApiError);
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_EQ(waits, std::vector<double>{0.5});
  server.stop();
  EXPECT_TRUE(http_readers_finished(5));
}

}  // namespace
}  // namespace velkor
