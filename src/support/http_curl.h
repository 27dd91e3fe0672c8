// libcurl, loaded when the first request needs it rather than with the program: with the
// libraries it brings (TLS, LDAP, SSH, RTMP) it costs about 20 ms before main(), which would
// delay the first window; the first request comes after the windows are up. Only support/http*
// calls curl, through curl() below.
#pragma once

#include <curl/curl.h>

namespace pellum::http {

// The functions of libcurl we call (without their curl_ prefix).
#define PELLUM_CURL_FUNCTIONS(X)                                                                    \
  X(global_init) X(easy_init) X(easy_cleanup) X(easy_reset) X(easy_setopt) X(easy_getinfo)          \
  X(easy_strerror) X(multi_init) X(multi_add_handle) X(multi_remove_handle) X(multi_perform)        \
  X(multi_info_read) X(multi_poll) X(multi_wakeup) X(multi_strerror) X(share_init) X(share_setopt)  \
  X(share_cleanup) X(slist_append) X(slist_free_all) X(url) X(url_set) X(url_get) X(url_cleanup)    \
  X(free)

struct Curl {
#define PELLUM_CURL_POINTER(name) decltype(&::curl_##name) name = nullptr;
  PELLUM_CURL_FUNCTIONS(PELLUM_CURL_POINTER)
#undef PELLUM_CURL_POINTER
};

// The loaded library, loaded by the first call (from any thread); a library that cannot be
// loaded, or lacks one of these functions, ends the program with a panic record that says so.
const Curl& curl();

}  // namespace pellum::http
