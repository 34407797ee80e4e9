// The fixture of the end-to-end tests: a temporary home holding a key, an empty project, the fake
// provider, and ways to start the binary in a pty (at its first prompt) or with pipes. Test code
// only.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_provider.h"
#include "platform/json_text.h"
#include "pty_session.h"
#include "run_binary.h"
#include "test_support.h"

namespace velkor::test {

// The end of the prompt line: the styled arrow, its reset, one blank.
inline const std::string kPrompt = "❯\x1b[0m ";

class PtyFixture : public ::testing::Test {
 public:
  using Env = std::map<std::string, std::optional<std::string>>;

 protected:
  void SetUp() override {
    write_text(home / ".velkor_keys", R"({"openrouter": "test-key"})");
    provider.start();
  }

  // The child's environment; `extra` is laid over it.
  Env env(const Env& extra = {}) const {
    Env e{{"HOME", home.path()},
          {"COLUMNS", "100"},
          {"VELKOR_API_URL", provider.url()},
          {"EDITOR", std::nullopt},
          {"TERM", "xterm"}};
    for (const auto& [k, v] : extra) e[k] = v;
    return e;
  }

  std::unique_ptr<PtySession> start(std::vector<std::string> extra = {"--no-banner"},
                                    const Env& extra_env = {}) {
    std::vector<std::string> args{project.path()};
    args.insert(args.end(), extra.begin(), extra.end());
    auto s = std::make_unique<PtySession>(args, env(extra_env));
    EXPECT_TRUE(s->wait_for(kPrompt)) << s->output();
    return s;
  }

  RunResult run(std::vector<std::string> args, std::optional<std::string> input) {
    RunOptions o;
    o.args = std::move(args);
    o.env = env();
    o.stdin_text = std::move(input);
    o.cwd = project.path();
    return run_velkor(o);
  }

  // The messages of the n-th recorded request.
  Json messages(std::size_t n) const { return provider.requests().at(n).json()["messages"]; }

  TempDir home, project;
  FakeProvider provider;
};

}  // namespace velkor::test
