#include "provider/api_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "fake_provider.h"
#include "platform/http_stream.h"
#include "platform/interrupt.h"
#include "provider/providers.h"
#include "provider/stream_reply.h"
#include "temp_home.h"
#include "term/style.h"

namespace velkor {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

using Kind = ProviderNotice::Kind;

class ApiCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_interrupt_handlers();
    take_interrupt();
    server.start();
    write_keys(R"({"openrouter": "sk-test-1", "_active_provider": "openrouter"})");
    opts.stall_timeout = 0.5;
    opts.http_timeout = 20;
    opts.on_notice = [this](const ProviderNotice& n) { notices.push_back(n); };
    // The waits are recorded, never slept; the clock and the jitter stand still.
    opts.sleep = [this](double secs) { waits.push_back(secs); };
    opts.now = [] { return kNow; };
    opts.jitter = [] { return 0.0; };
  }

  static constexpr double kNow = 1748779200;  // Sun, 01 Jun 2025 12:00:00 GMT

  static FakeResponse error_with(int status, const std::string& body, HttpHeaders headers) {
    FakeResponse r = FakeResponse::error(status, body);
    r.headers = std::move(headers);
    return r;
  }

  // The kinds of the notices announced so far.
  std::vector<Kind> kinds() const {
    std::vector<Kind> out;
    for (const auto& n : notices) out.push_back(n.kind);
    return out;
  }
  void TearDown() override { EXPECT_TRUE(http_readers_finished(5)); }

  void write_keys(const std::string& json) { std::ofstream(keys_file()) << json; }

  // The request as the agent builds it: one reading of the key store, the URL setting.
  ApiResult call(const Json* tools = nullptr, std::vector<std::string>* tokens = nullptr) {
    const char* url = std::getenv("VELKOR_API_URL");
    ApiRequest req =
        provider_request(_load_keys(), url ? url : "", model, max_tokens, tools, opts.on_notice);
    return api_call(
        req, messages,
        [tokens](const std::string& t) {
          if (tokens) tokens->push_back(t);
        },
        opts);
  }

  // The message of the ApiError that the call raises.
  std::string failure() {
    try {
      call();
    } catch (const ApiError& e) {
      return e.what();
    }
    ADD_FAILURE() << "no ApiError";
    return "";
  }

  TempHome home;
  FakeProvider server;
  ScopedEnv url_env{"VELKOR_API_URL", std::nullopt};
  // Nothing the client does may print: its notices go to `notices` instead.
  CaptureOutput out;
  ApiOptions opts;
  std::vector<ProviderNotice> notices;
  std::vector<double> waits;
  Json messages = Json::array({Json{{"role", "user"}, {"content", "hi"}}});
  std::string model = "stepfun/step-3.5-flash:free";
  long max_tokens = 8192;

  void use_fake() { setenv("VELKOR_API_URL", server.url().c_str(), 1); }
};

TEST_F(ApiCallTest, SendsTheRequestShapeAndStreamsTextToTheCallback) {
  use_fake();
  model = "vendor/model-x";
  max_tokens = 1234;
  messages = Json::array({Json{{"role", "system"}, {"content", "be brief"}},
                          Json{{"role", "user"}, {"content", "héllo 🌍"}},
                          Json{{"role", "assistant"}, {"content", nullptr}}});
  Json tools = Json::array({Json{{"type", "function"}, {"function", {{"name", "read_file"}}}}});
  server.push(FakeResponse::text({"Hel", "lo", " there"}, "stop", 0.01));
  std::vector<std::string> tokens;
  ApiResult r = call(&tools, &tokens);

  EXPECT_EQ(r.text, "Hello there");
  EXPECT_EQ(r.finish_reason, "stop");
  EXPECT_TRUE(r.tool_calls.empty());
  EXPECT_EQ(tokens, (std::vector<std::string>{"Hel", "lo", " there"}));
  EXPECT_EQ(out.text(), "");

  ASSERT_EQ(server.request_count(), 1u);
  RecordedRequest req = server.requests()[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/v1/chat/completions");
  EXPECT_EQ(req.body,
            R"({"model": "vendor/model-x", "max_tokens": 1234, "stream": true, "messages": [)"
            R"({"role": "system", "content": "be brief"}, )"
            R"({"role": "user", "content": "h\u00e9llo \ud83c\udf0d"}, )"
            R"({"role": "assistant", "content": null}], )"
            R"("tools": [{"type": "function", "function": {"name": "read_file"}}], )"
            R"("tool_choice": "auto"})");
  const std::vector<std::string> ours = {"Authorization", "Content-Type", "HTTP-Referer",
                                         "X-Title"};
  EXPECT_EQ(req.header_names(ours), ours);  // in this order
  EXPECT_EQ(req.header("Authorization"), "Bearer sk-test-1");
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  EXPECT_EQ(req.header("HTTP-Referer"), VELKOR_HOMEPAGE);
  EXPECT_EQ(req.header("X-Title"), "RIVADAVOV");
}

TEST_F(ApiCallTest, WithoutToolsTheRequestOffersNone) {
  use_fake();
  write_keys(R"({"_active_provider": "anthropic", "anthropic": "sk-ant"})");
  server.push(FakeResponse::text({"ok"}));
  EXPECT_EQ(call().text, "ok");
  RecordedRequest req = server.requests().at(0);
  Json body = req.json();
  EXPECT_FALSE(body.contains("tools"));
  EXPECT_FALSE(body.contains("tool_choice"));
  EXPECT_EQ(req.body.substr(req.body.size() - 2), "]}");
  EXPECT_EQ(req.header("Authorization"), "Bearer sk-ant");
  EXPECT_EQ(req.header("anthropic-version"), "2023-06-01");
  EXPECT_FALSE(req.header("X-Title").has_value());
}

TEST_F(ApiCallTest, StreamEndsWithoutDoneOrWithoutAnyDataLine) {
  use_fake();
  server.push(
      FakeResponse::stream({FakeResponse::content_delta("partial"), FakeResponse::finish("length")},
                           /*done=*/false));
  ApiResult r = call();
  EXPECT_EQ(r.text, "partial");
  EXPECT_EQ(r.finish_reason, "length");

  server.push(FakeResponse::raw({"event: ping\n\n", ": keep-alive\r\n\r\n", "retry: 5\n"}));
  r = call();
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(r.finish_reason, "stop");
  EXPECT_TRUE(r.tool_calls.empty());
}

TEST_F(ApiCallTest, BadPayloadsInTheStreamAreSkipped) {
  use_fake();
  // Ten megabytes take a while to send and parse on a loaded machine; no stall is meant here.
  opts.stall_timeout = 30;
  std::string big(10 << 20, 'y');
  server.push(FakeResponse::raw({
      "data: {\"choices\": [{\"delta\": {\"content\": \"a\xff\"}}]}\r\n\r\n",
      "data: not json\n\n",
      "data: [1]\n\n",
      "data: {\"choices\": \"wrong\"}\n\n",
      "data: {\"error\": {\"message\": \"upstream overloaded\"}}\n\n",
      "data: {\"choices\": [{\"delta\": {\"content\": \"" + big + "\"}}]}\n\n",
      "data: " + big.substr(0, 1 << 20) + "\n\n",
      "data: {\"choices\": [{\"delta\": {\"content\": \"b\"}}]}\r\n",
      "data: [DONE]\r\n",
  }));
  ApiResult r = call();
  EXPECT_EQ(r.text, "a\xef\xbf\xbd" + big + "b");
  EXPECT_EQ(r.finish_reason, "stop");
}

// A line over the stream's line limit is left out, and the caller is told once the reply has
// ended, so that the user knows the reply lacks it.
TEST_F(ApiCallTest, ALineOverTheLimitIsLeftOutAndTold) {
  use_fake();
  opts.stall_timeout = 30;
  const std::string huge(kMaxStreamLineBytes + 10, 'z');
  server.push(FakeResponse::raw({
      "data: {\"choices\": [{\"delta\": {\"content\": \"before \"}}]}\n\n",
      "data: {\"choices\": [{\"delta\": {\"content\": \"" + huge + "\"}}]}\n\n",
      "data: {\"choices\": [{\"delta\": {\"content\": \"after\"}}]}\n\n",
      "data: [DONE]\n",
  }));
  std::vector<ProviderNotice::Kind> told;
  std::vector<std::string> streamed;
  opts.on_notice = [&](const ProviderNotice& n) {
    told.push_back(n.kind);
    EXPECT_EQ(streamed.size(), 2u);  // not while the reply streams
  };
  ApiResult r = call(nullptr, &streamed);
  EXPECT_EQ(r.text, "before after");
  EXPECT_EQ(told, std::vector<ProviderNotice::Kind>{ProviderNotice::Kind::line_dropped});
}

TEST_F(ApiCallTest, ToolCallFragmentsOverManyChunksBecomeWholeCalls) {
  use_fake();
  using F = FakeResponse;
  server.push(F::stream(
      {
          F::tool_call_delta(1, "call_w", "write", ""),
          F::tool_call_delta(1, "", "_file", "{\"pa"),
          F::tool_call_delta(0, "", "read_", ""),
          F::tool_call_delta(1, "", "", "th\": \"notes. t"),
          F::tool_call_delta(0, "", "file", ""),
          F::tool_call_delta(1, "", "", "xt\", \"content\": \"x\"}"),
          F::tool_call_delta(2, "", "list_dir", "{broken"),
          F::tool_call_delta(3, "", "grep", "[\"not\", \"object\"]"),
          F::finish("tool_calls"),
      },
      true, 0.005));
  std::vector<long long> opened;
  opts.on_tool_call = [&](long long i) { opened.push_back(i); };
  ApiResult r = call();
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(r.finish_reason, "tool_calls");
  std::vector<ToolCall> want = {
      {"tc_0", "read_file", Json::object()},
      {"call_w", "write_file", Json{{"path", "notes. txt"}, {"content", "x"}}},
      {"tc_2", "list_dir", Json::object(), "not valid JSON (the text may have been cut off)"},
      {"tc_3", "grep", Json::object(), "not a JSON object"},
  };
  EXPECT_EQ(r.tool_calls, want);
  EXPECT_EQ(opened, (std::vector<long long>{1, 0, 2, 3}));
}

TEST_F(ApiCallTest, StallKeepsWhatArrivedAndCutsItAtASentenceEnd) {
  use_fake();
  FakeResponse r = FakeResponse::stream(
      {FakeResponse::content_delta("abcdefghi"), FakeResponse::content_delta("jklm. xyz"),
       FakeResponse::finish("length")},
      false);
  r.ending = FakeResponse::Ending::stall;
  server.push(r);
  std::vector<std::string> tokens;
  ApiResult got = call(nullptr, &tokens);
  EXPECT_EQ(got.text, "abcdefghijklm.\n\n*[response truncated — stalled stream]*");
  EXPECT_EQ(got.finish_reason, "stop");
  EXPECT_EQ(tokens, (std::vector<std::string>{"abcdefghi", "jklm. xyz"}));
  EXPECT_EQ(kinds(), std::vector<Kind>{Kind::stalled});
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(server.request_count(), 1u);  // a stall is not tried again
}

TEST_F(ApiCallTest, StallWithoutAQualifyingMarkKeepsTheWholeText) {
  use_fake();
  std::string text = "aaaaaaaaaaaaaa.\n" + std::string(24, 'b');
  FakeResponse r = FakeResponse::stream({FakeResponse::content_delta(text)}, false);
  r.ending = FakeResponse::Ending::stall;
  server.push(r);
  ApiResult got = call();
  EXPECT_EQ(got.text, text);
  EXPECT_EQ(got.finish_reason, "stop");
}

TEST_F(ApiCallTest, StallBeforeAnyContentKeepsFinishReasonAndToolCalls) {
  use_fake();
  FakeResponse r = FakeResponse::stream(
      {FakeResponse::tool_call_delta(0, "call_1", "read_file", "{\"path\": \"a\"}"),
       FakeResponse::finish("tool_calls")},
      false);
  r.ending = FakeResponse::Ending::stall;
  server.push(r);
  ApiResult got = call();
  EXPECT_EQ(got.text, "");
  EXPECT_EQ(got.finish_reason, "tool_calls");
  ASSERT_EQ(got.tool_calls.size(), 1u);
  EXPECT_EQ(got.tool_calls[0].arguments, (Json{{"path", "a"}}));
  EXPECT_EQ(kinds(), std::vector<Kind>{Kind::stalled});

  // A stream that stalls before its first line.
  FakeResponse silent = FakeResponse::raw({});
  silent.ending = FakeResponse::Ending::stall;
  server.push(silent);
  got = call();
  EXPECT_EQ(got.text, "");
  EXPECT_EQ(got.finish_reason, "stop");
}

TEST_F(ApiCallTest, TheServersWaitsAreTakenThenTheAnswerArrives) {
  use_fake();
  server.push(error_with(429, R"({"error": "slow down"})", {{"retry-after", "3"}}));
  server.push(error_with(503, "busy", {{"retry-after-ms", "200"}}));
  server.push(FakeResponse::text({"finally"}));
  ApiResult r = call();
  EXPECT_EQ(r.text, "finally");
  EXPECT_EQ(waits, (std::vector<double>{3, 0.2}));
  ASSERT_EQ(kinds(), (std::vector<Kind>{Kind::retrying, Kind::retrying}));
  EXPECT_EQ(notices[0].status, 429);
  EXPECT_EQ(notices[0].wait_secs, 3);
  EXPECT_EQ(notices[0].attempt, 1);
  EXPECT_EQ(notices[0].max_retries, 2);
  EXPECT_EQ(notices[1].status, 503);
  EXPECT_EQ(notices[1].wait_secs, 0.2);
  EXPECT_EQ(notices[1].attempt, 2);
  EXPECT_EQ(out.text(), "");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].body, reqs[2].body);
}

TEST_F(ApiCallTest, ALongerWaitThanTheLimitFailsAtOnceWithTheServersWords) {
  use_fake();
  server.push(error_with(429, R"({"error": {"message": "daily quota used up"}})",
                         {{"retry-after", "99999"}}));
  EXPECT_EQ(failure(),
            "HTTP 429: {\"error\": {\"message\": \"daily quota used up\"}}\n"
            "  The provider asks to wait 99999 s before trying again, longer than the 60 s Velkor "
            "waits.");
  EXPECT_TRUE(waits.empty());
  EXPECT_TRUE(notices.empty());
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(ApiCallTest, RetriesRunOutWithTheLastErrorAfterBackoffWaits) {
  use_fake();
  server.push(FakeResponse::error(500, "one"));
  server.push(FakeResponse::error(502, "two"));
  std::string body = std::string(499, 'e') + "é" + std::string(100, 'z');  // 600 characters
  server.push(FakeResponse::error(503, body));
  EXPECT_EQ(failure(), "HTTP 503: " + std::string(499, 'e') + "é");
  EXPECT_EQ(waits, (std::vector<double>{0.5, 1.0}));
  EXPECT_EQ(server.request_count(), 3u);

  // The jitter shortens a backoff wait by up to a quarter.
  waits.clear();
  opts.jitter = [] { return 0.5; };
  server.push(FakeResponse::error(408, "slow"));
  server.push(FakeResponse::text({"ok"}));
  EXPECT_EQ(call().text, "ok");
  EXPECT_EQ(waits, (std::vector<double>{0.4375}));
}

TEST_F(ApiCallTest, ADateInThePastAndGarbageValuesFallBackToTheBackoff) {
  use_fake();
  server.push(error_with(429, "a", {{"retry-after", "Sun, 01 Jun 2025 11:00:00 GMT"}}));
  server.push(error_with(503, "b", {{"retry-after-ms", "soon"}, {"retry-after", "\x01\xff"}}));
  server.push(FakeResponse::text({"ok"}));
  EXPECT_EQ(call().text, "ok");
  EXPECT_EQ(waits, (std::vector<double>{0.5, 1.0}));

  // A date in the future is waited for as it stands.
  waits.clear();
  server.push(error_with(409, "c", {{"Retry-After", "Sun, 01 Jun 2025 12:00:05 GMT"}}));
  server.push(FakeResponse::text({"ok"}));
  EXPECT_EQ(call().text, "ok");
  EXPECT_EQ(waits, (std::vector<double>{5}));
}

TEST_F(ApiCallTest, AnswersThatCannotSucceedAreNeverSentAgain) {
  use_fake();
  struct Case {
    FakeResponse response;
    std::string want;
  } cases[] = {
      {FakeResponse::error(500, "x", "text/plain"), "HTTP 500: x"},  // header below
      {FakeResponse::error(401, R"({"error": {"message": "bad key"}})"),
       "HTTP 401: {\"error\": {\"message\": \"bad key\"}}\n"
       "  The openrouter key was refused; set a new one with /key openrouter"},
      {FakeResponse::error(400, "bad request \xff"), "HTTP 400: bad request \xef\xbf\xbd"},
      {FakeResponse::error(403, "forbidden"), "HTTP 403: forbidden"},
      {FakeResponse::error(404, "no such model"), "HTTP 404: no such model"},
      {FakeResponse::error(413, "too large"), "HTTP 413: too large"},
      {FakeResponse::error(422, "unprocessable"), "HTTP 422: unprocessable"},
      {FakeResponse::error(503, "maximum context length exceeded"),
       "HTTP 503: maximum context length exceeded"},
  };
  cases[0].response.headers = {{"x-should-retry", "false"}};
  std::size_t requests = 0;
  for (auto& c : cases) {
    // Even a server that says to try again does not make these worth another try.
    if (c.response.status != 500) c.response.headers = {{"x-should-retry", "true"}};
    server.push(c.response);
    EXPECT_EQ(failure(), c.want);
    EXPECT_EQ(server.request_count(), ++requests) << c.want;
  }
  EXPECT_TRUE(waits.empty());
  EXPECT_TRUE(notices.empty());
  EXPECT_EQ(out.text(), "");
}

TEST_F(ApiCallTest, MaxRetriesZeroMakesOneAttempt) {
  use_fake();
  opts.max_retries = 0;
  server.push(FakeResponse::error(503, "busy"));
  EXPECT_EQ(failure(), "HTTP 503: busy");
  EXPECT_EQ(server.request_count(), 1u);
  ScopedEnv url("VELKOR_API_URL", FakeProvider::refused_url());
  EXPECT_THAT(failure(), StartsWith("Network error: "));
  EXPECT_TRUE(waits.empty());
}

TEST_F(ApiCallTest, RefusedConnectionsAreSentAgainThenANetworkError) {
  ScopedEnv url("VELKOR_API_URL", FakeProvider::refused_url());
  std::string msg = failure();
  EXPECT_THAT(msg, StartsWith("Network error: "));
  EXPECT_GT(msg.size(), std::string("Network error: ").size());
  ASSERT_EQ(kinds(), (std::vector<Kind>{Kind::retrying, Kind::retrying}));
  EXPECT_EQ(notices[0].status, 0);
  EXPECT_FALSE(notices[0].reason.empty());
  EXPECT_EQ(waits, (std::vector<double>{0.5, 1.0}));
  EXPECT_EQ(out.text(), "");
}

TEST_F(ApiCallTest, AConnectionEndedBeforeAnyReplyByteIsSentAgain) {
  use_fake();
  FakeResponse no_reply;
  no_reply.send_head = false;
  no_reply.ending = FakeResponse::Ending::reset;
  server.push(no_reply);
  server.push(FakeResponse::text({"second time lucky"}));
  EXPECT_EQ(call().text, "second time lucky");
  EXPECT_EQ(server.request_count(), 2u);
  ASSERT_EQ(kinds(), std::vector<Kind>{Kind::retrying});
  EXPECT_EQ(notices[0].status, 0);
}

TEST_F(ApiCallTest, AStreamBrokenAfterTextKeepsItAndIsNotSentAgain) {
  use_fake();
  FakeResponse half = FakeResponse::stream(
      {FakeResponse::content_delta("The first part is here. "), FakeResponse::content_delta("An")},
      false, 0.01);
  half.ending = FakeResponse::Ending::reset;
  server.push(half);
  std::vector<std::string> tokens;
  ApiResult got = call(nullptr, &tokens);
  EXPECT_EQ(got.text, "The first part is here.\n\n*[response truncated — connection lost]*");
  EXPECT_EQ(got.finish_reason, "stop");
  EXPECT_EQ(tokens, (std::vector<std::string>{"The first part is here. ", "An"}));
  EXPECT_EQ(kinds(), std::vector<Kind>{Kind::connection_lost});
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(ApiCallTest, FailuresAfterTheReplyBeganWithoutTextAreNotRetried) {
  use_fake();
  FakeResponse calls_only = FakeResponse::stream(
      {FakeResponse::tool_call_delta(0, "call_1", "read_file", "{\"pa")}, false);
  calls_only.ending = FakeResponse::Ending::cut;
  server.push(calls_only);
  FakeResponse head_only = FakeResponse::raw({});
  head_only.ending = FakeResponse::Ending::reset;
  server.push(head_only);
  for (int i = 0; i < 2; ++i) {
    std::string msg = failure();
    EXPECT_FALSE(msg.empty());
    EXPECT_THAT(msg, ::testing::Not(StartsWith("Network error")));
  }
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_TRUE(waits.empty());
  EXPECT_EQ(out.text(), "");
}

TEST_F(ApiCallTest, HeadersThatNeverComeFailAfterTheConnectTimeout) {
  use_fake();
  opts.connect_timeout = 0.3;
  FakeResponse silent;
  silent.send_head = false;
  silent.ending = FakeResponse::Ending::stall;
  server.push(silent);
  EXPECT_EQ(failure(), "The provider sent no response within 0.3 s (the connect_timeout setting)");
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_TRUE(waits.empty());
}

TEST_F(ApiCallTest, NoKeyFailsBeforeConnecting) {
  use_fake();
  const std::string want =
      "No API key configured. Run /key <provider> to set one.\n"
      "  Supported providers: openrouter, anthropic, openai, groq, cerebras, mistral";
  EXPECT_EQ(no_key_message(), want);
  for (const char* store : {R"(["openrouter", "sk"])", R"({"openai": "sk"})",
                            R"({"_active_provider": "groq", "openrouter": "sk"})",
                            R"({"openrouter": ""})", "garbage"}) {
    write_keys(store);
    EXPECT_EQ(failure(), want) << store;
  }
  std::remove(keys_file().c_str());
  EXPECT_EQ(failure(), want);
  EXPECT_EQ(server.request_count(), 0u);
}

// CR LF in a key would add request headers of its own: such a key is never sent.
TEST_F(ApiCallTest, KeyWithAControlCharacterCountsAsNoKey) {
  use_fake();
  for (const char* key : {"sk\\r\\nX-Evil: 1", "sk\\n", "\\u0000sk", "sk\\t", "sk\\u007f"}) {
    write_keys(std::string(R"({"openrouter": ")") + key + "\"}");
    notices.clear();
    EXPECT_EQ(failure(), no_key_message()) << key;
    ASSERT_EQ(kinds(), std::vector<Kind>{Kind::key_not_sent}) << key;
    EXPECT_EQ(notices[0].provider, "openrouter");
    EXPECT_EQ(active_key_in(_load_keys()), "") << key;
  }
  EXPECT_EQ(server.request_count(), 0u);
  write_keys(R"({"openrouter": "sk-ok"})");
  EXPECT_EQ(active_key_in(_load_keys()), "sk-ok");
  EXPECT_FALSE(active_key_unsendable_in(_load_keys()));
}

TEST_F(ApiCallTest, ProviderWithoutARowUsesOpenRouterWithItsOwnKey) {
  use_fake();
  write_keys(R"({"openrouter": "sk-or", "myproxy": "sk-mine", "_active_provider": "myproxy"})");
  server.push(FakeResponse::text({"ok"}));
  call();
  RecordedRequest req = server.requests().at(0);
  EXPECT_EQ(req.header("Authorization"), "Bearer sk-mine");
  EXPECT_EQ(req.header("HTTP-Referer"), VELKOR_HOMEPAGE);
  EXPECT_EQ(req.header("X-Title"), "RIVADAVOV");
}

TEST_F(ApiCallTest, WithoutTheUrlSettingTheProviderEndpointIsUsed) {
  // The fake acts as the HTTPS proxy, so the tunnel request shows where the call was going
  // without leaving the machine.
  ScopedEnv proxy("https_proxy", "http://127.0.0.1:" + std::to_string(server.port()));
  ScopedEnv no_proxy("no_proxy", std::nullopt);
  ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
  ScopedEnv empty_url("VELKOR_API_URL", "");
  opts.max_retries = 0;
  struct Case {
    const char* store;
    const char* host;
  } cases[] = {
      {R"({"myproxy": "k", "_active_provider": "myproxy"})", "openrouter.ai:443"},
      {R"({"mistral": "k", "_active_provider": "mistral"})", "api.mistral.ai:443"},
      {R"({"anthropic": "k", "_active_provider": "anthropic"})", "api.anthropic.com:443"},
  };
  for (const auto& c : cases) {
    write_keys(c.store);
    server.push(FakeResponse::error(403, "no tunnels here"));
    EXPECT_THAT(failure(), StartsWith("Network error: ")) << c.store;
    EXPECT_EQ(server.requests().back().method, "CONNECT");
    EXPECT_EQ(server.requests().back().target, c.host);
  }
}

TEST_F(ApiCallTest, CtrlCEndsEveryWaitAtOnce) {
  use_fake();
  auto interrupt_soon = [] {
    return std::thread([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      raise_interrupt();
    });
  };
  opts.stall_timeout = 60;
  opts.sleep = {};  // the real wait before the next attempt (half a second for a bare 429)

  FakeResponse stalls = FakeResponse::stream({FakeResponse::content_delta("x")}, false);
  stalls.ending = FakeResponse::Ending::stall;
  server.push(stalls);  // while streaming
  FakeResponse silent;
  silent.send_head = false;
  silent.ending = FakeResponse::Ending::stall;
  server.push(silent);                            // while waiting for the status
  server.push(FakeResponse::error(429, "wait"));  // during the pause before the next attempt
  for (int i = 0; i < 3; ++i) {
    std::thread ctrl_c = interrupt_soon();
    EXPECT_THROW(call(), Interrupted) << i;
    ctrl_c.join();
  }
  // The interrupted responses were closed: the next call is served normally.
  server.push(FakeResponse::text({"after"}));
  EXPECT_EQ(call().text, "after");
}

}  // namespace
}  // namespace velkor
