// A scripted chat-completion server for tests: an HTTP/1.1 server on 127.0.0.1 (port chosen by
// the OS) that answers each request with the next response of its script and records every
// request (request line, headers in arrival order, body).
//
// Responses can stream event-stream chunks with delays, answer any status with a body, stall
// (send nothing more until the client goes away), drop the connection without finishing the body,
// or reset it. Point the client at it with `url()`, for instance through VELKOR_API_URL.
// `start()` adds 127.0.0.1 to the no_proxy variable, so a proxy set up on the machine is bypassed
// (child processes inherit it).
//
// Thread-safety: every public member may be called from any thread while the server runs. Each
// connection is served by its own thread; `stop()` (and the destructor) ends stalls and delays at
// once and joins every thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/json_fwd.h"

namespace velkor {

struct FakeChunk {
  std::string data;
  double delay = 0;  // seconds to wait before writing this chunk
};

struct FakeResponse {
  // How the exchange ends after the last chunk.
  enum class Ending {
    complete,  // the body ends properly; the connection stays open for the next request
    stall,     // nothing more is sent; the connection is held until the client closes it
    cut,       // the connection is closed without ending the body
    reset,     // the connection is reset (TCP RST)
  };

  int status = 200;
  std::string content_type = "text/event-stream";
  std::vector<std::pair<std::string, std::string>> headers;  // further response headers
  std::vector<FakeChunk> chunks;
  bool chunked = true;    // chunked transfer encoding; otherwise one Content-Length body
  bool send_head = true;  // false: not even the status line is sent, the ending applies at once
  Ending ending = Ending::complete;

  // --- builders ---
  // "data: <payload>\n\n"
  static std::string sse(const Json& payload);
  // One event-stream chunk per payload, then "data: [DONE]" when `done`.
  static FakeResponse stream(const std::vector<Json>& payloads, bool done = true, double delay = 0);
  // A reply made of text pieces, each one chunk, ending with `finish_reason`.
  static FakeResponse text(const std::vector<std::string>& pieces,
                           const std::string& finish_reason = "stop", double delay = 0);
  // One tool call, split over several chunks the way providers send them.
  static FakeResponse tool_call(const std::string& name, const Json& arguments,
                                const std::string& id = "call_0");
  // Raw body pieces, sent as they stand.
  static FakeResponse raw(const std::vector<std::string>& pieces, double delay = 0);
  static FakeResponse error(int status, const std::string& body,
                            const std::string& content_type = "application/json");

  // Payload builders in the chat-completion chunk shape.
  static Json content_delta(const std::string& text);
  // Members left empty are left out of the fragment.
  static Json tool_call_delta(long index, const std::string& id, const std::string& name,
                              const std::string& arguments);
  static Json finish(const std::string& reason);
};

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;

  // Value of the first header of that name (case-insensitive), if any.
  std::optional<std::string> header(const std::string& name) const;
  // Header names in arrival order; only those named in `among` (exact case) when it is given.
  std::vector<std::string> header_names(const std::vector<std::string>& among = {}) const;
  Json json() const;  // the body parsed; raises JsonParseError
};

class FakeProvider {
 public:
  FakeProvider() = default;
  ~FakeProvider();
  FakeProvider(const FakeProvider&) = delete;
  FakeProvider& operator=(const FakeProvider&) = delete;

  // Binds 127.0.0.1 on a free port and starts serving. Raises std::runtime_error on failure.
  void start();
  void stop();

  int port() const { return port_; }
  // The endpoint URL: "http://127.0.0.1:<port>/v1/chat/completions".
  std::string url() const;
  // A URL on which nothing listens (connections are refused).
  static std::string refused_url();

  // Appends responses to the script; each request takes the next one.
  void push(FakeResponse response);
  // The answer once the script is used up (by default status 500 with an explanatory body).
  void set_fallback(FakeResponse response);

  // With false, requests are recorded without their bodies (long runs that only count them).
  void keep_request_bodies(bool keep) { keep_bodies_ = keep; }

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // Waits until at least `n` requests have arrived; false on time-out.
  bool wait_for_requests(std::size_t n, double timeout_seconds) const;
  // Number of connections the server accepted so far.
  std::size_t connection_count() const { return connections_.load(); }

 private:
  void accept_loop();
  void serve(int fd);
  bool pause(double seconds);  // false when the server is stopping
  FakeResponse next_response();

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> keep_bodies_{true};
  std::atomic<std::size_t> connections_{0};
  std::thread acceptor_;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::deque<FakeResponse> script_;
  std::optional<FakeResponse> fallback_;
  std::vector<RecordedRequest> requests_;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
};

}  // namespace velkor
