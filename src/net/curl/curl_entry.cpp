/*
 * Hands out the table of libcurl functions this module is linked with, through one exported C
 * function.
 */
#include "net/curl_module.h"

extern "C" __attribute__((visibility("default"))) const orvo::net::CurlModule* orvo_curl_module_open(int abi) {
    // The entries are matched by position and must follow the member order of CurlModule.
    // Neighbours such as mime_name and mime_filename have the same type, so swapping them would
    // still compile.
    static const orvo::net::CurlModule table{
        ::curl_global_init,   ::curl_free,           ::curl_easy_init,      ::curl_easy_setopt,
        ::curl_easy_perform,  ::curl_easy_cleanup,   ::curl_easy_getinfo,   ::curl_easy_strerror,
        ::curl_easy_send,     ::curl_easy_recv,      ::curl_slist_append,   ::curl_slist_free_all,
        ::curl_share_init,    ::curl_share_setopt,   ::curl_share_cleanup,  ::curl_multi_init,
        ::curl_multi_add_handle, ::curl_multi_remove_handle, ::curl_multi_perform, ::curl_multi_poll,
        ::curl_multi_wakeup,  ::curl_multi_info_read, ::curl_multi_cleanup, ::curl_url,
        ::curl_url_cleanup,   ::curl_url_set,        ::curl_url_get,        ::curl_url_strerror,
        ::curl_mime_init,     ::curl_mime_free,      ::curl_mime_addpart,   ::curl_mime_name,
        ::curl_mime_filename, ::curl_mime_type,      ::curl_mime_data};
    // A null answer keeps the caller from calling through a table of another layout.
    return abi == orvo::net::kCurlModuleAbi ? &table : nullptr;
}
