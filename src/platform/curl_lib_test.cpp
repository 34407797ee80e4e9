#include "platform/curl_lib.h"

#include <gtest/gtest.h>

#include <memory>

namespace velkor {
namespace {

TEST(CurlLib, OptionKindsFollowLibcurlsNumbering) {
  struct Case {
    CURLoption opt;
    CurlOptKind kind;
  } cases[] = {
      {CURLOPT_POST, CurlOptKind::long_value},
      {CURLOPT_HTTP_VERSION, CurlOptKind::long_value},
      {CURLOPT_URL, CurlOptKind::pointer},
      {CURLOPT_HTTPHEADER, CurlOptKind::pointer},
      {CURLOPT_WRITEDATA, CurlOptKind::pointer},
      {CURLOPT_WRITEFUNCTION, CurlOptKind::function},
      {CURLOPT_XFERINFOFUNCTION, CurlOptKind::function},
      {CURLOPT_POSTFIELDSIZE_LARGE, CurlOptKind::off_t_value},
  };
  const CurlOptKind kinds[] = {CurlOptKind::long_value, CurlOptKind::pointer, CurlOptKind::function,
                               CurlOptKind::off_t_value};
  for (const auto& c : cases) {
    for (CurlOptKind k : kinds) {
      EXPECT_EQ(curl_option_is(c.opt, k), k == c.kind) << c.opt << " " << static_cast<int>(k);
    }
  }
}

std::size_t ignore_body(char*, std::size_t size, std::size_t n, void*) { return size * n; }

TEST(CurlLib, TypedSettersPassTheirTypeAndRefuseOtherOptions) {
  const CurlLib& curl = curl_lib();
  std::unique_ptr<CURL, void (*)(CURL*)> easy(curl.easy_init(), curl.easy_cleanup);
  ASSERT_TRUE(easy) << "libcurl could not be loaded";
  CURL* e = easy.get();
  int data = 0;
  EXPECT_EQ(curl_set_long(e, CURLOPT_NOSIGNAL, 1L), CURLE_OK);
  EXPECT_EQ(curl_set_off(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{3}), CURLE_OK);
  EXPECT_EQ(curl_set_str(e, CURLOPT_URL, "http://127.0.0.1:9/"), CURLE_OK);
  EXPECT_EQ(curl_set_ptr(e, CURLOPT_WRITEDATA, &data), CURLE_OK);
  EXPECT_EQ(curl_set_callback(e, CURLOPT_WRITEFUNCTION, ignore_body), CURLE_OK);

  EXPECT_EQ(curl_set_long(e, CURLOPT_URL, 1L), CURLE_BAD_FUNCTION_ARGUMENT);
  EXPECT_EQ(curl_set_str(e, CURLOPT_POST, "1"), CURLE_BAD_FUNCTION_ARGUMENT);
  EXPECT_EQ(curl_set_off(e, CURLOPT_TIMEOUT_MS, curl_off_t{1}), CURLE_BAD_FUNCTION_ARGUMENT);
  EXPECT_EQ(curl_set_callback(e, CURLOPT_WRITEDATA, ignore_body), CURLE_BAD_FUNCTION_ARGUMENT);

  long code = -1;
  EXPECT_EQ(curl_get_long(e, CURLINFO_RESPONSE_CODE, &code), CURLE_OK);
  EXPECT_EQ(code, 0);  // nothing was sent
  char* url = nullptr;
  EXPECT_EQ(curl_get_str(e, CURLINFO_EFFECTIVE_URL, &url), CURLE_OK);
  EXPECT_STREQ(url, "http://127.0.0.1:9/");
  EXPECT_EQ(curl_get_str(e, CURLINFO_RESPONSE_CODE, &url), CURLE_BAD_FUNCTION_ARGUMENT);
  curl_off_t size = -1;
  EXPECT_EQ(curl_get_off(e, CURLINFO_RESPONSE_CODE, &size), CURLE_BAD_FUNCTION_ARGUMENT);
}

}  // namespace
}  // namespace velkor
