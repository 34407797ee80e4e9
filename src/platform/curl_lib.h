// libcurl, reached through a table of function pointers that is filled from the library on first
// use (see lazy_lib.h for why the library is not linked). The first call of curl_lib() also does
// libcurl's process-wide set-up, which loads the TLS library. When libcurl cannot be loaded every
// entry fails the way libcurl itself reports failures (a null handle or an error code, and
// "the libcurl library could not be loaded" from easy_strerror), so callers show a network error
// instead of the program failing to start.
//
// curl_easy_setopt and curl_easy_getinfo take their value through "...", and libcurl reads it
// with the type that the option's number range names; calling them with another type (an int for
// a long, say) is undefined. They are therefore called only through the typed curl_set_* and
// curl_get_* functions below, which pass exactly that type and refuse an option of another type
// with CURLE_BAD_FUNCTION_ARGUMENT.
//
// Thread-safe: the table is filled once and never changed or destroyed.
#pragma once

#include <curl/curl.h>

#include <type_traits>

namespace velkor {

struct CurlLib {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;    // through curl_set_* only
  decltype(&::curl_easy_getinfo) easy_getinfo;  // through curl_get_* only
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_free) free;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_wakeup) multi_wakeup;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_set) url_set;
};

const CurlLib& curl_lib();

// Whether `opt` takes a value of the kind named (by libcurl's numbering of options).
enum class CurlOptKind { long_value, pointer, function, off_t_value };
bool curl_option_is(CURLoption opt, CurlOptKind kind);

CURLcode curl_set_long(CURL* easy, CURLoption opt, long value);
CURLcode curl_set_off(CURL* easy, CURLoption opt, curl_off_t value);
// A string option; nullptr restores libcurl's default.
CURLcode curl_set_str(CURL* easy, CURLoption opt, const char* value);

// A data pointer (a header list, an error buffer, the user data of a callback), passed with its
// own type.
template <class T>
requires(!std::is_function_v<T>) CURLcode curl_set_ptr(CURL* easy, CURLoption opt, T* value) {
  if (!curl_option_is(opt, CurlOptKind::pointer)) return CURLE_BAD_FUNCTION_ARGUMENT;
  return curl_lib().easy_setopt(easy, opt, value);
}

// A callback, passed as the function pointer libcurl will call.
template <class R, class... Args>
CURLcode curl_set_callback(CURL* easy, CURLoption opt, R (*fn)(Args...)) {
  if (!curl_option_is(opt, CurlOptKind::function)) return CURLE_BAD_FUNCTION_ARGUMENT;
  return curl_lib().easy_setopt(easy, opt, fn);
}

CURLcode curl_get_long(CURL* easy, CURLINFO info, long* out);
CURLcode curl_get_off(CURL* easy, CURLINFO info, curl_off_t* out);
// The string belongs to the handle and lives as long as it does.
CURLcode curl_get_str(CURL* easy, CURLINFO info, char** out);

}  // namespace velkor
