#include "platform/http_stream.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/crypto_lib.h"
#include "platform/curl_lib.h"
#include "platform/interrupt.h"
#include "platform/line_splitter.h"
#include "platform/version.h"

namespace velkor {

namespace {

// What the reader tells the calling thread, in order: one `status` (or a failure), then lines,
// then `end` or `read_error`.
struct Item {
  enum class Kind {
    status,
    line,
    end,
    send_error,
    read_error,
    no_reply,
    header_timeout,
    status_error
  };
  Kind kind;
  int status = 0;
  std::string text;
  HttpHeaders headers;  // status_error only
};

// libcurl's read buffer (its default is 16 KiB; 512 KiB is its largest).
constexpr long kReadBufferBytes = 512 * 1024;

// An error body is only ever quoted in part; keep a generous prefix and drop the rest.
constexpr std::size_t kMaxErrorBody = 1 << 20;
// Only a few headers of an error response are ever read; a flood of them is not kept.
constexpr std::size_t kMaxHeaders = 200;

// The multi handle holds the connection cache and the parsed certificate store, so keeping one
// alive across requests saves the TLS set-up and often the connection itself. One transfer uses it
// at a time; a transfer that finds it busy (a closed reader still winding down) uses a private one.
struct CurlPool {
  std::timed_mutex busy;
  CURLM* multi = nullptr;
};

CurlPool& pool() {
  // Never destroyed: a detached reader may still use it while the process ends.
  static CurlPool* p = [] {
    auto* q = new CurlPool;
    q->multi = curl_lib().multi_init();
    return q;
  }();
  return *p;
}

// Readers still running. Only waited for at process exit (briefly) and by tests, so that no
// reader is half-way through releasing its TLS state when the process ends.
struct LiveReaders {
  std::mutex m;
  std::condition_variable cv;
  int count = 0;
};

LiveReaders& live_readers() {
  static LiveReaders* r = new LiveReaders;  // never destroyed: readers may outlive main()
  return *r;
}

void reader_started() {
  static std::once_flag once;
  std::call_once(once, [] { std::atexit([] { http_readers_finished(0.25); }); });
  std::lock_guard<std::mutex> lock(live_readers().m);
  ++live_readers().count;
}

void reader_finished() {
  LiveReaders& r = live_readers();
  {
    std::lock_guard<std::mutex> lock(r.m);
    --r.count;
  }
  r.cv.notify_all();
}

}  // namespace

std::string dropped_line_marker() {
  return ": velkor dropped a line over the line limit of " + std::to_string(kMaxStreamLineBytes) +
         " bytes\n";
}

bool http_readers_finished(double timeout_seconds) {
  LiveReaders& r = live_readers();
  std::unique_lock<std::mutex> lock(r.m);
  return r.cv.wait_for(lock, std::chrono::duration<double>(std::clamp(timeout_seconds, 0.0, 1e6)),
                       [&] { return r.count == 0; });
}

struct HttpStream::Shared {
  // The body and headers stay alive for libcurl while the reader runs, which may outlive the
  // stream; shared with the caller, so that a large body is held once.
  std::shared_ptr<const HttpRequest> request;
  // The request's, kept for the calling thread: `request` goes when the reader is done with it.
  bool interruptible = true;
  std::mutex m;
  std::condition_variable cv;
  std::deque<Item> items;
  std::atomic<bool> closed{false};
  CURLM* multi = nullptr;  // under m: the handle the reader polls, so close() can wake it
  bool ended = false;      // calling thread only

  void push(std::vector<Item>&& batch) {
    {
      std::lock_guard<std::mutex> lock(m);
      for (auto& it : batch) items.push_back(std::move(it));
    }
    cv.notify_one();
  }
  void push(Item it) {
    std::vector<Item> one;
    one.push_back(std::move(it));
    push(std::move(one));
  }
};

namespace {

struct Transfer {
  HttpStream::Shared* s = nullptr;
  CURL* easy = nullptr;
  bool headers_done = false;
  bool header_timed_out = false;
  bool success = false;
  int status = 0;
  HttpHeaders headers;       // of the response being received
  std::size_t received = 0;  // header and body bytes so far, to notice a silent connection
  // The cap counts the bytes before the LF; a longer line is replaced by the marker.
  LineSplitter splitter{kMaxStreamLineBytes - 1, dropped_line_marker()};
  std::string lines;  // whole lines not yet handed over
  std::string error_body;
  char errbuf[CURL_ERROR_SIZE] = {0};
};

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// One header line of the response: a status line starts a new response (after an interim 1xx
// or a proxy's answer), a line that starts with a blank continues the previous header.
void note_header_line(Transfer& t, std::string_view line) {
  if (line.starts_with("HTTP/")) {
    t.headers.clear();
    return;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !t.headers.empty()) {
    std::string_view more = trim_blanks(line);
    if (!more.empty()) (t.headers.back().second += ' ') += more;
    return;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || t.headers.size() >= kMaxHeaders) return;
  t.headers.emplace_back(std::string(trim_blanks(line.substr(0, colon))),
                         std::string(trim_blanks(line.substr(colon + 1))));
}

size_t on_header(char* data, size_t size, size_t nmemb, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * nmemb;
  if (t->s->closed.load(std::memory_order_relaxed)) return 0;
  t->received += n;
  bool blank = n == 0 || (n <= 2 && (data[0] == '\r' || data[0] == '\n'));
  if (!blank && !t->headers_done) note_header_line(*t, std::string_view(data, n));
  if (blank && !t->headers_done) {
    long code = 0;
    curl_get_long(t->easy, CURLINFO_RESPONSE_CODE, &code);
    // Interim 1xx responses end with a blank line too, and so does a redirect being followed.
    const bool followed =
        code >= 300 && code < 400 && t->s->request->follow_redirects && code != 304 && code != 305;
    if (code >= 200 && !followed) {
      t->headers_done = true;
      t->status = static_cast<int>(code);
      t->success = code < 300;
      if (t->success) t->s->push(Item{Item::Kind::status, t->status, {}, t->headers});
    }
  }
  return n;
}

// A line as it goes into the queue: one over the cap, of which the splitter kept only the
// beginning, is dropped whole and the marker stands in for it.
Item line_item(SplitLine&& line) {
  return Item{Item::Kind::line, 0, line.cut ? dropped_line_marker() : std::move(line.text), {}};
}

size_t on_body(char* data, size_t size, size_t nmemb, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * nmemb;
  if (t->s->closed.load(std::memory_order_relaxed)) return 0;  // aborts the transfer
  t->received += n;
  if (!t->success) {
    if (t->error_body.size() < kMaxErrorBody) {
      t->error_body.append(data, std::min(n, kMaxErrorBody - t->error_body.size()));
    }
    return n;
  }
  // The lines go out together once libcurl has handled what the socket held (see
  // read_response): a server sends one chunk per event, and a hand-over per event would cost the
  // calling thread a wake-up each. Only an unfinished line waits for more bytes.
  t->splitter.feed(std::string_view(data, n), t->lines);
  return n;
}

}  // namespace

namespace {

// Failures that can only happen before the request has left.
bool fails_before_sending(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SEND_ERROR:
    case CURLE_PROXY:
      return true;
    default:
      return false;
  }
}

bool request_was_sent(const Transfer& t, CURLcode code) {
  if (fails_before_sending(code)) return false;
  curl_off_t uploaded = 0, pretransfer = 0;
  curl_get_off(t.easy, CURLINFO_SIZE_UPLOAD_T, &uploaded);
  curl_get_off(t.easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  const std::string& body = t.s->request->body;
  if (body.empty()) return pretransfer > 0;
  return uploaded >= static_cast<curl_off_t>(body.size());
}

curl_slist* build_headers(const HttpRequest& req) {
  curl_slist* list = nullptr;
  for (const auto& [name, value] : req.headers) {
    // "Name:" would tell libcurl to drop the header; "Name;" sends it with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl_lib().slist_append(list, line.c_str());
  }
  // A large body would otherwise wait for "100 Continue", which some servers never send.
  list = curl_lib().slist_append(list, "Expect:");
  return list;
}

// libcurl keeps a parsed certificate store for later connections only when it is built from a
// bundle file alone; with a certificate directory configured as well (as distributions often do)
// every connection parses the whole bundle again (tens of milliseconds). Both hold the same
// certificates, so the directory is left out whenever the bundle file can be read.
bool bundle_alone_suffices(CURL* e) {
  static const bool ok = [e] {
    char* bundle = nullptr;
    if (curl_get_str(e, CURLINFO_CAINFO, &bundle) != CURLE_OK || !bundle) return false;
    return ::access(bundle, R_OK) == 0;
  }();
  return ok;
}

void configure(Transfer& t, curl_slist* headers) {
  const HttpRequest& req = *t.s->request;
  CURL* e = t.easy;
  static const std::string user_agent = "velkor/" + VERSION;
  long timeout_ms = static_cast<long>(std::clamp(req.timeout, 0.001, 1e6) * 1000);
  curl_set_str(e, CURLOPT_URL, req.url.c_str());
  curl_set_str(e, CURLOPT_PROTOCOLS_STR, "http,https");
  if (req.method == "GET") {
    curl_set_long(e, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "DELETE") {
    curl_set_str(e, CURLOPT_CUSTOMREQUEST, "DELETE");
  } else {
    curl_set_long(e, CURLOPT_POST, 1L);
    curl_set_str(e, CURLOPT_POSTFIELDS, req.body.data());
    curl_set_off(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  }
  if (req.follow_redirects) {
    curl_set_long(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_set_long(e, CURLOPT_MAXREDIRS, 10L);
    curl_set_long(e, CURLOPT_POSTREDIR,
                  static_cast<long>(CURL_REDIR_POST_301 | CURL_REDIR_POST_302));
  }
  curl_set_ptr(e, CURLOPT_HTTPHEADER, headers);
  curl_set_str(e, CURLOPT_USERAGENT, user_agent.c_str());
  curl_set_long(e, CURLOPT_NOSIGNAL, 1L);
  curl_set_long(e, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  curl_set_long(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_set_long(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_set_long(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (bundle_alone_suffices(e)) curl_set_str(e, CURLOPT_CAPATH, nullptr);
  curl_set_long(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Whatever the socket holds is taken in one read and handed over as one block: a fast stream
  // costs few wake-ups of the calling thread. Bytes are still handed over as soon as they arrive.
  curl_set_long(e, CURLOPT_BUFFERSIZE, kReadBufferBytes);
  curl_set_ptr(e, CURLOPT_ERRORBUFFER, t.errbuf);
  curl_set_callback(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_set_ptr(e, CURLOPT_HEADERDATA, &t);
  curl_set_callback(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_set_ptr(e, CURLOPT_WRITEDATA, &t);
}

// Runs one transfer to its end, or until the stream is closed. Everything it learns goes into
// the queue; after a close it pushes nothing more.
void read_response(const std::shared_ptr<HttpStream::Shared>& s) {
  CurlPool& shared_pool = pool();
  std::unique_lock<std::timed_mutex> pool_lock(shared_pool.busy, std::defer_lock);
  bool own_multi = !pool_lock.try_lock_for(std::chrono::milliseconds(250));
  CURLM* multi = own_multi ? curl_lib().multi_init() : shared_pool.multi;

  Transfer t;
  t.s = s.get();
  t.easy = curl_lib().easy_init();
  curl_slist* headers = build_headers(*s->request);
  bool started = multi && t.easy;
  if (started) {
    configure(t, headers);
    std::lock_guard<std::mutex> lock(s->m);
    started = !s->closed.load();
    if (started) s->multi = multi;
  }
  CURLcode result = CURLE_FAILED_INIT;
  bool finished = false;
  if (started && curl_lib().multi_add_handle(multi, t.easy) == CURLM_OK) {
    // Any byte sent or received restarts the time-out, so it bounds every single wait of the
    // connection rather than the whole exchange.
    using clock = std::chrono::steady_clock;
    auto idle_limit = std::chrono::duration_cast<clock::duration>(
        std::chrono::duration<double>(std::clamp(s->request->timeout, 0.001, 1e6)));
    auto last_activity = clock::now();
    // The status and headers must come within header_timeout of the start, busy or not.
    const bool header_limit = s->request->header_timeout > 0;
    const auto header_deadline =
        last_activity + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(
                            std::clamp(s->request->header_timeout, 0.001, 1e6)));
    curl_off_t last_sent = 0;
    std::size_t last_received = 0;
    while (!s->closed.load()) {
      int running = 0;
      if (curl_lib().multi_perform(multi, &running) != CURLM_OK) break;
      if (!t.lines.empty()) s->push(Item{Item::Kind::line, 0, std::exchange(t.lines, {}), {}});
      int queued = 0;
      while (CURLMsg* msg = curl_lib().multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == t.easy) {
          result = msg->data.result;
          finished = true;
        }
      }
      if (finished || !running) break;
      curl_off_t sent = 0;
      curl_get_off(t.easy, CURLINFO_SIZE_UPLOAD_T, &sent);
      auto now = clock::now();
      if (sent != last_sent || t.received != last_received) {
        last_sent = sent;
        last_received = t.received;
        last_activity = now;
      }
      if (header_limit && !t.headers_done && now >= header_deadline) {
        result = CURLE_OPERATION_TIMEDOUT;
        t.header_timed_out = true;
        std::snprintf(t.errbuf, sizeof t.errbuf, "No response within %g seconds",
                      s->request->header_timeout);
        break;
      }
      auto left = last_activity + idle_limit - now;
      if (header_limit && !t.headers_done) left = std::min(left, header_deadline - now);
      if (left <= clock::duration::zero()) {
        result = CURLE_OPERATION_TIMEDOUT;
        std::snprintf(t.errbuf, sizeof t.errbuf,
                      "Operation timed out after %g seconds without data", s->request->timeout);
        break;
      }
      auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
      curl_lib().multi_poll(multi, nullptr, 0, static_cast<int>(std::min<long long>(wait_ms, 1000)),
                            nullptr);
    }
    curl_lib().multi_remove_handle(multi, t.easy);
  }
  {
    std::lock_guard<std::mutex> lock(s->m);
    s->multi = nullptr;
  }
  // Done with the request: it is let go of (its body can be megabytes) before the end is pushed,
  // so that the caller, once it has the end, holds the last reference and frees the body then,
  // not whenever this thread gets to it.
  const bool was_sent = t.easy && request_was_sent(t, result);
  if (t.easy) curl_lib().easy_cleanup(t.easy);
  curl_lib().slist_free_all(headers);
  s->request.reset();

  if (!s->closed.load()) {
    // The lines before an end or a failure come first.
    if (!t.lines.empty()) s->push(Item{Item::Kind::line, 0, std::move(t.lines), {}});
    std::string why = t.errbuf[0] ? t.errbuf : curl_lib().easy_strerror(result);
    if (result == CURLE_OK && t.success) {
      std::vector<Item> tail;
      std::vector<SplitLine> rest;
      t.splitter.finish(rest);
      for (auto& line : rest) tail.push_back(line_item(std::move(line)));
      tail.push_back(Item{Item::Kind::end, 0, {}, {}});
      s->push(std::move(tail));
    } else if (t.headers_done && !t.success) {
      s->push(
          Item{Item::Kind::status_error, t.status, std::move(t.error_body), std::move(t.headers)});
    } else if (t.headers_done) {
      s->push(Item{Item::Kind::read_error, 0, why, {}});
    } else if (t.header_timed_out) {
      s->push(Item{Item::Kind::header_timeout, 0, why, {}});
    } else if (result == CURLE_OK) {
      s->push(Item{t.received == 0 ? Item::Kind::no_reply : Item::Kind::read_error,
                   0,
                   "the server sent no response",
                   {}});
    } else if (!was_sent) {
      s->push(Item{Item::Kind::send_error, 0, why, {}});
    } else {
      // A reset or close before the first byte of the reply: the server may never have seen the
      // request, so it is as safe to send again as one that could not be sent.
      bool nothing = t.received == 0 && result != CURLE_OPERATION_TIMEDOUT;
      s->push(Item{nothing ? Item::Kind::no_reply : Item::Kind::read_error, 0, why, {}});
    }
  }
  if (own_multi && multi) curl_lib().multi_cleanup(multi);
}

}  // namespace

HttpStream::HttpStream(const HttpRequest& request)
    : HttpStream(std::make_shared<const HttpRequest>(request)) {}

HttpStream::HttpStream(std::shared_ptr<const HttpRequest> request)
    : shared_(std::make_shared<Shared>()) {
  shared_->interruptible = request->interruptible;
  // Kept here: the reader lets go of the request as soon as it is done with it.
  const std::shared_ptr<const std::atomic<bool>> abandoned_flag = request->abandoned;
  shared_->request = std::move(request);
  reader_started();
  try {
    std::thread([s = shared_]() mutable {
      read_response(s);
      s.reset();
      // Frees this thread's TLS library state now, not during thread exit.
      crypto_lib().thread_stop();
      reader_finished();
    }).detach();
  } catch (...) {
    reader_finished();
    throw;
  }
  try {
    std::unique_lock<std::mutex> lock(shared_->m);
    auto has_item = [&] { return !shared_->items.empty(); };
    if (abandoned_flag) {
      const std::atomic<bool>& abandoned = *abandoned_flag;
      auto slice = std::chrono::milliseconds(100);
      while (!has_item()) {
        if (abandoned.load()) throw HttpSendError("the request was given up");
        if (shared_->interruptible)
          interruptible_wait_until(shared_->cv, lock, std::chrono::steady_clock::now() + slice,
                                   has_item);
        else
          shared_->cv.wait_for(lock, slice, has_item);
      }
    } else if (shared_->interruptible) {
      interruptible_wait_until(shared_->cv, lock, std::chrono::steady_clock::time_point::max(),
                               has_item);
    } else {
      shared_->cv.wait(lock, has_item);
    }
    Item first = std::move(shared_->items.front());
    shared_->items.pop_front();
    switch (first.kind) {
      case Item::Kind::status:
        status_ = first.status;
        headers_ = std::move(first.headers);
        return;
      case Item::Kind::send_error:
        throw HttpSendError(first.text);
      case Item::Kind::status_error:
        throw HttpStatusError(first.status, std::move(first.text), std::move(first.headers));
      case Item::Kind::no_reply:
        throw HttpNoReplyError(first.text);
      case Item::Kind::header_timeout:
        throw HttpHeaderTimeout(first.text);
      default:
        throw HttpReadError(first.text);
    }
  } catch (...) {
    close();
    throw;
  }
}

HttpStream::~HttpStream() { close(); }

std::string HttpStream::header(std::string_view name) const {
  for (const auto& [n, v] : headers_) {
    if (n.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < n.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(n[i])) ==
             std::tolower(static_cast<unsigned char>(name[i]));
    if (same) return v;
  }
  return "";
}

HttpStream::Take HttpStream::take(std::string_view& line, double timeout_seconds) {
  Shared& s = *shared_;
  if (next_line(block_, block_pos_, line)) {
    // As a wait would; the flag alone is cheap to look at.
    if (s.interruptible && interrupt_pending()) {
      take_interrupt();
      throw Interrupted();
    }
    return Take::line;
  }
  if (s.ended) return Take::end;
  using namespace std::chrono;
  auto wait = duration_cast<steady_clock::duration>(
      duration<double>(std::clamp(timeout_seconds, 0.0, 1e7)));
  std::unique_lock<std::mutex> lock(s.m);
  auto has_item = [&] { return !s.items.empty(); };
  const bool got = s.interruptible
                       ? interruptible_wait_until(s.cv, lock, steady_clock::now() + wait, has_item)
                       : s.cv.wait_for(lock, wait, has_item);
  if (!got) return Take::timeout;
  Item it = std::move(s.items.front());
  s.items.pop_front();
  switch (it.kind) {
    case Item::Kind::line:
      block_ = std::move(it.text);
      block_pos_ = 0;
      next_line(block_, block_pos_, line);
      return Take::line;
    case Item::Kind::end:
      s.ended = true;
      return Take::end;
    default:
      throw HttpReadError(it.text);
  }
}

void HttpStream::close() {
  if (!shared_) return;
  std::lock_guard<std::mutex> lock(shared_->m);
  if (shared_->closed.exchange(true)) return;
  if (shared_->multi) curl_lib().multi_wakeup(shared_->multi);
}

}  // namespace velkor
