// One HTTP exchange for the tools: any method, custom headers, an optional body, verified
// certificates, and redirects followed by the rules of a plain HTTP client.
//
// Redirects: GET and HEAD follow 301, 302, 303, 307 and 308; POST follows 301, 302 and 303 and is
// sent on as a GET without its body; any other redirect is returned as the response it is. At
// most 10 redirects are followed. Credentials (is_credential_header) are not sent on to another
// host. Only http and https URLs are fetched.
//
// `timeout_secs` limits the connection and each wait for data; the whole exchange is limited to
// twenty times that. The body is kept up to `max_body` bytes (the rest is not read). Ctrl+C ends
// the exchange at once and raises Interrupted. HTTP/1.1, no compressed encoding asked for.
// Main thread only.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkor {

struct HttpFetchError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct HttpFetchRequest {
  std::string method = "GET";  // sent as given; must be an HTTP token
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent only when not empty
  double timeout_secs = 15;
  std::size_t max_body = std::size_t{32} << 20;
  std::string user_agent;  // used when the headers give none; empty: the client's default
};

struct HttpFetchResponse {
  long status = 0;
  std::string reason;        // the status line's reason phrase, or the standard one
  std::string content_type;  // empty when absent
  std::string body;          // raw bytes
  bool body_truncated = false;
  std::string final_url;
};

// Raises HttpFetchError for a malformed URL, a failed name lookup, a refused connection, a
// time-out and the like, with the client's message; error statuses come back as responses.
HttpFetchResponse http_fetch(const HttpFetchRequest& req);

// The standard reason phrase of a status code ("Not Found"), or "" when unknown.
std::string standard_reason(long status);

// A header that carries credentials and is dropped on a redirect to another host: Cookie, and any
// whose name holds "auth", "key", "token" or "secret" (any case), such as Authorization,
// Proxy-Authorization and X-Api-Key.
bool is_credential_header(std::string_view name);

}  // namespace velkor
