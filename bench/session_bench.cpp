// A long working session: 1,000 turns, each a round with a real tool call (read_file,
// search_files or list_files on a small project) followed by the answer, first against an
// in-process model client, then against the loopback fake provider (HTTP and streaming included).
// Each run is its own process, so each peak is its own. Prints the peak memory, the time of the
// first and the last hundred turns, and the size of the first and the last request.
// Goal: peak under 30 MB; the last hundred turns no slower than the first apart from the request
// size itself.
//
//   session_bench [turns=1000]            runs both
//   session_bench inprocess|loopback [turns]
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include "agent/agent.h"
#include "agent/context.h"
#include "fake_provider.h"
#include "peak_memory.h"
#include "platform/allocator.h"
#include "platform/json_text.h"
#include "term/style.h"

using namespace velkor;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kAnswer =
    "The handler reads the configuration once, keeps the parsed values in one record and passes "
    "that record down; nothing else needs to change for the new option. ";

// The tool call of turn `i`: the three read-only tools the model uses most, in turn.
ToolCall tool_of_turn(int i) {
  std::string id = "call_" + std::to_string(i);
  switch (i % 3) {
    case 0:
      return {id, "read_file", Json{{"path", "src/mod" + std::to_string(i % 20) + ".py"}}};
    case 1:
      return {id, "search_files", Json{{"pattern", "def handle_" + std::to_string(i % 20)}}};
    default:
      return {id, "list_files", Json{{"path", "src"}}};
  }
}

// Answers a tool call first and then, once the tool has answered, the text.
class SessionClient : public ModelClient {
 public:
  ApiResult complete(const Json& messages, const TokenCallback& on_token, const Json*,
                     const Settings&) override {
    ApiResult r;
    if (messages.back().value("role", "") == "tool") {
      for (int k = 0; k < 3; ++k) {
        if (on_token) on_token(kAnswer);
        r.text += kAnswer;
      }
      return r;
    }
    r.finish_reason = "tool_calls";
    r.tool_calls.push_back(tool_of_turn(turn++));
    return r;
  }
  int turn = 0;
};

void make_project(const std::string& dir) {
  std::filesystem::create_directories(dir + "/src");
  for (int f = 0; f < 20; ++f) {
    std::ofstream out(dir + "/src/mod" + std::to_string(f) + ".py");
    for (int k = 0; k < 20; ++k) {
      out << "def handle_" << f << "_" << k << "(request, config):\n"
          << "    return config.get('" << k << "', request.value)\n\n";
    }
  }
}

// Bytes of the messages of the next request as they are sent (long tool results pruned once the
// conversation is large), and of the whole conversation.
std::pair<std::size_t, std::size_t> request_bytes(const Agent& agent) {
  Json list = agent._sys();
  for (const auto& m : agent.messages) list.push_back(m);
  std::size_t whole = dump_wire(list).size();
  return {dump_wire(_prune_if_needed(std::move(list))).size(), whole};
}

int run(const std::string& mode, int turns) {
  std::string home = (std::filesystem::temp_directory_path() / "velkor-bench-XXXXXX").string();
  if (!mkdtemp(home.data())) return 1;
  setenv("HOME", home.c_str(), 1);
  setenv("COLUMNS", "100", 1);
  make_project(home + "/project");
  set_output_sink([](std::string_view) {});

  std::unique_ptr<FakeProvider> server;
  std::shared_ptr<ModelClient> client;
  if (mode == "loopback") {
    std::ofstream(home + "/.velkor_keys") << R"({"openrouter": "bench-key"})";
    server = std::make_unique<FakeProvider>();
    server->keep_request_bodies(false);
    server->start();
    setenv("VELKOR_API_URL", server->url().c_str(), 1);
  } else {
    client = std::make_shared<SessionClient>();
  }
  Agent agent(home + "/project", default_settings(), client);

  double first_ms = 0, last_ms = 0;
  std::pair<std::size_t, std::size_t> first_request;
  long peak_before = peak_rss_kb();
  for (int i = 0; i < turns; ++i) {
    if (server) {
      ToolCall call = tool_of_turn(i);
      server->push(FakeResponse::tool_call(call.name, call.arguments, call.id));
      server->push(FakeResponse::text({kAnswer, kAnswer, kAnswer}));
    }
    if (i == 0) first_request = request_bytes(agent);
    auto t0 = Clock::now();
    TurnResult r =
        agent.chat("Look at handler " + std::to_string(i) + " and tell me what it does.");
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (r.outcome != TurnResult::Outcome::answered) {
      std::fprintf(stderr, "turn %d did not end with an answer: %s\n", i, r.error.c_str());
      return 1;
    }
    if (i < 100) first_ms += ms;
    if (i >= turns - 100) last_ms += ms;
  }
  auto last_request = request_bytes(agent);
  std::printf(
      "%-9s %d turns: peak %5.1f MB (%.1f MB before the first turn); first 100 turns %7.1f ms, "
      "last 100 %7.1f ms (x%.2f); request sent %zu KB at the first turn, %zu KB at the last "
      "(conversation %zu KB, %zu messages)\n",
      mode.c_str(), turns, peak_rss_kb() / 1024.0, peak_before / 1024.0, first_ms, last_ms,
      last_ms / std::max(first_ms, 1e-6), first_request.first / 1024, last_request.first / 1024,
      last_request.second / 1024, agent.messages.size());
  set_output_sink(nullptr);
  if (server) server->stop();
  std::filesystem::remove_all(home);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  tune_allocator();  // as the program does at start-up
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "inprocess" || mode == "loopback") {
    return run(mode, argc > 2 ? std::atoi(argv[2]) : 1000);
  }
  std::string turns = argc > 1 ? argv[1] : "1000";
  int rc = 0;
  for (const char* m : {"inprocess", "loopback"}) {
    std::string cmd = std::string(argv[0]) + " " + m + " " + turns;
    rc |= std::system(cmd.c_str());
  }
  return rc == 0 ? 0 : 1;
}
