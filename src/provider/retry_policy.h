// Whether, and after how long, a failed model request is sent again: the rules the providers' own
// client libraries follow. Pure functions; the clock and the jitter are arguments.
//
// Sent again: a connection that failed before any byte of the reply, and the statuses that may
// succeed later (408, 409, 429 and every status from 500 on). An "x-should-retry" header of
// "true" or "false" overrides the status, except for the answers that cannot succeed however
// often they are sent (400, 401, 403, 404, 413, 422, and a conversation too long for the model).
//
// The wait is the server's when it names one ("retry-after-ms" in milliseconds, else
// "retry-after" in seconds or as an HTTP date); a value that is not a number or a date, not
// positive, or absurd (more than a year) is passed over. Otherwise the wait doubles from 0.5 s
// with each retry up to 8 s, shortened at random by up to a quarter so that many clients do not
// come back at the same moment. A server that asks for more than MAX_RETRY_WAIT is not waited
// for: the call fails and says how long it asked.
#pragma once

#include <optional>
#include <string_view>

#include "platform/http_stream.h"

namespace velkor {

inline constexpr int DEFAULT_MAX_RETRIES = 2;
inline constexpr double MAX_RETRY_WAIT = 60;  // seconds

// One failed attempt.
struct AttemptFailure {
  int status = 0;  // the HTTP status; 0: the connection failed before any byte of the reply
  const HttpHeaders* headers = nullptr;  // of the error response; may be null
  std::string_view body;                 // of the error response
};

struct RetryDecision {
  enum class Kind {
    retry,          // wait `wait_secs`, then send again
    give_up,        // fail with this attempt's error
    wait_too_long,  // the server asks for `wait_secs`, more than MAX_RETRY_WAIT: fail saying so
  };
  Kind kind = Kind::give_up;
  double wait_secs = 0;
};

// `retries_done`: retries already made for this request (0 after the first attempt). `now`:
// seconds since the epoch, for a date in "retry-after". `jitter`: a number in [0, 1).
RetryDecision decide_retry(const AttemptFailure& failure, int retries_done, int max_retries,
                           double now, double jitter);

// The wait the headers ask for, in seconds, or nothing when they name no usable one.
std::optional<double> server_retry_wait(const HttpHeaders& headers, double now);

// min(0.5 s × 2^retries_done, 8 s), less up to 25% by `jitter`.
double backoff_wait(int retries_done, double jitter);

// Whether an error body says the conversation is too long for the model's context.
bool says_context_too_long(std::string_view body);

}  // namespace velkor
