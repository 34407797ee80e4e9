// Streaming throughput of api_call against `curl -sN` on the same loopback stream, and the cost
// of the first HTTPS connection (libcurl set-up and certificate store) against later ones.
//
//   stream_bench [chunks=20000] [runs=5]
//
// Prints the median wall times and their ratio (goal: api_call at most 1.5 times curl). Without
// curl on the PATH only api_call is timed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/settings.h"
#include "fake_provider.h"
#include "platform/http_stream.h"
#include "provider/api_client.h"
#include "provider/providers.h"

using namespace velkor;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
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

}  // namespace

int main(int argc, char** argv) {
  int chunks = argc > 1 ? std::atoi(argv[1]) : 20000;
  int runs = std::max(1, argc > 2 ? std::atoi(argv[2]) : 5);

  std::string home = (std::filesystem::temp_directory_path() / "velkor-bench-XXXXXX").string();
  if (!mkdtemp(home.data())) return 1;
  setenv("HOME", home.c_str(), 1);
  std::ofstream(home + "/.velkor_keys") << R"({"openrouter": "bench-key"})";

  // First: the process's first HTTPS connection, then later ones.
  double first_tls, later_tls;
  {
    AcceptAndClose tls_server;
    first_tls = https_attempt_ms(tls_server.port());
    std::vector<double> later;
    for (int i = 0; i < 5; ++i) later.push_back(https_attempt_ms(tls_server.port()));
    later_tls = median(later);
  }

  FakeProvider server;
  server.start();
  std::vector<Json> payloads;
  std::size_t expected_bytes = 0;
  for (int i = 0; i < chunks; ++i) {
    std::string piece = "token" + std::to_string(i) + " ";
    expected_bytes += piece.size();
    payloads.push_back(FakeResponse::content_delta(piece));
  }
  payloads.push_back(FakeResponse::finish("stop"));
  server.set_fallback(FakeResponse::stream(payloads));

  std::string curl_cmd =
      "curl -sN -o /dev/null -X POST -H 'Content-Type: application/json' "
      "--data-binary '{}' '" +
      server.url() + "'";
  Json messages = Json::array({Json{{"role", "user"}, {"content", "go"}}});
  std::size_t fragments = 0, bytes = 0;
  auto on_token = [&](const std::string& t) {
    ++fragments;
    bytes += t.size();
  };
  // As the agent's provider client makes every call: the key store read anew, then the request.
  auto stream_once = [&] {
    const Settings& settings = default_settings();
    ApiRequest request = provider_request(_load_keys(), server.url(), settings.model_id,
                                          settings.max_tokens, nullptr);
    return api_call(request, messages, on_token);
  };

  // One warm-up of each, then alternate so both see the same machine load.
  const bool have_curl = std::system("command -v curl >/dev/null 2>&1") == 0;
  if (have_curl && std::system(curl_cmd.c_str()) != 0) {
    std::fprintf(stderr, "curl failed\n");
    return 1;
  }
  stream_once();
  std::vector<double> curl_ms, api_ms;
  for (int r = 0; r < runs; ++r) {
    if (have_curl) {
      auto t0 = Clock::now();
      if (std::system(curl_cmd.c_str()) != 0) return 1;
      curl_ms.push_back(ms_since(t0));
    }
    fragments = bytes = 0;
    auto t0 = Clock::now();
    ApiResult res = stream_once();
    api_ms.push_back(ms_since(t0));
    if (fragments != static_cast<std::size_t>(chunks) || bytes != expected_bytes ||
        res.text.size() != expected_bytes) {
      std::fprintf(stderr, "api_call saw %zu fragments, %zu bytes\n", fragments, bytes);
      return 1;
    }
  }
  server.stop();
  std::filesystem::remove_all(home);

  double a = median(api_ms);
  std::printf("stream of %d chunks, median of %d runs\n", chunks, runs);
  if (have_curl) {
    double c = median(curl_ms);
    std::printf("  curl -sN   %8.1f ms\n", c);
    std::printf("  api_call   %8.1f ms\n", a);
    std::printf("  ratio      %8.2f   (goal <= 1.5)\n", a / c);
  } else {
    std::printf("  curl -sN          -    (curl is not installed)\n");
    std::printf("  api_call   %8.1f ms\n", a);
  }
  std::printf(
      "first HTTPS connection %.1f ms, later ones %.1f ms (libcurl set-up and certificate "
      "store made once)\n",
      first_tls, later_tls);
  return 0;
}
