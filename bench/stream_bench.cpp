// Streaming throughput against `curl -sN` reading the same loopback stream, on the CPUs this
// process may use (run it under taskset for fewer; bench/stream_bench.sh runs 1, 2 and all):
//   - api_call in process,
//   - the whole program, `velkor -p task --output-format json` (no echo) and `velkor -p task`
//     (text mode into /dev/null: plain output, the reply rendered once),
// and the cost of the first HTTPS connection against later ones.
//
//   stream_bench [events=20000] [runs=5] [only]
//
// With `only`, just the rows whose name holds that text run (for profiling one of them). Without
// curl on the PATH the other rows run alone.
// Every figure is a run with `events` content events less a run with none (the fixed cost of a
// run: process start, connection, request), medians of `runs` interleaved rounds. Printed: each
// run's median, min and max, the net event rates and their ratios to curl's, against the goals
// (api_call at most 1.5 times curl's time; the program at least 1/2 of curl's rate in JSON mode
// and 1/3 in text mode). VELKOR_BIN names another velkor binary.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "agent/settings.h"
#include "fake_provider.h"
#include "platform/http_stream.h"
#include "provider/api_client.h"
#include "provider/providers.h"

extern char** environ;

using namespace velkor;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct Spread {
  double median, min, max;
};

Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

// A TCP server that accepts and closes at once: an HTTPS client gets as far as loading its
// certificate store and starting the handshake, without any network beyond loopback.
class AcceptAndClose {
 public:
  AcceptAndClose() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd pfd{fd_, POLLIN, 0};
        if (::poll(&pfd, 1, 50) <= 0) continue;
        int c = ::accept(fd_, nullptr, nullptr);
        if (c >= 0) ::close(c);
      }
    });
  }
  ~AcceptAndClose() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

double https_attempt_ms(int port) {
  HttpRequest req;
  req.url = "https://127.0.0.1:" + std::to_string(port) + "/";
  req.body = "{}";
  auto t0 = Clock::now();
  try {
    HttpStream s(req);
  } catch (const std::exception&) {
  }
  return ms_since(t0);
}

// Runs a program with its output thrown away; its wall time in ms, or -1 when it failed.
double run_ms(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  auto t0 = Clock::now();
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  double ms = ms_since(t0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

// One loopback server per event count, each answering every request with the same stream.
struct Stream {
  FakeProvider server;
  std::size_t bytes = 0;
  explicit Stream(int events) {
    std::vector<Json> payloads;
    for (int i = 0; i < events; ++i) {
      std::string piece = "token" + std::to_string(i) + " ";
      bytes += piece.size();
      payloads.push_back(FakeResponse::content_delta(piece));
    }
    payloads.push_back(FakeResponse::finish("stop"));
    server.keep_request_bodies(false);
    server.set_fallback(FakeResponse::stream(payloads));
    server.start();
  }
};

std::string cpu_list() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return "?";
  return std::to_string(CPU_COUNT(&set));
}

}  // namespace

int main(int argc, char** argv) {
  int events = argc > 1 ? std::atoi(argv[1]) : 20000;
  int runs = std::max(argc > 2 ? std::atoi(argv[2]) : 5, 1);
  const char* bin_env = std::getenv("VELKOR_BIN");
  std::string velkor = bin_env && *bin_env ? bin_env : VELKOR_BINARY;

  std::string home = (std::filesystem::temp_directory_path() / "velkor-bench-XXXXXX").string();
  if (!mkdtemp(home.data())) return 1;
  std::string project = home + "/project";
  std::filesystem::create_directory(project);
  setenv("HOME", home.c_str(), 1);
  setenv("COLUMNS", "100", 1);
  std::ofstream(home + "/.velkor_keys") << R"({"openrouter": "bench-key"})";

  double first_tls, later_tls;
  {
    AcceptAndClose tls_server;
    first_tls = https_attempt_ms(tls_server.port());
    std::vector<double> later;
    for (int i = 0; i < 5; ++i) later.push_back(https_attempt_ms(tls_server.port()));
    later_tls = spread(later).median;
  }

  Stream none(0), full(events);
  Json messages = Json::array({Json{{"role", "user"}, {"content", "go"}}});
  auto curl = [](const Stream& s) {
    return run_ms({"curl", "-sN", "-o", "/dev/null", "-X", "POST", "-H",
                   "Content-Type: application/json", "--data-binary", "{}", s.server.url()});
  };
  auto program = [&](const Stream& s, bool json) {
    setenv("VELKOR_API_URL", s.server.url().c_str(), 1);
    std::vector<std::string> argv = {velkor, project, "--no-banner", "-p", "task"};
    if (json) argv.insert(argv.end(), {"--output-format", "json"});
    return run_ms(argv);
  };
  std::size_t fragments = 0, bytes = 0;
  // As the agent's provider client makes every call: the key store read anew, then the request.
  auto in_process = [&](const Stream& s) {
    const Settings& settings = default_settings();
    ApiRequest request = provider_request(_load_keys(), s.server.url(), settings.model_id,
                                          settings.max_tokens, nullptr);
    fragments = bytes = 0;
    auto t0 = Clock::now();
    ApiResult res = api_call(request, messages, [&](const std::string& t) {
      ++fragments;
      bytes += t.size();
    });
    double ms = ms_since(t0);
    return bytes == s.bytes && res.text.size() == s.bytes ? ms : -1;
  };

  struct Row {
    const char* name;
    std::function<double(const Stream&)> run;
    std::vector<double> none_ms, full_ms;
  };
  std::vector<Row> rows = {
      {"curl -sN", curl, {}, {}},
      {"api_call in process", in_process, {}, {}},
      {"velkor -p, JSON mode", [&](const Stream& s) { return program(s, true); }, {}, {}},
      {"velkor -p, text mode", [&](const Stream& s) { return program(s, false); }, {}, {}},
  };
  // Without curl on the PATH only velkor is timed, and no ratio is printed.
  if (std::system("command -v curl >/dev/null 2>&1") != 0) rows.erase(rows.begin());
  if (argc > 3) {
    std::string only = argv[3];
    std::erase_if(
        rows, [&](const Row& r) { return std::string(r.name).find(only) == std::string::npos; });
    if (rows.empty()) return 2;
  }
  // One warm-up each, then interleaved rounds so that every row sees the same machine load.
  for (int round = -1; round < runs; ++round) {
    for (auto& row : rows) {
      double a = row.run(none), b = row.run(full);
      if (a < 0 || b < 0) {
        std::fprintf(stderr, "%s failed\n", row.name);
        return 1;
      }
      if (round < 0) continue;
      row.none_ms.push_back(a);
      row.full_ms.push_back(b);
    }
  }
  std::filesystem::remove_all(home);

  double load[3] = {0, 0, 0};
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
    std::fclose(f);
  }
  std::printf("stream of %d events, %d rounds, %s CPUs, load %.2f %.2f %.2f\n", events, runs,
              cpu_list().c_str(), load[0], load[1], load[2]);
  std::printf("  %-22s %23s %23s %12s\n", "", "no events: med (min-max)",
              "all events: med (min-max)", "net rate");
  std::vector<double> net_ms;
  if (rows.size() < 4) {  // a selection, or no curl
    for (const auto& row : rows) {
      std::printf("  %-22s %7.1f ms net\n", row.name,
                  spread(row.full_ms).median - spread(row.none_ms).median);
    }
    return 0;
  }
  for (const auto& row : rows) {
    Spread a = spread(row.none_ms), b = spread(row.full_ms);
    double net = std::max(b.median - a.median, 1e-3);
    net_ms.push_back(net);
    std::printf("  %-22s %7.1f (%6.1f-%6.1f) ms %7.1f (%6.1f-%6.1f) ms %8.0fk/s\n", row.name,
                a.median, a.min, a.max, b.median, b.min, b.max, events / net);
  }
  std::printf("  api_call time / curl time  %5.2f   (goal <= 1.5)\n", net_ms[1] / net_ms[0]);
  std::printf("  JSON mode rate / curl rate %5.2f   (goal >= 0.5)\n", net_ms[0] / net_ms[2]);
  std::printf("  text mode rate / curl rate %5.2f   (goal >= 0.33)\n", net_ms[0] / net_ms[3]);
  std::printf(
      "first HTTPS connection %.1f ms, later ones %.1f ms (libcurl set-up and certificate "
      "store made once)\n",
      first_tls, later_tls);
  return 0;
}
