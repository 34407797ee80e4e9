// A streamed HTTP request over libcurl (a POST unless another method is asked for), read line by
// line.
//
// Opening an HttpStream sends the prepared body with the given headers and waits (interruptibly,
// unless the request says otherwise) for the response status; the response's headers can then be
// read. On a success status a reader thread owned by the stream pushes the body
// into an unbounded queue as blocks of whole raw lines (the line feed kept; a last line without
// one comes as it is), followed by an end marker or the reading failure. The calling thread takes
// lines one at a time with a time-out, as views into the block they came in (no line is copied),
// and closes the stream when done; closing makes a blocked read in the reader return, after which
// the reader lets go of the connection and ends by itself (it is never joined, and the queue stays
// valid until both sides have let go).
//
// Failures are told apart by when they happen:
//   HttpSendError   the request could not be sent: the host name does not resolve, the connection
//                   is refused or reset while connecting, the TLS handshake fails, connecting or
//                   sending runs into the time-out. Safe to try again.
//   HttpReadError   the request was sent but the exchange failed afterwards: while waiting for the
//                   status, or while reading the body (connection reset, read time-out, truncated
//                   body). Two kinds are told apart further:
//     HttpNoReplyError    the connection was reset or closed before a single byte of the reply
//                         arrived (the server may never have seen the request);
//     HttpHeaderTimeout   no status and headers arrived within `header_timeout`.
//   HttpStatusError the server answered with a status outside 200..299; the whole body is read
//                   first and carried raw, with the response headers.
// Messages are libcurl's descriptions of the cause. Certificates are always verified; the usual
// proxy environment variables (https_proxy, no_proxy, ...) are honoured.
//
// libcurl's global set-up and the TLS certificate store are made on the first request and kept for
// later ones, together with open connections.
#pragma once

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkor {

struct HttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::string body;
  // Seconds allowed for connecting, and for the connection to move no data at all while sending
  // or reading.
  double timeout = 180;
  // Seconds allowed from the start until the status and headers have arrived, however busy the
  // connection is meanwhile; 0: only `timeout` applies.
  double header_timeout = 0;
  // "POST" (with the body), "GET" or "DELETE" (without one).
  std::string method = "POST";
  // Follows up to 10 redirects; a POST stays a POST after 301, 302, 307 and 308.
  bool follow_redirects = false;
  // False: Ctrl+C does not end the waits (for a thread other than the main one).
  bool interruptible = true;
  // When set, another thread may give the request up by setting the flag: the wait for the
  // status then ends within a tenth of a second with HttpSendError (a program ending does not
  // wait for a server that accepted the connection but never answers).
  std::shared_ptr<const std::atomic<bool>> abandoned;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;  // name, value; in order

struct HttpSendError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct HttpReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct HttpNoReplyError : HttpReadError {
  using HttpReadError::HttpReadError;
};

struct HttpHeaderTimeout : HttpReadError {
  using HttpReadError::HttpReadError;
};

struct HttpStatusError : std::runtime_error {
  HttpStatusError(int status, std::string body, HttpHeaders headers = {})
      : std::runtime_error("HTTP " + std::to_string(status)),
        status(status),
        body(std::move(body)),
        headers(std::move(headers)) {}
  int status;
  std::string body;     // raw bytes as received
  HttpHeaders headers;  // of the final response, names as the server wrote them, values trimmed
};

class HttpStream {
 public:
  // Sends a POST of `request` and waits for the response status. Raises HttpSendError,
  // HttpReadError (or one of its kinds), HttpStatusError, or Interrupted on Ctrl+C (the transfer
  // is then closed).
  explicit HttpStream(const HttpRequest& request);
  // The same with a request shared with the caller (who may send it again): the body is not
  // copied.
  explicit HttpStream(std::shared_ptr<const HttpRequest> request);
  ~HttpStream();  // closes
  HttpStream(const HttpStream&) = delete;
  HttpStream& operator=(const HttpStream&) = delete;

  int status() const { return status_; }
  // The value of the response header `name` (any case), empty when it was not sent.
  std::string header(std::string_view name) const;

  enum class Take { line, end, timeout };
  // Waits at most `timeout_seconds` for the next item. `line` receives the raw line on
  // Take::line, valid until the next take. Lines that arrived together are handed out without
  // waiting. After the end marker every further take answers Take::end. Raises HttpReadError for a
  // reading failure and Interrupted on Ctrl+C (the stream stays open; the owner closes it).
  Take take(std::string_view& line, double timeout_seconds);

  // Ends the transfer without waiting for the reader. Idempotent.
  void close();

  struct Shared;  // state shared with the reader thread

 private:
  std::shared_ptr<Shared> shared_;
  int status_ = 0;
  std::string block_;  // the lines being handed out (calling thread only)
  std::size_t block_pos_ = 0;
  HttpHeaders headers_;
};

// The longest reply line kept, its line feed included: a longer one is dropped as it arrives, never
// held whole (one line of a gigabyte would take gigabytes), and dropped_line_marker() stands in its
// place.
inline constexpr std::size_t kMaxStreamLineBytes = std::size_t{16} << 20;

// ": velkor dropped a line over the line limit of <kMaxStreamLineBytes> bytes" and a line feed: an
// event-stream comment, which parsers pass over.
std::string dropped_line_marker();

// Waits at most `timeout_seconds` until every reader thread has let go of its connection;
// true when none is left. Run briefly at process exit; tests call it to end in a quiet state.
bool http_readers_finished(double timeout_seconds);

}  // namespace velkor
