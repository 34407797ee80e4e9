#include "tools/web_tools.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

#include "platform/json_text.h"
#include "platform/text.h"
#include "tool_test_support.h"
#include "tools/registry.h"

namespace velkor {
namespace {

// A loopback HTTP server on a free port, serving a few fixed routes.
class LoopbackServer {
 public:
  LoopbackServer() {
    using httplib::Request;
    using httplib::Response;
    svr_.Get("/missing", [](const Request&, Response& res) {
      res.status = 404;
      res.set_content("no such page", "text/plain");
    });
    svr_.Get("/hello", [](const Request&, Response& res) {
      res.set_content("hello body", "text/plain; charset=utf-8");
    });
    svr_.Get("/moved", [](const Request&, Response& res) { res.set_redirect("/hello", 302); });
    svr_.Post("/moved", [](const Request&, Response& res) { res.set_redirect("/echo", 303); });
    svr_.Post("/kept", [](const Request&, Response& res) { res.set_redirect("/echo", 307); });
    svr_.Get("/loop", [](const Request&, Response& res) { res.set_redirect("/loop", 302); });
    svr_.Get("/big", [](const Request&, Response& res) {
      std::string body;
      for (int i = 0; i < 10000; ++i) body += static_cast<char>('a' + i % 26);
      res.set_content(body, "text/plain");
    });
    svr_.Get("/latin1", [](const Request&, Response& res) {
      res.set_content(std::string("caf\xE9 ok"), "text/plain; charset=iso-8859-1");
    });
    svr_.Get("/none", [](const Request&, Response& res) { res.status = 200; });
    svr_.Get("/slow", [](const Request&, Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      res.set_content("late", "text/plain");
    });
    svr_.Get("/page", [](const Request&, Response& res) {
      res.set_content(
          "<html><head><style>p { color: red }</style><script src=x>alert(1)</script></head>"
          "<body><h1>Title</h1>\n\n<p>Text &amp; more</p>   <SCRIPT>kept()</SCRIPT></body></html>",
          "text/html");
    });
    auto echo = [](const Request& req, Response& res) {
      std::string out = req.method + "\n";
      for (const char* h : {"X-Test", "Content-Type", "User-Agent", "Authorization"}) {
        if (req.has_header(h)) out += std::string(h) + ": " + req.get_header_value(h) + "\n";
      }
      out += "body=" + req.body;
      res.set_content(out, "text/plain");
    };
    svr_.Get("/echo", echo);
    svr_.Post("/echo", echo);
    svr_.Put("/echo", echo);
    svr_.Delete("/echo", echo);
    svr_.Get("/to-other-host", [this](const Request&, Response& res) {
      res.set_redirect("http://localhost:" + std::to_string(port_) + "/echo", 302);
    });
    svr_.Get("/header-names", [](const Request& req, Response& res) {
      std::string out;
      for (const auto& [name, value] : req.headers) out += to_lower_ascii(name) + "\n";
      res.set_content(out, "text/plain");
    });
    svr_.Get("/to-other-host-names", [this](const Request&, Response& res) {
      res.set_redirect("http://localhost:" + std::to_string(port_) + "/header-names", 302);
    });
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackServer() {
    svr_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  httplib::Server svr_;
  int port_ = 0;
  std::thread thread_;
};

class WebToolsTest : public ::testing::Test {
 protected:
  tooltest::ScopedEnv no_proxy_{"no_proxy", "*"};
  tooltest::ScopedEnv no_proxy_upper_{"NO_PROXY", "*"};
  LoopbackServer server_;
  std::string wd_ = "/";
};

TEST_F(WebToolsTest, ErrorStatusesAreFailures) {
  TR r = impl_http_request({{"url", server_.url("/missing")}}, wd_);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.data, "HTTP Error 404: Not Found");
  r = impl_read_url({{"url", server_.url("/missing")}}, wd_);
  EXPECT_EQ(r.data, "HTTP Error 404: Not Found");
}

TEST_F(WebToolsTest, RedirectsFollowTheClientRules) {
  TR r = impl_http_request({{"url", server_.url("/moved")}}, wd_);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.data, "hello body");
  EXPECT_EQ(r.preview, "[200] text/plain; charset=utf-8\nhello body");
  // POST on 303 goes on as a GET without the body.
  r = impl_http_request({{"url", server_.url("/moved")}, {"method", "post"}, {"body", "a=1"}}, wd_);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.data, "GET\nUser-Agent: Velkor/5.1.0\nbody=");
  // POST on 307 is not followed.
  r = impl_http_request({{"url", server_.url("/kept")}, {"method", "POST"}, {"body", "x"}}, wd_);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.data, "HTTP Error 307: Temporary Redirect");
  r = impl_http_request({{"url", server_.url("/loop")}}, wd_);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.data, "HTTP Error 302: more than 10 redirects");
  // Credentials stay with the host they were meant for.
  r = impl_http_request({{"url", server_.url("/to-other-host")},
                         {"headers", {{"Authorization", "Bearer secret"}, {"X-Test", "kept"}}}},
                        wd_);
  EXPECT_TRUE(r.ok) << r.data;
  EXPECT_EQ(r.data, "GET\nX-Test: kept\nUser-Agent: Velkor/5.1.0\nbody=");
}

// Every header that looks like a credential stays behind, not only the standard ones.
TEST_F(WebToolsTest, CrossHostRedirectDropsEveryCredentialHeader) {
  struct Case {
    std::string name;
    bool forwarded;
  };
  const std::vector<Case> cases = {
      {"Authorization", false},   {"Proxy-Authorization", false},
      {"Cookie", false},          {"X-Api-Key", false},
      {"x-auth-user", false},     {"X-Access-TOKEN", false},
      {"X-Client-Secret", false}, {"Apikey", false},
      {"X-Test", true},           {"Accept-Language", true},
  };
  Json headers = Json::object();
  for (const auto& tc : cases) headers[tc.name] = "v";
  TR r =
      impl_http_request({{"url", server_.url("/to-other-host-names")}, {"headers", headers}}, wd_);
  ASSERT_TRUE(r.ok) << r.data;
  for (const auto& tc : cases) {
    bool seen = r.data.find(to_lower_ascii(tc.name) + "\n") != std::string::npos;
    EXPECT_EQ(seen, tc.forwarded) << tc.name;
  }
  // On the same host every header goes on.
  r = impl_http_request({{"url", server_.url("/header-names")}, {"headers", headers}}, wd_);
  for (const auto& tc : cases) {
    EXPECT_NE(r.data.find(to_lower_ascii(tc.name) + "\n"), std::string::npos) << tc.name;
  }
}

TEST_F(WebToolsTest, MethodHeadersAndBodyAreSentAsGiven) {
  TR r = impl_http_request({{"url", server_.url("/echo")},
                            {"method", "put"},
                            {"headers", {{"X-Test", 42}, {"User-Agent", "tester"}}},
                            {"body", "päyload"}},
                           wd_);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.data,
            "PUT\nX-Test: 42\nContent-Type: application/x-www-form-urlencoded\nUser-Agent: "
            "tester\nbody=päyload");
  r = impl_http_request({{"url", server_.url("/echo")}, {"method", "DELETE"}}, wd_);
  EXPECT_EQ(r.data, "DELETE\nUser-Agent: Velkor/5.1.0\nbody=");
  r = impl_http_request({{"url", server_.url("/echo")}, {"method", "GET / HTTP/1.1\r\nX: y"}}, wd_);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.data, "Invalid HTTP method: 'GET / HTTP/1.1\r\nX: Y'");
  r = impl_http_request(
      {{"url", server_.url("/echo")}, {"headers", {{"X-Test", "a\r\nInjected: 1"}}}}, wd_);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.data, "Invalid header value for 'X-Test'");
  r = run_tool("http_request", {{"url", server_.url("/echo")}, {"headers", {{"X-Test", true}}}},
               wd_);
  EXPECT_TRUE(starts_with(r.data, "Tool crash: header 'X-Test' must be a string, not boolean"));
}

TEST_F(WebToolsTest, LongAndUndecodableBodies) {
  TR r = impl_http_request({{"url", server_.url("/big")}}, wd_);
  EXPECT_TRUE(r.ok);
  ASSERT_EQ(r.data.size(), 6000u);
  EXPECT_EQ(r.data.substr(0, 3), "abc");
  EXPECT_EQ(r.preview, "[200] text/plain\n" + r.data.substr(0, 2000));
  r = impl_http_request({{"url", server_.url("/latin1")}}, wd_);
  EXPECT_EQ(r.data, "caf\uFFFD ok");
  r = impl_http_request({{"url", server_.url("/none")}}, wd_);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.data, "");
  EXPECT_EQ(r.preview, "[200] \n");
}

TEST_F(WebToolsTest, NetworkFailures) {
  // The server answers after 1.5 s; the read time-out ends the wait first.
  TR r = impl_http_request({{"url", server_.url("/slow")}, {"timeout", 0.5}}, wd_);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.data, "The read operation timed out");
  r = impl_http_request({{"url", "http://127.0.0.1:1/"}}, wd_);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.data.find("127.0.0.1"), std::string::npos) << r.data;
  r = impl_read_url({{"url", "file:///etc/passwd"}}, wd_);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.data, "unknown url type: 'file:///etc/passwd' (only http and https are fetched)");
  r = impl_http_request({{"url", server_.url("/echo")}, {"timeout", 0}}, wd_);
  EXPECT_EQ(r.data, "Invalid timeout 0: it must be more than 0 seconds");
}

TEST_F(WebToolsTest, ReadUrlTurnsThePageIntoText) {
  TR r = impl_read_url({{"url", server_.url("/page")}}, wd_);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.data, "Title\n\nText &amp; more\n\nkept()");
  EXPECT_EQ(r.preview, r.data);
  r = impl_read_url({{"url", server_.url("/echo")}}, wd_);
  EXPECT_EQ(r.data, "GET\nUser-Agent: Mozilla/5.0\nbody=");
}

TEST(HtmlToText, Steps) {
  struct Case {
    std::string html, text;
  };
  std::vector<Case> cases = {
      {"<p>Hi</p><script>x()</script>", "Hi"},
      {"<h1>Title</h1>\n\n<p>Text</p>", "Title\n\nText"},
      {"a<script type='x'>\nline\n</script>b", "ab"},
      {"a<scripts>x</script>b", "ab"},
      {"a<script>never closed", "a never closed"},
      {"a<style>x{}</style>b<STYLE>y</STYLE>", "ab y"},
      {"1 < 2 and 3 > 2", "1\n\n2"},
      {"x<>y", "x<>y"},
      {"a \u00a0\u00a0b  c", "a\n\nb  c"},
      {"   \n\t", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(html_to_text(c.html), c.text);
  }
}

}  // namespace
}  // namespace velkor
