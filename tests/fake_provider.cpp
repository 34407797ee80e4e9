#include "fake_provider.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/json_text.h"

namespace velkor {
namespace {

constexpr std::size_t kMaxHead = 1 << 20;

std::string lower(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

std::string trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  std::size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

bool send_all(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    off += static_cast<std::size_t>(n);
  }
  return true;
}

const char* reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

std::string hex(std::size_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%zx", n);
  return buf;
}

// Reads one request from `fd` into `buffer`-backed state. False at end of input or on a fault.
bool read_request(int fd, std::string& buffer, RecordedRequest& req,
                  const std::atomic<bool>& stopping) {
  auto fill = [&]() -> bool {
    while (true) {
      if (stopping.load()) return false;
      pollfd pfd{fd, POLLIN, 0};
      int r = ::poll(&pfd, 1, 50);
      if (r < 0 && errno != EINTR) return false;
      if (r <= 0) continue;
      char buf[65536];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buffer.append(buf, static_cast<std::size_t>(n));
      return true;
    }
  };
  std::size_t head_end;
  while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (buffer.size() > kMaxHead || !fill()) return false;
  }
  std::string head = buffer.substr(0, head_end);
  buffer.erase(0, head_end + 4);
  std::size_t line_end = head.find("\r\n");
  std::string request_line = head.substr(0, line_end);
  auto sp1 = request_line.find(' ');
  auto sp2 = request_line.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) return false;
  req.method = request_line.substr(0, sp1);
  req.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  std::size_t content_length = 0;
  bool expect_continue = false;
  while (pos < head.size()) {
    std::size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(pos, e - pos);
    pos = e + 2;
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::string value = trim(line.substr(colon + 1));
    if (lower(name) == "content-length") content_length = std::strtoul(value.c_str(), nullptr, 10);
    if (lower(name) == "expect" && lower(value) == "100-continue") expect_continue = true;
    req.headers.emplace_back(name, value);
  }
  if (expect_continue && !send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n")) return false;
  while (buffer.size() < content_length) {
    if (!fill()) return false;
  }
  req.body = buffer.substr(0, content_length);
  buffer.erase(0, content_length);
  return true;
}

}  // namespace

// ---------------------------------------------------------------- builders

std::string FakeResponse::sse(const Json& payload) { return "data: " + payload.dump() + "\n\n"; }

FakeResponse FakeResponse::stream(const std::vector<Json>& payloads, bool done, double delay) {
  FakeResponse r;
  for (const Json& p : payloads) r.chunks.push_back({sse(p), delay});
  if (done) r.chunks.push_back({"data: [DONE]\n\n", delay});
  return r;
}

FakeResponse FakeResponse::text(const std::vector<std::string>& pieces,
                                const std::string& finish_reason, double delay) {
  std::vector<Json> payloads;
  for (const auto& piece : pieces) payloads.push_back(content_delta(piece));
  payloads.push_back(finish(finish_reason));
  return stream(payloads, true, delay);
}

FakeResponse FakeResponse::tool_call(const std::string& name, const Json& arguments,
                                     const std::string& id) {
  std::string args = arguments.dump();
  std::size_t half = args.size() / 2;
  return stream({tool_call_delta(0, id, name, ""), tool_call_delta(0, "", "", args.substr(0, half)),
                 tool_call_delta(0, "", "", args.substr(half)), finish("tool_calls")});
}

FakeResponse FakeResponse::raw(const std::vector<std::string>& pieces, double delay) {
  FakeResponse r;
  for (const auto& piece : pieces) r.chunks.push_back({piece, delay});
  return r;
}

FakeResponse FakeResponse::error(int status, const std::string& body,
                                 const std::string& content_type) {
  FakeResponse r;
  r.status = status;
  r.content_type = content_type;
  r.chunked = false;
  r.chunks.push_back({body, 0});
  return r;
}

Json FakeResponse::content_delta(const std::string& text) {
  return Json{
      {"id", "gen-1"},
      {"object", "chat.completion.chunk"},
      {"choices", Json::array({Json{{"index", 0},
                                    {"delta", Json{{"role", "assistant"}, {"content", text}}},
                                    {"finish_reason", nullptr}}})}};
}

Json FakeResponse::tool_call_delta(long index, const std::string& id, const std::string& name,
                                   const std::string& arguments) {
  Json call{{"index", index}};
  if (!id.empty()) {
    call["id"] = id;
    call["type"] = "function";
  }
  Json function = Json::object();
  if (!name.empty()) function["name"] = name;
  if (!arguments.empty()) function["arguments"] = arguments;
  call["function"] = function;
  return Json{{"choices", Json::array({Json{{"index", 0},
                                            {"delta", Json{{"tool_calls", Json::array({call})}}},
                                            {"finish_reason", nullptr}}})}};
}

Json FakeResponse::finish(const std::string& reason) {
  return Json{
      {"choices",
       Json::array({Json{{"index", 0}, {"delta", Json::object()}, {"finish_reason", reason}}})}};
}

// ---------------------------------------------------------------- recorded requests

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  std::string want = lower(name);
  for (const auto& [n, v] : headers) {
    if (lower(n) == want) return v;
  }
  return std::nullopt;
}

std::vector<std::string> RecordedRequest::header_names(
    const std::vector<std::string>& among) const {
  std::vector<std::string> names;
  for (const auto& h : headers) {
    if (among.empty() || std::find(among.begin(), among.end(), h.first) != among.end()) {
      names.push_back(h.first);
    }
  }
  return names;
}

Json RecordedRequest::json() const { return parse_json(body); }

// ---------------------------------------------------------------- server

FakeProvider::~FakeProvider() { stop(); }

void FakeProvider::start() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("fake provider: socket failed");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    throw std::runtime_error("fake provider: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  // A proxy configured on the developer's machine must not stand between the client and us;
  // child processes started by the tests inherit this too.
  std::string bypass = getenv("no_proxy") ? getenv("no_proxy") : "";
  if (bypass.find("127.0.0.1") == std::string::npos) {
    bypass += bypass.empty() ? "127.0.0.1" : ",127.0.0.1";
    setenv("no_proxy", bypass.c_str(), 1);
  }
  acceptor_ = std::thread([this] { accept_loop(); });
}

void FakeProvider::stop() {
  if (stopping_.exchange(true)) return;
  cv_.notify_all();
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
}

std::string FakeProvider::url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/v1/chat/completions";
}

std::string FakeProvider::refused_url() {
  // Bind a port, then release it without listening: connecting to it is refused.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/v1/chat/completions";
}

void FakeProvider::push(FakeResponse response) {
  std::lock_guard<std::mutex> lock(mu_);
  script_.push_back(std::move(response));
}

void FakeProvider::set_fallback(FakeResponse response) {
  std::lock_guard<std::mutex> lock(mu_);
  fallback_ = std::move(response);
}

std::vector<RecordedRequest> FakeProvider::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

std::size_t FakeProvider::request_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_.size();
}

bool FakeProvider::wait_for_requests(std::size_t n, double timeout_seconds) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::duration<double>(timeout_seconds),
                      [&] { return requests_.size() >= n; });
}

FakeResponse FakeProvider::next_response() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!script_.empty()) {
    FakeResponse r = std::move(script_.front());
    script_.pop_front();
    return r;
  }
  if (fallback_) return *fallback_;
  return FakeResponse::error(500, R"({"error": "fake provider: no scripted response"})");
}

bool FakeProvider::pause(double seconds) {
  if (seconds <= 0) return !stopping_.load();
  std::unique_lock<std::mutex> lock(mu_);
  return !cv_.wait_for(lock, std::chrono::duration<double>(seconds),
                       [&] { return stopping_.load(); });
}

void FakeProvider::accept_loop() {
  while (!stopping_.load()) {
    pollfd pfd{listen_fd_, POLLIN, 0};
    if (::poll(&pfd, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ++connections_;
    std::lock_guard<std::mutex> lock(mu_);
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void FakeProvider::serve(int fd) {
  std::string buffer;
  bool keep = true;
  while (keep && !stopping_.load()) {
    RecordedRequest req;
    if (!read_request(fd, buffer, req, stopping_)) break;
    bool client_closes = lower(req.header("Connection").value_or("")) == "close";
    if (!keep_bodies_) req.body.clear();
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(req);
    }
    cv_.notify_all();
    FakeResponse r = next_response();

    bool ok = true;
    if (r.send_head) {
      std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + reason_phrase(r.status) +
                         "\r\nContent-Type: " + r.content_type + "\r\n";
      for (const auto& [n, v] : r.headers) head += n + ": " + v + "\r\n";
      if (r.chunked) {
        head += "Transfer-Encoding: chunked\r\n";
      } else {
        std::size_t total = 0;
        for (const auto& ch : r.chunks) total += ch.data.size();
        head += "Content-Length: " + std::to_string(total) + "\r\n";
      }
      if (client_closes) head += "Connection: close\r\n";
      head += "\r\n";
      // Chunks without a delay go out together, so long streams cost few system calls.
      std::string pending = head;
      for (const auto& ch : r.chunks) {
        if (ch.delay > 0) {
          if (!send_all(fd, pending)) ok = false;
          pending.clear();
          if (!ok || !pause(ch.delay)) {
            ok = false;
            break;
          }
        }
        if (r.chunked) {
          if (ch.data.empty()) continue;  // an empty chunk would end the body
          pending += hex(ch.data.size()) + "\r\n" + ch.data + "\r\n";
        } else {
          pending += ch.data;
        }
        if (pending.size() >= (1 << 16)) {
          if (!send_all(fd, pending)) {
            ok = false;
            break;
          }
          pending.clear();
        }
      }
      if (ok && r.ending == FakeResponse::Ending::complete && r.chunked) pending += "0\r\n\r\n";
      if (ok && !send_all(fd, pending)) ok = false;
    }
    if (!ok) break;
    switch (r.ending) {
      case FakeResponse::Ending::complete:
        keep = r.send_head && !client_closes;
        break;
      case FakeResponse::Ending::stall:
        // Hold the connection until the client lets go of it or the server stops.
        while (!stopping_.load()) {
          pollfd pfd{fd, POLLIN, 0};
          if (::poll(&pfd, 1, 50) > 0) {
            char buf[4096];
            if (::recv(fd, buf, sizeof buf, 0) <= 0) break;
          }
        }
        keep = false;
        break;
      case FakeResponse::Ending::cut:
        keep = false;
        break;
      case FakeResponse::Ending::reset: {
        linger lg{1, 0};  // closing with a zero linger time sends RST
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        keep = false;
        break;
      }
    }
  }
  std::lock_guard<std::mutex> lock(mu_);
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  ::close(fd);
}

}  // namespace velkor
