#pragma once
// libcurl, bound at the first HTTPS call (see binding/late_library.h): it
// and the TLS, Kerberos and LDAP libraries under it are the core's costliest
// to bind, and no cloud call is made before the program's window shows.
// The header is used for its types only.
#include <curl/curl.h>

namespace hv {

struct CurlLibrary {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_share_init) share_init;
  decltype(&::curl_share_setopt) share_setopt;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_free) free;
  decltype(&::curl_url) url;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_cleanup) url_cleanup;
};

// The table, bound and given curl_global_init once, by the first caller;
// throws "HTTPS isteği başlatılamadı." when libcurl cannot be bound (and
// tries again at the next call).
const CurlLibrary& curlLibrary();

}  // namespace hv
