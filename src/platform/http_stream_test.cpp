#include "platform/http_stream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "fake_provider.h"
#include "platform/interrupt.h"
#include "temp_home.h"

namespace velkor {
namespace {

class HttpStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_interrupt_handlers();
    // An interrupt left pending by an earlier test would otherwise make the first wait of this one
    // throw Interrupted.
    take_interrupt();
    server.start();
  }
  // The streams are locals of the test body, so they are already destroyed when this check runs.
  void TearDown() override { EXPECT_TRUE(http_readers_finished(5)); }

  HttpRequest request(double timeout = 30) {
    HttpRequest r;
    r.url = server.url();
    r.headers = {{"Authorization", "Bearer k"}, {"Content-Type", "application/json"}};
    r.body = R"({"a": 1})";
    r.timeout = timeout;
    return r;
  }

  // Every item until the end marker.
  static std::vector<std::string> drain(HttpStream& s) {
    std::vector<std::string> lines;
    std::string_view line;
    while (true) {
      auto t = s.take(line, 10);
      if (t == HttpStream::Take::end) return lines;
      if (t == HttpStream::Take::timeout) {
        ADD_FAILURE() << "no end marker";
        return lines;
      }
      lines.emplace_back(line);
    }
  }

  FakeProvider server;
};

TEST_F(HttpStreamTest, PushesRawLinesWithLineFeedsThenEnd) {
  // Lines split across reads are joined; CR LF and a last line without a line feed stay raw.
  server.push(FakeResponse::raw({"data: a\nda", "ta: b\r\n", "\n", "tail"}, 0.02));
  HttpStream s(request());
  EXPECT_EQ(s.status(), 200);
  EXPECT_EQ(drain(s), (std::vector<std::string>{"data: a\n", "data: b\r\n", "\n", "tail"}));
  std::string_view line;
  EXPECT_EQ(s.take(line, 0.01), HttpStream::Take::end);  // the end marker stays
}

TEST_F(HttpStreamTest, SendsHeadersInOrderAndBodyExactly) {
  server.push(FakeResponse::raw({"ok\n"}));
  HttpRequest r = request();
  r.headers.emplace_back("HTTP-Referer", "https://example.org/");
  r.headers.emplace_back("X-Title", "T");
  HttpStream s(r);
  drain(s);
  auto got = server.requests().at(0);
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.target, "/v1/chat/completions");
  EXPECT_EQ(got.body, r.body);
  const std::vector<std::string> ours = {"Authorization", "Content-Type", "HTTP-Referer",
                                         "X-Title"};
  EXPECT_EQ(got.header_names(ours), ours);  // in this order
  EXPECT_EQ(got.header("Authorization"), "Bearer k");
  EXPECT_FALSE(got.header("Expect").has_value());
}

TEST_F(HttpStreamTest, ErrorStatusCarriesWholeBody) {
  std::string body(3000, 'x');
  // The byte 0xFF is never valid in UTF-8, so equality shows that the error body is carried as
  // plain bytes, neither decoded nor cut.
  body += "\xff end";
  server.push(FakeResponse::error(429, body));
  try {
    HttpStream s(request());
    FAIL() << "no error";
  } catch (const HttpStatusError& e) {
    EXPECT_EQ(e.status, 429);
    EXPECT_EQ(e.body, body);
  }
}

TEST_F(HttpStreamTest, RefusedConnectionCannotBeSent) {
  HttpRequest r = request();
  r.url = FakeProvider::refused_url();
  EXPECT_THROW(HttpStream s(r), HttpSendError);
}

TEST_F(HttpStreamTest, ErrorStatusCarriesTheResponseHeaders) {
  FakeResponse r = FakeResponse::error(503, "busy");
  r.headers = {{"Retry-After", "  3 "}, {"x-should-retry", "true"}};
  server.push(r);
  try {
    HttpStream s(request());
    FAIL() << "no error";
  } catch (const HttpStatusError& e) {
    EXPECT_EQ(e.status, 503);
    auto value = [&](const std::string& name) -> std::string {
      for (const auto& [n, v] : e.headers)
        if (n == name) return v;
      return "<none>";
    };
    EXPECT_EQ(value("Retry-After"), "3");
    EXPECT_EQ(value("x-should-retry"), "true");
    EXPECT_EQ(value("Content-Type"), "application/json");
  }
}

TEST_F(HttpStreamTest, ConnectionEndedBeforeAnyReplyByteIsNoReply) {
  for (auto ending : {FakeResponse::Ending::cut, FakeResponse::Ending::reset}) {
    FakeResponse no_reply;
    no_reply.send_head = false;
    no_reply.ending = ending;
    server.push(no_reply);
    EXPECT_THROW(HttpStream s(request()), HttpNoReplyError);
  }
  EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(HttpStreamTest, HeadersThatNeverComeRunIntoTheHeaderTimeout) {
  FakeResponse silent;
  silent.send_head = false;
  silent.ending = FakeResponse::Ending::stall;
  server.push(silent);
  HttpRequest r = request(30);
  r.header_timeout = 0.3;
  auto t0 = std::chrono::steady_clock::now();
  try {
    HttpStream s(r);
    FAIL() << "no error";
  } catch (const HttpHeaderTimeout& e) {
    EXPECT_STREQ(e.what(), "No response within 0.3 seconds");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));

  // Once the headers are in, a slow body is no concern of the header limit.
  server.push(FakeResponse::raw({"a\n", "b\n"}, 0.4));
  HttpStream s(r);
  EXPECT_EQ(drain(s), (std::vector<std::string>{"a\n", "b\n"}));
}

TEST_F(HttpStreamTest, BrokenBodyIsReadingFailureAfterTheLinesBeforeIt) {
  for (auto ending : {FakeResponse::Ending::cut, FakeResponse::Ending::reset}) {
    FakeResponse r = FakeResponse::raw({"one\n", "two\npart"}, 0.02);
    r.ending = ending;
    server.push(r);
    HttpStream s(request());
    std::string_view line;
    ASSERT_EQ(s.take(line, 10), HttpStream::Take::line);
    EXPECT_EQ(line, "one\n");
    ASSERT_EQ(s.take(line, 10), HttpStream::Take::line);
    EXPECT_EQ(line, "two\n");
    EXPECT_THROW(s.take(line, 10), HttpReadError);
  }
}

TEST_F(HttpStreamTest, StallTimesOutAndCloseLetsTheConnectionGo) {
  FakeResponse r = FakeResponse::raw({"first\n"});
  r.ending = FakeResponse::Ending::stall;
  server.push(r);
  server.push(FakeResponse::raw({"again\n"}));
  {
    HttpStream s(request());
    std::string_view line;
    ASSERT_EQ(s.take(line, 10), HttpStream::Take::line);
    EXPECT_EQ(s.take(line, 0.2), HttpStream::Take::timeout);
    s.close();
    s.close();
  }
  // The next request is served although the stalled one was never finished.
  HttpStream s2(request());
  EXPECT_EQ(drain(s2), std::vector<std::string>{"again\n"});
}

TEST_F(HttpStreamTest, InterruptEndsTheWaitForTheStatus) {
  FakeResponse silent;
  silent.send_head = false;
  silent.ending = FakeResponse::Ending::stall;
  server.push(silent);
  // The constructor blocks this thread, so the interrupt has to come from another one.
  std::thread ctrl_c([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    raise_interrupt();
  });
  EXPECT_THROW(HttpStream s(request()), Interrupted);
  // Destroying a joinable std::thread ends the process, so this line must be reached; EXPECT_THROW
  // continues after a failure, where ASSERT_THROW would return.
  ctrl_c.join();
}

TEST_F(HttpStreamTest, InterruptEndsTake) {
  FakeResponse r = FakeResponse::raw({"x\n"});
  r.ending = FakeResponse::Ending::stall;
  server.push(r);
  HttpStream s(request());
  std::string_view line;
  ASSERT_EQ(s.take(line, 10), HttpStream::Take::line);
  raise_interrupt();
  EXPECT_THROW(s.take(line, 60), Interrupted);
}

TEST_F(HttpStreamTest, SilentServerRunsIntoTheReadTimeout) {
  FakeResponse silent;
  silent.send_head = false;
  silent.ending = FakeResponse::Ending::stall;
  server.push(silent);
  // The one-second timeout applies to the wait for the status here, and the failure counts as a
  // read error because the request had gone out.
  EXPECT_THROW(HttpStream s(request(1)), HttpReadError);
}

TEST_F(HttpStreamTest, ProxyFromTheEnvironmentIsUsed) {
  ScopedEnv proxy("http_proxy", "http://127.0.0.1:" + std::to_string(server.port()));
  server.push(FakeResponse::raw({"via proxy\n"}));
  HttpRequest r = request();
  // The .invalid domain is reserved and never resolves, so an answer can come only through the
  // proxy.
  r.url = "http://provider.invalid/v1/chat/completions";
  HttpStream s(r);
  EXPECT_EQ(drain(s), std::vector<std::string>{"via proxy\n"});
  // A proxy is sent the whole URL as the target, where a direct request carries just the path.
  EXPECT_EQ(server.requests().at(0).target, "http://provider.invalid/v1/chat/completions");
}

// A reply line longer than the cap is never held whole: it is dropped with one marker line (which
// stream parsers pass over), and the lines around it come through as they are.
TEST_F(HttpStreamTest, ALineOverTheCapIsDroppedWithAMarker) {
  const std::size_t huge = kMaxStreamLineBytes + 4096;
  server.push(FakeResponse::raw(
      {"data: before\n", std::string(huge, 'x'), "\ndata: after\n", std::string(huge, 'y')}));
  HttpStream s(request());
  EXPECT_EQ(drain(s), (std::vector<std::string>{"data: before\n", dropped_line_marker(),
                                                "data: after\n", dropped_line_marker()}));
}

}  // namespace
}  // namespace velkor

namespace velkor {
namespace {

TEST_F(HttpStreamTest, AnUninterruptibleRequestWaitsThroughCtrlCAndShowsItsHeaders) {
  FakeResponse r = FakeResponse::raw({"a\n"});
  r.headers = {{"Mcp-Session-Id", "abc"}};
  server.push(r);
  HttpRequest q = request();
  q.interruptible = false;
  raise_interrupt();
  HttpStream s(q);
  EXPECT_EQ(s.header("mcp-session-id"), "abc");
  EXPECT_EQ(s.header("MCP-SESSION-ID"), "abc");
  EXPECT_EQ(s.header("x-absent"), "");
  std::string_view line;
  EXPECT_EQ(s.take(line, 10), HttpStream::Take::line);
  EXPECT_TRUE(take_interrupt());
}

}  // namespace
}  // namespace velkor
