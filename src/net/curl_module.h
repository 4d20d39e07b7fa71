#pragma once
// The boundary between the program and libcurl, a module beside the
// executable (orvo-curl.so) loaded on the first libcurl call, so that a
// program that has made no request yet maps none of libcurl's libraries
// (GnuTLS, Kerberos, LDAP, libssh2, nghttp2, librtmp, …): mapping and binding
// them was most of the dynamic loader's work at every start.
//
// The program defines the libcurl functions it calls itself (app/curl/
// curl_calls.cpp), each passing the call on to this table (filled from the
// system's libcurl when the module is not beside the program); the tests
// link libcurl as it is. Both sides are built from this header by the same
// compiler in the same build; kCurlModuleAbi guards against a module of
// another build.
#include <curl/curl.h>

namespace orvo::net {

inline constexpr int kCurlModuleAbi = 1;
inline constexpr const char* kCurlModuleEntry = "orvo_curl_module_open";
inline constexpr const char* kCurlModuleFile = "orvo-curl.so";

// libcurl's own functions, as the module's libcurl has them.
struct CurlModule {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_free) free;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_perform) easy_perform;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_easy_send) easy_send;
    decltype(&::curl_easy_recv) easy_recv;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
    decltype(&::curl_share_init) share_init;
    decltype(&::curl_share_setopt) share_setopt;
    decltype(&::curl_share_cleanup) share_cleanup;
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
    decltype(&::curl_url_set) url_set;
    decltype(&::curl_url_get) url_get;
    decltype(&::curl_url_strerror) url_strerror;
    decltype(&::curl_mime_init) mime_init;
    decltype(&::curl_mime_free) mime_free;
    decltype(&::curl_mime_addpart) mime_addpart;
    decltype(&::curl_mime_name) mime_name;
    decltype(&::curl_mime_filename) mime_filename;
    decltype(&::curl_mime_type) mime_type;
    decltype(&::curl_mime_data) mime_data;
};

// The module's entry: its table when `abi` is its own, else nullptr.
using CurlModuleOpen = const CurlModule* (*)(int abi);

}  // namespace orvo::net

// Defined by the module (curl/curl_entry.cpp).
extern "C" const orvo::net::CurlModule* orvo_curl_module_open(int abi);
