// What hooks add to a tool call: turns of one read_file call each (an in-process model client, the
// real tool and the real check chain), first with no hooks configured, then with a PreToolUse
// hook of `true` that matches the call, then with one whose matcher does not. Prints the median
// time of a turn in each case and what the hook added.
// Goal: a PreToolUse hook of `true` adds at most 5 ms to a call; with no hooks a call costs what
// it did before hooks existed (the first line is the figure to compare across versions).
//
//   hooks_bench [calls=200]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "agent/hook_calls.h"
#include "hooks/hooks.h"
#include "term/style.h"

using namespace velkor;
using Clock = std::chrono::steady_clock;

namespace {

// A read_file call, then an answer once the tool has answered.
class OneCallClient : public ModelClient {
 public:
  ApiResult complete(const MessageList& messages, const ModelCallbacks&, const Json*,
                     const Settings&) override {
    ApiResult r;
    if (messages.back().value("role", "") == "tool") {
      r.text = "The file holds one line of configuration, nothing more to say about it here.";
      return r;
    }
    r.finish_reason = "tool_calls";
    r.tool_calls.push_back({"call_1", "read_file", Json{{"path", "config.txt"}}});
    return r;
  }
};

HookCommand pre_tool_hook(const std::string& command, const std::string& matcher) {
  HookCommand h;
  h.event = HookEvent::pre_tool_use;
  h.command = command;
  h.matcher = matcher;
  if (!matcher.empty()) h.pattern = std::make_shared<const Regex>(matcher);
  h.source = "bench";
  return h;
}

// The median time of a turn in ms, over `calls` turns.
double median_turn_ms(Agent& agent, int calls) {
  std::vector<double> ms;
  for (int i = 0; i < calls; ++i) {
    agent.messages = Json::array();
    auto t0 = Clock::now();
    TurnResult r = agent.chat("What does config.txt hold?");
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (r.outcome != TurnOutcome::answered) {
      std::fprintf(stderr, "turn %d did not end with an answer: %s\n", i, r.error.c_str());
      std::exit(1);
    }
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  std::string home = (std::filesystem::temp_directory_path() / "velkor-bench-XXXXXX").string();
  if (!mkdtemp(home.data())) return 1;
  setenv("HOME", home.c_str(), 1);
  setenv("COLUMNS", "100", 1);
  std::filesystem::create_directories(home + "/project");
  std::ofstream(home + "/project/config.txt") << "mode = fast\n";
  set_output_sink([](std::string_view) {});

  Agent agent(home + "/project", default_settings(), std::make_shared<OneCallClient>());
  const std::size_t plain_checks = agent.checks.size();
  const double none = median_turn_ms(agent, calls);

  agent.hooks = std::make_shared<Hooks>(std::vector<HookCommand>{pre_tool_hook("true", "Read")});
  agent.checks.push_back(hook_check());
  const double matching = median_turn_ms(agent, calls);

  agent.hooks = std::make_shared<Hooks>(std::vector<HookCommand>{pre_tool_hook("true", "Bash")});
  const double passed_over = median_turn_ms(agent, calls);

  agent.hooks.reset();
  agent.checks.resize(plain_checks);
  const double none_again = median_turn_ms(agent, calls);

  set_output_sink(nullptr);
  std::printf("hooks_bench %d calls, median turn with one read_file call:\n", calls);
  std::printf("  no hooks                        %7.3f ms (again at the end: %.3f ms)\n", none,
              none_again);
  std::printf("  PreToolUse `true`, matching     %7.3f ms  (+%.3f ms per call; goal <= 5 ms)\n",
              matching, matching - none);
  std::printf("  PreToolUse `true`, not matching %7.3f ms  (+%.3f ms)\n", passed_over,
              passed_over - none);
  std::filesystem::remove_all(home);
  return 0;
}
