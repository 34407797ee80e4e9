#include "provider/retry_policy.h"

#include <gtest/gtest.h>

#include "platform/http_date.h"

namespace velkor {
namespace {

using Kind = RetryDecision::Kind;

// 2025-06-01 12:00:00 UTC
const double kNow = static_cast<double>(*parse_http_date("Sun, 01 Jun 2025 12:00:00 GMT"));

TEST(RetryPolicy, WhichFailuresAreSentAgain) {
  struct Case {
    int status;
    HttpHeaders headers;
    std::string body;
    Kind want;
  } cases[] = {
      {0, {}, "", Kind::retry},  // the connection failed before any reply byte
      {408, {}, "", Kind::retry},
      {409, {}, "", Kind::retry},
      {429, {}, "", Kind::retry},
      {500, {}, "", Kind::retry},
      {502, {}, "", Kind::retry},
      {503, {}, "", Kind::retry},
      {529, {}, "", Kind::retry},
      {400, {}, "", Kind::give_up},
      {401, {}, "", Kind::give_up},
      {403, {}, "", Kind::give_up},
      {404, {}, "", Kind::give_up},
      {413, {}, "", Kind::give_up},
      {422, {}, "", Kind::give_up},
      {418, {}, "", Kind::give_up},
      {302, {}, "", Kind::give_up},
      // The header overrides the status either way...
      {500, {{"x-should-retry", "false"}}, "", Kind::give_up},
      {503, {{"X-Should-Retry", "FALSE"}}, "", Kind::give_up},
      {418, {{"x-should-retry", "true"}}, "", Kind::retry},
      {500, {{"x-should-retry", "maybe"}}, "", Kind::retry},
      {418, {{"x-should-retry", "yes"}}, "", Kind::give_up},
      // ...but never makes an answer that cannot succeed worth another try.
      {400, {{"x-should-retry", "true"}}, "", Kind::give_up},
      {401, {{"x-should-retry", "true"}}, "", Kind::give_up},
      {500, {}, R"({"error": {"code": "context_length_exceeded"}})", Kind::give_up},
      {503, {}, "This model's maximum context length is 8192 tokens", Kind::give_up},
      {429, {{"x-should-retry", "true"}}, "Prompt is too long", Kind::give_up},
  };
  for (const auto& c : cases) {
    AttemptFailure f{c.status, &c.headers, c.body};
    EXPECT_EQ(decide_retry(f, 0, 2, kNow, 0).kind, c.want) << c.status << " " << c.body;
  }
}

TEST(RetryPolicy, MaxRetriesBoundsTheTries) {
  AttemptFailure f{503, nullptr, ""};
  EXPECT_EQ(decide_retry(f, 0, 2, kNow, 0).kind, Kind::retry);
  EXPECT_EQ(decide_retry(f, 1, 2, kNow, 0).kind, Kind::retry);
  EXPECT_EQ(decide_retry(f, 2, 2, kNow, 0).kind, Kind::give_up);
  EXPECT_EQ(decide_retry(f, 0, 0, kNow, 0).kind, Kind::give_up);  // 0 turns retries off
  AttemptFailure refused{0, nullptr, ""};
  EXPECT_EQ(decide_retry(refused, 0, 0, kNow, 0).kind, Kind::give_up);
}

TEST(RetryPolicy, BackoffDoublesUpToEightSecondsLessTheJitter) {
  const double want[] = {0.5, 1, 2, 4, 8, 8, 8};
  for (int n = 0; n < 7; ++n) {
    EXPECT_DOUBLE_EQ(backoff_wait(n, 0), want[n]) << n;
    EXPECT_DOUBLE_EQ(backoff_wait(n, 0.5), want[n] * 0.875) << n;
    EXPECT_GT(backoff_wait(n, 0.9999), want[n] * 0.75) << n;
  }
  EXPECT_DOUBLE_EQ(backoff_wait(1000, 0), 8);
  AttemptFailure f{500, nullptr, ""};
  EXPECT_DOUBLE_EQ(decide_retry(f, 1, 2, kNow, 0.4).wait_secs, 0.9);
}

TEST(RetryPolicy, TheServersWaitWhenItNamesAUsableOne) {
  struct Case {
    HttpHeaders headers;
    std::optional<double> want;
  } cases[] = {
      {{{"retry-after", "3"}}, 3.0},
      {{{"Retry-After", "0.25"}}, 0.25},
      {{{"retry-after-ms", "200"}}, 0.2},
      {{{"retry-after-ms", "200"}, {"retry-after", "9"}}, 0.2},   // the milliseconds win
      {{{"retry-after-ms", "soon"}, {"retry-after", "9"}}, 9.0},  // else the seconds
      {{{"retry-after-ms", "-5"}, {"retry-after", "9"}}, 9.0},
      {{{"retry-after", "Sun, 01 Jun 2025 12:00:30 GMT"}}, 30.0},
      {{{"retry-after", "Sunday, 01-Jun-25 12:00:07 GMT"}}, 7.0},
      {{{"retry-after", "99999"}}, 99999.0},  // long, but a real answer
      // A date in the past, non-positive, absurd and garbage values are passed over.
      {{{"retry-after", "Sun, 01 Jun 2025 11:59:00 GMT"}}, std::nullopt},
      {{{"retry-after", "Sun, 01 Jun 2025 12:00:00 GMT"}}, std::nullopt},
      {{{"retry-after", "0"}}, std::nullopt},
      {{{"retry-after", "-3"}}, std::nullopt},
      {{{"retry-after", "1e300"}}, std::nullopt},
      {{{"retry-after", "inf"}}, std::nullopt},
      {{{"retry-after", "nan"}}, std::nullopt},
      {{{"retry-after", "3 seconds"}}, std::nullopt},
      {{{"retry-after", ""}}, std::nullopt},
      {{{"retry-after", "\xff\xfe"}}, std::nullopt},
      {{{"retry-after", "Fri, 31 Dec 9999 23:59:59 GMT"}}, std::nullopt},
      {{{"retry-after-ms", "0"}}, std::nullopt},
      {{{"x-retry", "3"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string shown = c.headers.empty() ? "" : c.headers[0].second;
    EXPECT_EQ(server_retry_wait(c.headers, kNow), c.want) << shown;
    // What the server does not name usably gives way to the backoff.
    AttemptFailure f{429, &c.headers, ""};
    RetryDecision d = decide_retry(f, 0, 2, kNow, 0);
    EXPECT_DOUBLE_EQ(d.wait_secs, c.want.value_or(0.5)) << shown;
  }
}

TEST(RetryPolicy, AWaitOverTheLimitIsNotWaitedFor) {
  for (const char* value : {"60.5", "99999", "Sun, 01 Jun 2025 12:05:00 GMT"}) {
    HttpHeaders h{{"retry-after", value}};
    RetryDecision d = decide_retry(AttemptFailure{429, &h, ""}, 0, 2, kNow, 0);
    EXPECT_EQ(d.kind, Kind::wait_too_long) << value;
    EXPECT_GT(d.wait_secs, MAX_RETRY_WAIT) << value;
  }
  HttpHeaders sixty{{"retry-after", "60"}};
  EXPECT_EQ(decide_retry(AttemptFailure{429, &sixty, ""}, 0, 2, kNow, 0).kind, Kind::retry);
  // With no retries left the ordinary failure stands.
  HttpHeaders long_wait{{"retry-after", "99999"}};
  EXPECT_EQ(decide_retry(AttemptFailure{429, &long_wait, ""}, 2, 2, kNow, 0).kind, Kind::give_up);
}

}  // namespace
}  // namespace velkor
