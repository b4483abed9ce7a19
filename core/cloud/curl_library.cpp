/*
 * Binds libcurl's functions on first use into one table, kept in a function-local static so that
 * binding and curl_global_init happen once per process. bindCurl loads the library, resolves each
 * entry point by name, and only then initialises libcurl. If any step throws, the static stays
 * unset and the next curlLibrary call tries again.
 */
#include "cloud/curl_library.h"

#include <stdexcept>

#include "binding/late_library.h"

namespace hv {
namespace {

CurlLibrary bindCurl() {
  const LateLibrary library("libcurl.so.4", "HTTPS isteği başlatılamadı.");
  CurlLibrary curl{};
  library.resolve(curl.global_init, "curl_global_init");
  library.resolve(curl.share_init, "curl_share_init");
  library.resolve(curl.share_setopt, "curl_share_setopt");
  library.resolve(curl.easy_init, "curl_easy_init");
  library.resolve(curl.easy_setopt, "curl_easy_setopt");
  library.resolve(curl.easy_perform, "curl_easy_perform");
  library.resolve(curl.easy_getinfo, "curl_easy_getinfo");
  library.resolve(curl.easy_cleanup, "curl_easy_cleanup");
  library.resolve(curl.slist_append, "curl_slist_append");
  library.resolve(curl.slist_free_all, "curl_slist_free_all");
  library.resolve(curl.free, "curl_free");
  library.resolve(curl.url, "curl_url");
  library.resolve(curl.url_set, "curl_url_set");
  library.resolve(curl.url_get, "curl_url_get");
  library.resolve(curl.url_cleanup, "curl_url_cleanup");
  // Not thread-safe in libcurl's own words: done here, where the static's
  // guard keeps every other caller waiting.
  curl.global_init(CURL_GLOBAL_DEFAULT);
  return curl;
}

}  // namespace

const CurlLibrary& curlLibrary() {
  // The language runs this initialiser on one thread while concurrent callers wait, which the
  // comment in bindCurl relies on.
  static const CurlLibrary curl = bindCurl();
  return curl;
}

}  // namespace hv
