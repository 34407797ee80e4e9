#include "platform/curl_lib.h"

#include "platform/lazy_lib.h"

namespace velkor {
namespace {

// GCC cannot turn a lambda with "..." into a function pointer.
CURLcode no_setopt(CURL*, CURLoption, ...) { return CURLE_FAILED_INIT; }
CURLcode no_getinfo(CURL*, CURLINFO, ...) { return CURLE_FAILED_INIT; }

// The fallbacks of a table whose library is missing, then whatever the library provides.
CurlLib load() {
  CurlLib t;
  t.global_init = [](long) { return CURLE_FAILED_INIT; };
  t.easy_init = []() -> CURL* { return nullptr; };
  t.easy_cleanup = [](CURL*) {};
  t.easy_setopt = no_setopt;
  t.easy_getinfo = no_getinfo;
  t.easy_strerror = [](CURLcode) { return "the libcurl library could not be loaded"; };
  t.free = [](void*) {};
  t.slist_append = [](curl_slist*, const char*) -> curl_slist* { return nullptr; };
  t.slist_free_all = [](curl_slist*) {};
  t.multi_init = []() -> CURLM* { return nullptr; };
  t.multi_add_handle = [](CURLM*, CURL*) { return CURLM_INTERNAL_ERROR; };
  t.multi_remove_handle = [](CURLM*, CURL*) { return CURLM_INTERNAL_ERROR; };
  t.multi_perform = [](CURLM*, int*) { return CURLM_INTERNAL_ERROR; };
  t.multi_poll = [](CURLM*, curl_waitfd*, unsigned, int, int*) { return CURLM_INTERNAL_ERROR; };
  t.multi_wakeup = [](CURLM*) { return CURLM_INTERNAL_ERROR; };
  t.multi_info_read = [](CURLM*, int*) -> CURLMsg* { return nullptr; };
  t.multi_cleanup = [](CURLM*) { return CURLM_INTERNAL_ERROR; };
  t.url = []() -> CURLU* { return nullptr; };
  t.url_cleanup = [](CURLU*) {};
  t.url_get = [](CURLU*, CURLUPart, char**, unsigned) { return CURLUE_OUT_OF_MEMORY; };
  t.url_set = [](CURLU*, CURLUPart, const char*, unsigned) { return CURLUE_OUT_OF_MEMORY; };

  void* lib = open_library("libcurl.so.4");
  bind_symbol(lib, "curl_global_init", t.global_init);
  bind_symbol(lib, "curl_easy_init", t.easy_init);
  bind_symbol(lib, "curl_easy_cleanup", t.easy_cleanup);
  bind_symbol(lib, "curl_easy_setopt", t.easy_setopt);
  bind_symbol(lib, "curl_easy_getinfo", t.easy_getinfo);
  bind_symbol(lib, "curl_easy_strerror", t.easy_strerror);
  bind_symbol(lib, "curl_free", t.free);
  bind_symbol(lib, "curl_slist_append", t.slist_append);
  bind_symbol(lib, "curl_slist_free_all", t.slist_free_all);
  bind_symbol(lib, "curl_multi_init", t.multi_init);
  bind_symbol(lib, "curl_multi_add_handle", t.multi_add_handle);
  bind_symbol(lib, "curl_multi_remove_handle", t.multi_remove_handle);
  bind_symbol(lib, "curl_multi_perform", t.multi_perform);
  bind_symbol(lib, "curl_multi_poll", t.multi_poll);
  bind_symbol(lib, "curl_multi_wakeup", t.multi_wakeup);
  bind_symbol(lib, "curl_multi_info_read", t.multi_info_read);
  bind_symbol(lib, "curl_multi_cleanup", t.multi_cleanup);
  bind_symbol(lib, "curl_url", t.url);
  bind_symbol(lib, "curl_url_cleanup", t.url_cleanup);
  bind_symbol(lib, "curl_url_get", t.url_get);
  bind_symbol(lib, "curl_url_set", t.url_set);
  t.global_init(CURL_GLOBAL_DEFAULT);
  return t;
}

bool info_is(CURLINFO info, int type) { return (info & CURLINFO_TYPEMASK) == type; }

}  // namespace

// Function pointers only: nothing is torn down at exit, when a reader thread may still be
// calling through the table.
static_assert(std::is_trivially_destructible_v<CurlLib>);

const CurlLib& curl_lib() {
  static const CurlLib lib = load();
  return lib;
}

bool curl_option_is(CURLoption opt, CurlOptKind kind) {
  switch (kind) {
    case CurlOptKind::long_value:
      return opt < CURLOPTTYPE_OBJECTPOINT;
    case CurlOptKind::pointer:
      return opt >= CURLOPTTYPE_OBJECTPOINT && opt < CURLOPTTYPE_FUNCTIONPOINT;
    case CurlOptKind::function:
      return opt >= CURLOPTTYPE_FUNCTIONPOINT && opt < CURLOPTTYPE_OFF_T;
    case CurlOptKind::off_t_value:
      return opt >= CURLOPTTYPE_OFF_T && opt < CURLOPTTYPE_BLOB;
  }
  return false;
}

CURLcode curl_set_long(CURL* easy, CURLoption opt, long value) {
  if (!curl_option_is(opt, CurlOptKind::long_value)) return CURLE_BAD_FUNCTION_ARGUMENT;
  return curl_lib().easy_setopt(easy, opt, value);
}

CURLcode curl_set_off(CURL* easy, CURLoption opt, curl_off_t value) {
  if (!curl_option_is(opt, CurlOptKind::off_t_value)) return CURLE_BAD_FUNCTION_ARGUMENT;
  return curl_lib().easy_setopt(easy, opt, value);
}

CURLcode curl_set_str(CURL* easy, CURLoption opt, const char* value) {
  if (!curl_option_is(opt, CurlOptKind::pointer)) return CURLE_BAD_FUNCTION_ARGUMENT;
  return curl_lib().easy_setopt(easy, opt, value);
}

CURLcode curl_get_long(CURL* easy, CURLINFO info, long* out) {
  if (!info_is(info, CURLINFO_LONG)) return CURLE_BAD_FUNCTION_ARGUMENT;
  return curl_lib().easy_getinfo(easy, info, out);
}

CURLcode curl_get_off(CURL* easy, CURLINFO info, curl_off_t* out) {
  if (!info_is(info, CURLINFO_OFF_T)) return CURLE_BAD_FUNCTION_ARGUMENT;
  return curl_lib().easy_getinfo(easy, info, out);
}

CURLcode curl_get_str(CURL* easy, CURLINFO info, char** out) {
  if (!info_is(info, CURLINFO_STRING)) return CURLE_BAD_FUNCTION_ARGUMENT;
  return curl_lib().easy_getinfo(easy, info, out);
}

}  // namespace velkor
