#include "provider/retry_policy.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/http_date.h"
#include "platform/text.h"

namespace velkor {
namespace {

constexpr double kAbsurdWait = 365.0 * 24 * 3600;

const std::string* header(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (to_lower_ascii(n) == name) return &v;
  return nullptr;
}

// A plain decimal number ("3", "0.25", "1e3"), nothing else around it.
std::optional<double> number(std::string_view text) {
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

std::optional<double> usable(std::optional<double> secs) {
  if (!secs || !std::isfinite(*secs) || *secs <= 0 || *secs > kAbsurdWait) return std::nullopt;
  return secs;
}

bool never_succeeds(int status) {
  switch (status) {
    case 400:
    case 401:
    case 403:
    case 404:
    case 413:
    case 422:
      return true;
    default:
      return false;
  }
}

bool may_succeed_later(int status) {
  return status == 408 || status == 409 || status == 429 || status >= 500;
}

}  // namespace

std::optional<double> server_retry_wait(const HttpHeaders& headers, double now) {
  if (const std::string* ms = header(headers, "retry-after-ms")) {
    if (auto n = number(*ms)) {
      if (auto secs = usable(*n / 1000)) return secs;
    }
  }
  const std::string* after = header(headers, "retry-after");
  if (!after) return std::nullopt;
  if (auto n = number(*after)) return usable(*n);
  if (auto when = parse_http_date(*after)) return usable(static_cast<double>(*when) - now);
  return std::nullopt;
}

double backoff_wait(int retries_done, double jitter) {
  const double base = std::min(0.5 * std::pow(2.0, std::clamp(retries_done, 0, 30)), 8.0);
  return base * (1 - 0.25 * std::clamp(jitter, 0.0, 1.0));
}

bool says_context_too_long(std::string_view body) {
  const std::string text = to_lower_ascii(std::string(body.substr(0, 1 << 16)));
  for (const char* phrase :
       {"context_length_exceeded", "context length", "context_length", "context window",
        "maximum context", "prompt is too long", "too many tokens", "reduce the length"}) {
    if (text.find(phrase) != std::string::npos) return true;
  }
  return false;
}

RetryDecision decide_retry(const AttemptFailure& failure, int retries_done, int max_retries,
                           double now, double jitter) {
  RetryDecision give_up;
  if (retries_done >= max_retries) return give_up;
  static const HttpHeaders none;
  const HttpHeaders& headers = failure.headers ? *failure.headers : none;
  if (failure.status != 0) {
    if (never_succeeds(failure.status) || says_context_too_long(failure.body)) return give_up;
    const std::string* should = header(headers, "x-should-retry");
    const std::string verdict = should ? to_lower_ascii(*should) : "";
    if (verdict == "false") return give_up;
    if (verdict != "true" && !may_succeed_later(failure.status)) return give_up;
  }
  RetryDecision d;
  d.kind = RetryDecision::Kind::retry;
  if (auto asked = server_retry_wait(headers, now)) {
    d.wait_secs = *asked;
    if (*asked > MAX_RETRY_WAIT) d.kind = RetryDecision::Kind::wait_too_long;
    return d;
  }
  d.wait_secs = backoff_wait(retries_done, jitter);
  return d;
}

}  // namespace velkor
