// A long working session: 1,000 turns, each a round with a real tool call (read_file,
// search_files or list_files on a small project) followed by the answer, first against an
// in-process model client, then against the loopback fake provider (HTTP and streaming included).
// Each run is its own process, so each peak is its own, and the loopback provider is a process
// apart. Prints the peak memory, the time of the first and the last hundred turns, the size of the
// first and the last request, and the time per megabyte of message text sent in the first and the
// last hundred turns: the request carries the conversation, so its size grows, but the cost of
// each byte sent must not.
// Goals: at most 3 ms per MB sent in both, the last at most 1.15 times the first; peak under
// 20 MB in process and under 24 MB over loopback.
//
//   session_bench [turns=1000]            runs both
//   session_bench inprocess|loopback [turns]
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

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
  ApiResult complete(const MessageList& messages, const ModelCallbacks& callbacks, const Json*,
                     const Settings&) override {
    const TokenCallback& on_token = callbacks.on_token;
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

// Counts the message text of every request on its way to the client that answers it.
class CountingClient : public ModelClient {
 public:
  explicit CountingClient(std::shared_ptr<ModelClient> inner) : inner_(std::move(inner)) {}
  ApiResult complete(const MessageList& messages, const ModelCallbacks& callbacks,
                     const Json* tools, const Settings& settings) override {
    for (const auto& m : messages) {
      auto c = m.find("content");
      if (c != m.end() && c->is_string()) content_bytes += c->get_ref<const std::string&>().size();
    }
    return inner_->complete(messages, callbacks, tools, settings);
  }
  std::size_t content_bytes = 0;  // of every request: what the turns had to send

 private:
  std::shared_ptr<ModelClient> inner_;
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
  std::string sent, whole;
  append_wire(sent, agent.request_list().messages());
  append_wire(whole, request_for(agent._sys(), agent.messages, 1L << 40).messages());
  return {sent.size(), whole.size()};
}

// The loopback fake provider runs in a process of its own, so that the peak printed is the
// program's alone; it has every turn's two replies queued before it starts. Returns its process id
// and sets `url`, or -1.
pid_t start_provider_process(int turns, std::string& url) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::close(fds[0]);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    FakeProvider provider;
    provider.keep_request_bodies(false);
    for (int i = 0; i < turns; ++i) {
      ToolCall call = tool_of_turn(i);
      provider.push(FakeResponse::tool_call(call.name, call.arguments, call.id));
      provider.push(FakeResponse::text({kAnswer, kAnswer, kAnswer}));
    }
    provider.start();
    std::string line = provider.url() + "\n";
    if (::write(fds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(1);
    ::close(fds[1]);
    for (;;) ::pause();
  }
  ::close(fds[1]);
  char ch;
  while (::read(fds[0], &ch, 1) == 1 && ch != '\n') url += ch;
  ::close(fds[0]);
  return url.empty() ? -1 : pid;
}

int run(const std::string& mode, int turns) {
  std::string home = (std::filesystem::temp_directory_path() / "velkor-bench-XXXXXX").string();
  if (!mkdtemp(home.data())) return 1;
  setenv("HOME", home.c_str(), 1);
  setenv("COLUMNS", "100", 1);
  make_project(home + "/project");
  // The session grows for its 1,000 turns. Past 85% of the window it would be summarised instead:
  // in process the scripted model gives no summary, so every turn would try again, and over
  // loopback the summary would take the replies of later turns.
  std::ofstream(home + "/.velkorrc") << "compact_at=off\n";
  set_output_sink([](std::string_view) {});

  pid_t server = -1;
  std::shared_ptr<ModelClient> answering;
  if (mode == "loopback") {
    std::ofstream(home + "/.velkor_keys") << R"({"openrouter": "bench-key"})";
    std::string url;
    server = start_provider_process(turns, url);
    if (server < 0) return 1;
    setenv("VELKOR_API_URL", url.c_str(), 1);
    answering = std::make_shared<ProviderClient>();
  } else {
    answering = std::make_shared<SessionClient>();
  }
  auto client = std::make_shared<CountingClient>(answering);
  Agent agent(home + "/project", default_settings(), client);
  agent.autosave_file = home + "/autosave.json";  // written after every turn, as in the program

  double first_ms = 0, last_ms = 0;
  std::size_t first_sent = 0, last_sent = 0;  // message text the requests of those turns carried
  std::pair<std::size_t, std::size_t> first_request;
  long peak_before = peak_rss_kb();
  for (int i = 0; i < turns; ++i) {
    if (i == 0) first_request = request_bytes(agent);
    const std::size_t sent_before = client->content_bytes;
    auto t0 = Clock::now();
    TurnResult r =
        agent.chat("Look at handler " + std::to_string(i) + " and tell me what it does.");
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (r.outcome != TurnResult::Outcome::answered) {
      std::fprintf(stderr, "turn %d did not end with an answer: %s\n", i, r.error.c_str());
      return 1;
    }
    const std::size_t sent = client->content_bytes - sent_before;
    if (i < 100) {
      first_ms += ms;
      first_sent += sent;
    }
    if (i >= turns - 100) {
      last_ms += ms;
      last_sent += sent;
    }
  }
  const long peak_kb = peak_rss_kb();  // before the sizes below, which copy the conversation
  auto last_request = request_bytes(agent);
  std::printf(
      "%-9s %d turns: peak %5.1f MB (%.1f MB before the first turn; goal < %d MB); first 100 "
      "turns %7.1f ms, last 100 %7.1f ms; request sent %zu KB at the first turn, %zu KB at the "
      "last (conversation %zu KB, %zu messages)\n",
      mode.c_str(), turns, peak_kb / 1024.0, peak_before / 1024.0, mode == "loopback" ? 24 : 20,
      first_ms, last_ms, first_request.first / 1024, last_request.first / 1024,
      last_request.second / 1024, agent.messages.size());
  // Time against what was sent: the turns that send more take longer, and this says whether they
  // take longer than their requests explain.
  if (first_sent > 0 && last_sent > 0) {
    const double first_per_mb = first_ms / (first_sent / 1048576.0);
    const double last_per_mb = last_ms / (last_sent / 1048576.0);
    std::printf(
        "%-9s message text sent: first 100 turns %.1f MB, last 100 %.1f MB; time per MB sent "
        "%.2f ms first, %.2f ms last (goal <= 3), last / first %.2f (goal <= 1.15)\n",
        mode.c_str(), first_sent / 1048576.0, last_sent / 1048576.0, first_per_mb, last_per_mb,
        last_per_mb / first_per_mb);
  }
  set_output_sink(nullptr);
  if (server > 0) {
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
  }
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
