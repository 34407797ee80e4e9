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
    opts.rate_limit_wait = 0.01;
    opts.network_retry_wait = 0.01;
    opts.http_timeout = 20;
    opts.on_notice = [this](const ProviderNotice& n) { notices.push_back(n); };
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
  std::vector<std::string> ours;
  for (const auto& name : req.header_names()) {
    if (name == "Authorization" || name == "Content-Type" || name == "HTTP-Referer" ||
        name == "X-Title") {
      ours.push_back(name);
    }
  }
  EXPECT_EQ(ours,
            (std::vector<std::string>{"Authorization", "Content-Type", "HTTP-Referer", "X-Title"}));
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

TEST_F(ApiCallTest, RateLimitedTwiceThenSuccess) {
  use_fake();
  server.push(FakeResponse::error(429, R"({"error": "slow down"})"));
  server.push(FakeResponse::error(429, R"({"error": "slow down"})"));
  server.push(FakeResponse::text({"finally"}));
  ApiResult r = call();
  EXPECT_EQ(r.text, "finally");
  EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::rate_limited, Kind::rate_limited}));
  EXPECT_EQ(notices[1].attempt, 2);
  EXPECT_EQ(notices[1].status, 429);
  EXPECT_EQ(notices[1].wait_secs, 0.01);
  EXPECT_EQ(out.text(), "");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].body, reqs[2].body);
}

TEST_F(ApiCallTest, RateLimitedThreeTimesFailsWithTheBodyStart) {
  use_fake();
  std::string body = std::string(499, 'e') + "é" + std::string(100, 'z');  // 600 characters
  for (int i = 0; i < 3; ++i) server.push(FakeResponse::error(429, body));
  EXPECT_EQ(failure(), "HTTP 429: " + std::string(499, 'e') + "é");
  EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::rate_limited, Kind::rate_limited}));
  EXPECT_EQ(server.request_count(), 3u);
}

TEST_F(ApiCallTest, OtherErrorStatusesFailAtOnce) {
  use_fake();
  server.push(FakeResponse::error(500, "internal \xff oops", "text/plain"));
  EXPECT_EQ(failure(), "HTTP 500: internal \xef\xbf\xbd oops");
  server.push(FakeResponse::error(401, R"({"error": {"message": "bad key"}})"));
  EXPECT_EQ(failure(), R"(HTTP 401: {"error": {"message": "bad key"}})");
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_EQ(out.text(), "");
}

TEST_F(ApiCallTest, RefusedThreeTimesIsANetworkError) {
  ScopedEnv url("VELKOR_API_URL", FakeProvider::refused_url());
  std::string msg = failure();
  EXPECT_THAT(msg, StartsWith("Network error: "));
  EXPECT_GT(msg.size(), std::string("Network error: ").size());
  EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::network_retry, Kind::network_retry}));
  EXPECT_EQ(out.text(), "");
}

TEST_F(ApiCallTest, FailuresAfterTheRequestWasSentAreNotRetried) {
  use_fake();
  for (auto ending : {FakeResponse::Ending::reset, FakeResponse::Ending::cut}) {
    FakeResponse r = FakeResponse::stream({FakeResponse::content_delta("half")}, false);
    r.ending = ending;
    server.push(r);
  }
  FakeResponse no_reply;
  no_reply.send_head = false;
  no_reply.ending = FakeResponse::Ending::cut;
  server.push(no_reply);
  for (int i = 0; i < 3; ++i) {
    std::string msg = failure();
    EXPECT_FALSE(msg.empty());
    EXPECT_THAT(msg, ::testing::Not(StartsWith("Network error")));
  }
  EXPECT_EQ(server.request_count(), 3u);
  EXPECT_EQ(out.text(), "");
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
  opts.retries = 1;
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
  opts.rate_limit_wait = 60;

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
