// Forwarders for the libcurl functions the program uses; see lazy_lib.h. When libcurl cannot be
// loaded every call fails the way libcurl itself reports failures (a null handle or an error
// code), so callers show a network error instead of the program failing to start.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>

#include "platform/lazy_lib.h"

namespace {

template <class Fn>
Fn curl_fn(const char* name) {
  return reinterpret_cast<Fn>(velkor::lazy_symbol("libcurl.so.4", name));
}

#define VELKOR_CURL_FN(name) static const auto real = curl_fn<decltype(&::name)>(#name)

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  VELKOR_CURL_FN(curl_global_init);
  return real ? real(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void) {
  VELKOR_CURL_FN(curl_easy_init);
  return real ? real() : nullptr;
}

void curl_easy_cleanup(CURL* curl) {
  VELKOR_CURL_FN(curl_easy_cleanup);
  if (real) real(curl);
}

CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  VELKOR_CURL_FN(curl_easy_setopt);
  if (!real) return CURLE_FAILED_INIT;
  // libcurl reads exactly one argument, whose type the option number tells.
  va_list ap;
  va_start(ap, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = real(curl, option, va_arg(ap, long));
  } else if (option < CURLOPTTYPE_OFF_T) {
    rc = real(curl, option, va_arg(ap, void*));  // data and function pointers
  } else if (option < CURLOPTTYPE_BLOB) {
    rc = real(curl, option, va_arg(ap, curl_off_t));
  } else {
    rc = real(curl, option, va_arg(ap, void*));
  }
  va_end(ap);
  return rc;
}

CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  VELKOR_CURL_FN(curl_easy_getinfo);
  if (!real) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, info);
  CURLcode rc = real(curl, info, va_arg(ap, void*));  // always a pointer to the result
  va_end(ap);
  return rc;
}

const char* curl_easy_strerror(CURLcode code) {
  VELKOR_CURL_FN(curl_easy_strerror);
  return real ? real(code) : "the libcurl library could not be loaded";
}

void curl_free(void* p) {
  VELKOR_CURL_FN(curl_free);
  if (real) real(p);
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* data) {
  VELKOR_CURL_FN(curl_slist_append);
  return real ? real(list, data) : nullptr;
}

void curl_slist_free_all(struct curl_slist* list) {
  VELKOR_CURL_FN(curl_slist_free_all);
  if (real) real(list);
}

CURLM* curl_multi_init(void) {
  VELKOR_CURL_FN(curl_multi_init);
  return real ? real() : nullptr;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* curl) {
  VELKOR_CURL_FN(curl_multi_add_handle);
  return real ? real(multi, curl) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* curl) {
  VELKOR_CURL_FN(curl_multi_remove_handle);
  return real ? real(multi, curl) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  VELKOR_CURL_FN(curl_multi_perform);
  return real ? real(multi, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra_fds[], unsigned int extra_nfds,
                          int timeout_ms, int* ret) {
  VELKOR_CURL_FN(curl_multi_poll);
  return real ? real(multi, extra_fds, extra_nfds, timeout_ms, ret) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_wakeup(CURLM* multi) {
  VELKOR_CURL_FN(curl_multi_wakeup);
  return real ? real(multi) : CURLM_INTERNAL_ERROR;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* msgs_in_queue) {
  VELKOR_CURL_FN(curl_multi_info_read);
  return real ? real(multi, msgs_in_queue) : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
  VELKOR_CURL_FN(curl_multi_cleanup);
  return real ? real(multi) : CURLM_INTERNAL_ERROR;
}

CURLU* curl_url(void) {
  VELKOR_CURL_FN(curl_url);
  return real ? real() : nullptr;
}

void curl_url_cleanup(CURLU* handle) {
  VELKOR_CURL_FN(curl_url_cleanup);
  if (real) real(handle);
}

CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
  VELKOR_CURL_FN(curl_url_get);
  return real ? real(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
  VELKOR_CURL_FN(curl_url_set);
  return real ? real(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

}  // extern "C"
