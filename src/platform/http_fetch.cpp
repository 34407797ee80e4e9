/*
 * Performs an HTTP or HTTPS request with libcurl, following redirects itself and staying
 * responsive to Ctrl+C and stalled connections. http_fetch checks the method, headers and scheme,
 * then calls perform once per hop. perform drives one transfer, whose callbacks record body,
 * reason, content type and last activity in an Exchange, and turns that into an Outcome. From it
 * http_fetch either returns the response or adjusts method, body and headers for the next URL.
 * HTTP error statuses come back as ordinary responses; failed transfers throw HttpFetchError.
 */
#include "platform/http_fetch.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <memory>

#include "platform/curl_lib.h"
#include "platform/interrupt.h"
#include "platform/text.h"

namespace velkor {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 10;

// State that the curl callbacks share with perform, reached through their void pointer, so it has
// to stay in place while the transfer runs. The activity time starts at construction, so
// connecting counts towards the idle limit too.
struct Exchange {
  std::size_t max_body = 0;
  std::string body;
  bool truncated = false;
  std::string reason;
  std::string content_type;
  Clock::time_point last_activity = Clock::now();
  curl_off_t seen_up = 0, seen_down = 0;
};

std::size_t on_body(char* ptr, std::size_t size, std::size_t n, void* ud) {
  auto* ex = static_cast<Exchange*>(ud);
  std::size_t len = size * n;
  ex->last_activity = Clock::now();
  // With max_body 10 and 8 bytes held, a chunk of 5 finds room for 2: those are kept and the body
  // is marked truncated. A body of exactly max_body bytes is not marked.
  std::size_t room = ex->max_body > ex->body.size() ? ex->max_body - ex->body.size() : 0;
  if (len > room) {
    ex->body.append(ptr, room);
    ex->truncated = true;
    return 0;  // stops the transfer; the part kept is the answer
  }
  ex->body.append(ptr, len);
  return len;
}

std::size_t on_header(char* buf, std::size_t size, std::size_t n, void* ud) {
  auto* ex = static_cast<Exchange*>(ud);
  std::size_t len = size * n;
  ex->last_activity = Clock::now();
  std::string line(buf, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (starts_with(line, "HTTP/")) {
    // A new status line (after "100 Continue" for one): the headers before it are not this
    // response's.
    ex->content_type.clear();
    // In "HTTP/1.1 404 Not Found" the spaces at 8 and 12 frame the status, and the rest is the
    // reason. Without a second space the reason stays empty and perform uses the standard one.
    auto sp1 = line.find(' ');
    auto sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
    ex->reason = sp2 == std::string::npos ? "" : strip(line.substr(sp2 + 1));
    return len;
  }
  auto colon = line.find(':');
  if (colon != std::string::npos && to_lower_ascii(line.substr(0, colon)) == "content-type") {
    ex->content_type = strip(line.substr(colon + 1));
  }
  return len;
}

// curl calls this regularly even when nothing moves, so only a changed byte count renews the
// activity time. Counting sent bytes keeps a long upload from looking idle. A nonzero return would
// abort the transfer.
int on_progress(void* ud, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* ex = static_cast<Exchange*>(ud);
  if (dlnow != ex->seen_down || ulnow != ex->seen_up) {
    ex->seen_down = dlnow;
    ex->seen_up = ulnow;
    ex->last_activity = Clock::now();
  }
  return 0;
}

// Accepts the characters HTTP allows in a method or header name. Spaces, colons and line breaks
// are refused, so a name cannot spill into the rest of the request.
bool is_token(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char ch : s) {
    if (std::isalnum(ch)) continue;
    if (std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(ch)) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

std::string lower(const std::string& s) { return to_lower_ascii(s); }

// scheme://host:port of a URL, for telling whether a redirect leaves the host.
std::string origin_of(const std::string& url) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_lib().url(), curl_lib().url_cleanup);
  if (!u || curl_lib().url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return url;
  std::string out;
  for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    char* v = nullptr;
    if (curl_lib().url_get(u.get(), part, &v, CURLU_DEFAULT_PORT) == CURLUE_OK && v) {
      out += lower(v);
      curl_lib().free(v);
    }
    out += '|';
  }
  return out;
}

bool http_scheme(const std::string& url) {
  std::string l = lower(url.substr(0, 8));
  return starts_with(l, "http://") || starts_with(l, "https://");
}

struct Outcome {
  HttpFetchResponse resp;
  std::string redirect_url;
};

Outcome perform(const HttpFetchRequest& req, const std::string& url, const std::string& method,
                const std::string& body,
                const std::vector<std::pair<std::string, std::string>>& headers) {
  std::unique_ptr<CURL, void (*)(CURL*)> easy(curl_lib().easy_init(), curl_lib().easy_cleanup);
  if (!easy) throw HttpFetchError("could not start an HTTP request");
  CURL* h = easy.get();
  Exchange ex;
  ex.max_body = req.max_body;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_slist* list = nullptr;
  bool has_agent = false;
  for (const auto& [name, value] : headers) {
    if (lower(name) == "user-agent") has_agent = true;
    // "Name;" is curl's way to send a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl_lib().slist_append(list, line.c_str());
  }
  // "Expect:" with no value removes the header curl may add for larger uploads, so the body does
  // not wait for "100 Continue".
  list = curl_lib().slist_append(list, "Expect:");
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> list_guard(list, curl_lib().slist_free_all);

  // Zero or a negative number means 15 s, and values above 1e6 s are cut to that. The floor of 1
  // ms matters because 0.0004 s would truncate to 0, which curl reads as "use the default" or "no
  // limit".
  double secs = req.timeout_secs > 0 ? std::min(req.timeout_secs, 1e6) : 15.0;
  long timeout_ms = std::max(static_cast<long>(secs * 1000), 1L);
  curl_set_str(h, CURLOPT_URL, url.c_str());
  curl_set_str(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_set_long(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  // http_fetch follows redirects itself, so that it can change the method and drop headers between
  // hops.
  curl_set_long(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_set_long(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_set_long(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_set_long(h, CURLOPT_NOSIGNAL, 1L);
  curl_set_long(h, CURLOPT_CONNECTTIMEOUT_MS, std::max(timeout_ms, 1L));
  // The whole transfer may take 20 times the limit, 300 s for the default 15 s. A body that
  // trickles in keeps renewing the idle check but not this one.
  curl_set_long(h, CURLOPT_TIMEOUT_MS, std::max(timeout_ms, 1L) * 20);
  curl_set_ptr(h, CURLOPT_HTTPHEADER, list);
  curl_set_ptr(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_set_callback(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_set_ptr(h, CURLOPT_WRITEDATA, &ex);
  curl_set_callback(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_set_ptr(h, CURLOPT_HEADERDATA, &ex);
  curl_set_long(h, CURLOPT_NOPROGRESS, 0L);
  curl_set_callback(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_set_ptr(h, CURLOPT_XFERINFODATA, &ex);
  if (!has_agent && !req.user_agent.empty()) {
    curl_set_str(h, CURLOPT_USERAGENT, req.user_agent.c_str());
  }
  // NOBODY tells curl to expect no body; HEAD sent as a custom verb would leave it waiting for the
  // announced length. A body given with HEAD is not sent.
  if (method == "HEAD") {
    curl_set_long(h, CURLOPT_NOBODY, 1L);
  } else if (!body.empty()) {
    // The explicit size lets the body hold NUL bytes. curl keeps the pointer without copying, so
    // `body` has to outlive the transfer. POSTFIELDS also selects POST, which the custom verb then
    // replaces.
    curl_set_off(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_set_str(h, CURLOPT_POSTFIELDS, body.data());
    curl_set_str(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method != "GET") {
    curl_set_str(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  std::unique_ptr<CURLM, void (*)(CURLM*)> multi(curl_lib().multi_init(),
                                                 [](CURLM* m) { curl_lib().multi_cleanup(m); });
  if (!multi) throw HttpFetchError("could not start an HTTP request");
  curl_lib().multi_add_handle(multi.get(), h);
  // Declared last so that it is destroyed first, also when the loop below throws: the easy handle
  // has to leave the multi handle before either is cleaned up.
  struct Detach {
    CURLM* m;
    CURL* h;
    ~Detach() { curl_lib().multi_remove_handle(m, h); }
  } detach{multi.get(), h};

  auto read_limit = std::chrono::milliseconds(std::max(timeout_ms, 1L));
  int running = 1;
  while (true) {
    curl_lib().multi_perform(multi.get(), &running);
    if (!running) break;
    check_interrupt();
    if (Clock::now() - ex.last_activity > read_limit) {
      throw HttpFetchError("The read operation timed out");
    }
    // The wait lasts at most 100 ms, so the idle limit is checked even on a silent connection. The
    // interrupt descriptor, when there is one, can end it sooner.
    curl_waitfd extra{};
    extra.fd = interrupt_fd();
    extra.events = CURL_WAIT_POLLIN;
    curl_lib().multi_poll(multi.get(), extra.fd >= 0 ? &extra : nullptr, extra.fd >= 0 ? 1 : 0, 100,
                          nullptr);
  }
  CURLcode rc = CURLE_OK;
  int left = 0;
  while (CURLMsg* msg = curl_lib().multi_info_read(multi.get(), &left)) {
    if (msg->msg == CURLMSG_DONE) rc = msg->data.result;
  }
  // A write error is expected when on_body stopped the transfer at max_body, and the part kept is
  // then returned as a normal response. Other failures throw, with curl's detailed message if it
  // left one.
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && ex.truncated)) {
    throw HttpFetchError(errbuf[0] ? std::string(errbuf) : curl_lib().easy_strerror(rc));
  }
  Outcome out;
  curl_get_long(h, CURLINFO_RESPONSE_CODE, &out.resp.status);
  char* redirect = nullptr;
  if (curl_get_str(h, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect) {
    out.redirect_url = redirect;
  }
  out.resp.reason = ex.reason.empty() ? standard_reason(out.resp.status) : ex.reason;
  out.resp.content_type = ex.content_type;
  out.resp.body = std::move(ex.body);
  out.resp.body_truncated = ex.truncated;
  out.resp.final_url = url;
  return out;
}

bool is_redirect(long s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

}  // namespace

HttpFetchResponse http_fetch(const HttpFetchRequest& req) {
  if (!is_token(req.method)) throw HttpFetchError("Invalid HTTP method: '" + req.method + "'");
  for (const auto& [name, value] : req.headers) {
    if (!is_token(name)) throw HttpFetchError("Invalid header name: '" + name + "'");
    // CR or LF would end the header line and begin another, and a NUL would cut the value where it
    // is passed on as a C string. The length 3 is needed for the NUL to be part of the search set.
    if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
      throw HttpFetchError("Invalid header value for '" + name + "'");
    }
  }
  if (!http_scheme(req.url)) {
    throw HttpFetchError("unknown url type: '" + req.url + "' (only http and https are fetched)");
  }
  std::string url = req.url, method = req.method, body = req.body;
  auto headers = req.headers;
  for (int hops = 0;; ++hops) {
    Outcome o = perform(req, url, method, body, headers);
    long s = o.resp.status;
    if (!is_redirect(s) || o.redirect_url.empty()) return std::move(o.resp);
    // A 307 or 308 asks for the same method and body again, which is not done for a POST; that
    // response goes back to the caller, as does a redirect of PUT or DELETE.
    bool follow = method == "GET" || method == "HEAD" || (method == "POST" && s != 307 && s != 308);
    if (!follow) return std::move(o.resp);
    // `hops` counts redirects already followed: ten are, and an eleventh throws.
    if (hops >= kMaxRedirects) {
      throw HttpFetchError("HTTP Error " + std::to_string(s) + ": more than " +
                           std::to_string(kMaxRedirects) + " redirects");
    }
    if (!http_scheme(o.redirect_url)) {
      throw HttpFetchError("redirect to a URL that is not http or https: '" + o.redirect_url + "'");
    }
    auto drop = [&](std::initializer_list<const char*> names) {
      std::erase_if(headers, [&](const auto& hv) {
        std::string n = lower(hv.first);
        return std::any_of(names.begin(), names.end(), [&](const char* x) { return n == x; });
      });
    };
    if (method == "POST") {
      // The next request carries no body, so the headers describing it go as well.
      method = "GET";
      body.clear();
      drop({"content-type", "content-length"});
    }
    // Scheme and port count too, so going from http to https on one host also drops credentials.
    // The comparison is with the current hop, and dropped headers stay dropped even if a later
    // redirect leads back.
    if (origin_of(o.redirect_url) != origin_of(url)) {
      std::erase_if(headers, [](const auto& hv) { return is_credential_header(hv.first); });
    }
    url = o.redirect_url;
  }
}

// Matches parts of names regardless of case, so "Proxy-Authorization" and "X-Api-Key" count, but
// so does "Author". A wrong match costs a header only when a redirect changes origin.
bool is_credential_header(std::string_view name) {
  std::string n = to_lower_ascii(std::string(name));
  if (n == "cookie") return true;
  for (const char* part : {"auth", "key", "token", "secret"}) {
    if (n.find(part) != std::string::npos) return true;
  }
  return false;
}

// Stands in when the status line has no reason phrase; a status not listed gives an empty string.
std::string standard_reason(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request-URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a Teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "";
  }
}

}  // namespace velkor
