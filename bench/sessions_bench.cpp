// Saves and opens a named session of 1,000 messages (about 5 MB), as /save and /open do.
// Goal: each under 100 ms. The autosave that ends every turn writes the same conversation; goal:
// tens of milliseconds for 1,000 messages, of about 5,000 and of about 500 characters each.
// The list that `velkor --resume` shows reads the 20 newest conversations of a directory whole
// (200 messages of about 5,000 characters each, about 1 MB, and 50 older ones not read); goal:
// under 300 ms. Finding a conversation by the start of its id reads names and heads only; goal:
// under 10 ms among 70 autosaves and 30 saved sessions.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "agent/agent.h"
#include "agent/autosave.h"
#include "agent/session_file.h"
#include "agent/session_index.h"
#include "commands/sessions.h"
#include "driver/resume.h"
#include "platform/allocator.h"
#include "platform/files.h"
#include "platform/fs_ops.h"
#include "platform/random_id.h"
#include "term/style.h"

namespace {

// A conversation of `count` messages of about 5,000 characters each, with some non-ASCII text
// (escaped on save) and tool calls, as a long working session produces.
velkor::Json long_conversation(int count, std::size_t chars = 5000) {
  using velkor::Json;
  Json messages = Json::array();
  const std::string chunk = "line of a reply with caf\xC3\xA9 and \"quotes\"\n";
  std::string body;
  while (body.size() < chars) body += chunk;
  for (int i = 0; i < count; ++i) {
    if (i % 4 == 2) {
      Json call = {{"id", "c" + std::to_string(i)},
                   {"type", "function"},
                   {"function", {{"name", "read_file"}, {"arguments", "{\"path\": \"a.txt\"}"}}}};
      messages.push_back(
          {{"role", "assistant"}, {"content", nullptr}, {"tool_calls", Json::array({call})}});
    } else {
      messages.push_back({{"role", i % 4 == 3 ? "tool" : "user"}, {"content", body}});
    }
  }
  return messages;
}

struct BenchHome {
  std::string dir;
  BenchHome() {
    char tmpl[] = "/tmp/velkor-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    setenv("HOME", dir.c_str(), 1);
  }
  ~BenchHome() { std::filesystem::remove_all(dir); }
};

void BM_SaveSession(benchmark::State& state) {
  BenchHome home;
  velkor::Agent agent(home.dir);
  agent.messages = long_conversation(static_cast<int>(state.range(0)));
  velkor::CaptureOutput quiet;
  for (auto _ : state) velkor::cmd_save(agent, "bench");
}
BENCHMARK(BM_SaveSession)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_OpenSession(benchmark::State& state) {
  BenchHome home;
  velkor::Agent agent(home.dir);
  agent.messages = long_conversation(static_cast<int>(state.range(0)));
  velkor::CaptureOutput quiet;
  velkor::cmd_save(agent, "bench");
  state.counters["file_MB"] =
      static_cast<double>(std::filesystem::file_size(velkor::SESSIONS_DIR() + "/bench.json")) / 1e6;
  for (auto _ : state) velkor::cmd_open(agent, "bench");
}
BENCHMARK(BM_OpenSession)->Arg(1000)->Unit(benchmark::kMillisecond);

// The end of a turn in a long conversation: the turn's two messages are added to the journal (now
// and then, as it doubles, the file is written whole).
void BM_AutosaveTurnEnd(benchmark::State& state) {
  BenchHome home;
  velkor::Agent agent(home.dir);
  agent.messages = long_conversation(1000, static_cast<std::size_t>(state.range(0)));
  agent.autosave_file = velkor::autosave_path(home.dir, agent.ensure_session_id());
  velkor::CaptureOutput quiet;
  agent.autosave();
  const velkor::Json turn = long_conversation(2, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    for (const auto& message : turn) agent.messages.push_back(message);
    agent.autosave();
  }
  state.counters["file_MB"] =
      static_cast<double>(std::filesystem::file_size(agent.autosave_file)) / 1e6;
}
BENCHMARK(BM_AutosaveTurnEnd)
    ->Arg(500)
    ->Arg(5000)
    ->Iterations(1000)  // a thousand turns more: the file stays tens of megabytes
    ->Unit(benchmark::kMillisecond);

// After an edit (/undo, /compact) the file is written whole.
void BM_AutosaveAfterAnEdit(benchmark::State& state) {
  BenchHome home;
  velkor::Agent agent(home.dir);
  agent.messages = long_conversation(1000, static_cast<std::size_t>(state.range(0)));
  agent.autosave_file = velkor::autosave_path(home.dir, agent.ensure_session_id());
  velkor::CaptureOutput quiet;
  const velkor::Json last = agent.messages.back();
  for (auto _ : state) {
    agent.messages.erase(agent.messages.end() - 1);
    agent.messages.push_back(last);
    agent.autosave();
  }
  state.counters["file_MB"] =
      static_cast<double>(std::filesystem::file_size(agent.autosave_file)) / 1e6;
}
BENCHMARK(BM_AutosaveAfterAnEdit)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_ContinueRead(benchmark::State& state) {
  BenchHome home;
  velkor::Agent agent(home.dir);
  agent.messages = long_conversation(1000, static_cast<std::size_t>(state.range(0)));
  agent.autosave_file = velkor::autosave_path(home.dir, agent.ensure_session_id());
  agent.autosave();
  for (auto _ : state) benchmark::DoNotOptimize(velkor::read_autosave(agent.autosave_file));
}
BENCHMARK(BM_ContinueRead)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

// A directory with `count` + 50 autosaved conversations and 30 saved sessions elsewhere.
void many_conversations(const std::string& dir, int count) {
  const velkor::Json messages = long_conversation(200);
  for (int i = 0; i < count + 50; ++i) {
    const std::string id = velkor::random_uuid();
    velkor::write_autosave(velkor::autosave_path(dir, id), dir, id, messages);
  }
  velkor::make_private_dir(velkor::SESSIONS_DIR());
  for (int i = 0; i < 30; ++i) {
    velkor::write_file_atomic(
        velkor::SESSIONS_DIR() + "/s" + std::to_string(i) + ".json",
        velkor::session_text("s", velkor::random_uuid(), std::chrono::system_clock::now(),
                             "/elsewhere", messages));
  }
}

void BM_ListConversations(benchmark::State& state) {
  BenchHome home;
  many_conversations(home.dir, static_cast<int>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(velkor::conversations_of(home.dir, velkor::kPickLimit));
}
BENCHMARK(BM_ListConversations)->Arg(20)->Unit(benchmark::kMillisecond);

void BM_FindConversationById(benchmark::State& state) {
  BenchHome home;
  many_conversations(home.dir, static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(velkor::conversations_matching("0123"));
}
BENCHMARK(BM_FindConversationById)->Arg(20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  velkor::tune_allocator();  // as the program does at start-up
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
