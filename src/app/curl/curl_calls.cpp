// The libcurl functions the program calls, each passed on to the libcurl of
// orvo-curl.so, which the first of them loads (see net/curl_module.h). A
// program without the module beside it (the plain executable of a release)
// takes the same functions from the system's libcurl by its library name.
// When neither can be had, every call fails the way libcurl fails for lack
// of memory (a null handle, CURLE_FAILED_INIT, ...) and the reason is logged
// once.
#include <cstdarg>
#include <expected>
#include <string>
#include <type_traits>

#include "core/log.h"
#include "app/libs/system_library.h"
#include "net/curl_module.h"
#include "platform/program_module.h"

namespace {

using orvo::net::CurlModule;

// The library name libcurl 7 and 8 install (the one the program linked
// before the module existed).
constexpr const char* kSystemCurl = "libcurl.so.4";

// The table filled from the system's libcurl; why not when a function is
// missing or the library cannot be loaded.
std::expected<const CurlModule*, std::string> system_curl() {
    void* lib = orvo::app::system_library(kSystemCurl);
    if (!lib) return std::unexpected(std::string(kSystemCurl) + " cannot be loaded");
    // Static, because callers keep the returned pointer for the rest of the process.
    static CurlModule table{};
    std::string missing;
    // Looks up one function and goes on after a miss, so that the error names them all at once, as
    // in "libcurl.so.4 lacks curl_multi_poll, curl_multi_wakeup".
    auto take = [&](auto& slot, const char* name) {
        void* symbol = orvo::app::system_function(lib, name);
        if (!symbol) missing += std::string(missing.empty() ? "" : ", ") + name;
        // The cast takes the type of the slot itself, so nothing checks that the name given
        // belongs to that slot. Each pair below has to match by hand.
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
    };
    take(table.global_init, "curl_global_init");
    take(table.free, "curl_free");
    take(table.easy_init, "curl_easy_init");
    take(table.easy_setopt, "curl_easy_setopt");
    take(table.easy_perform, "curl_easy_perform");
    take(table.easy_cleanup, "curl_easy_cleanup");
    take(table.easy_getinfo, "curl_easy_getinfo");
    take(table.easy_strerror, "curl_easy_strerror");
    take(table.easy_send, "curl_easy_send");
    take(table.easy_recv, "curl_easy_recv");
    take(table.slist_append, "curl_slist_append");
    take(table.slist_free_all, "curl_slist_free_all");
    take(table.share_init, "curl_share_init");
    take(table.share_setopt, "curl_share_setopt");
    take(table.share_cleanup, "curl_share_cleanup");
    take(table.multi_init, "curl_multi_init");
    take(table.multi_add_handle, "curl_multi_add_handle");
    take(table.multi_remove_handle, "curl_multi_remove_handle");
    take(table.multi_perform, "curl_multi_perform");
    take(table.multi_poll, "curl_multi_poll");
    take(table.multi_wakeup, "curl_multi_wakeup");
    take(table.multi_info_read, "curl_multi_info_read");
    take(table.multi_cleanup, "curl_multi_cleanup");
    take(table.url, "curl_url");
    take(table.url_cleanup, "curl_url_cleanup");
    take(table.url_set, "curl_url_set");
    take(table.url_get, "curl_url_get");
    take(table.url_strerror, "curl_url_strerror");
    take(table.mime_init, "curl_mime_init");
    take(table.mime_free, "curl_mime_free");
    take(table.mime_addpart, "curl_mime_addpart");
    take(table.mime_name, "curl_mime_name");
    take(table.mime_filename, "curl_mime_filename");
    take(table.mime_type, "curl_mime_type");
    take(table.mime_data, "curl_mime_data");
    // A table with an empty slot is never handed out, which lets the wrappers below call through a
    // slot without testing it.
    if (!missing.empty()) return std::unexpected(std::string(kSystemCurl) + " lacks " + missing);
    return &table;
}

// Chooses where the functions come from and logs the reason when there is no source. Only curl()
// calls it, and only once.
const CurlModule* load() {
    static const orvo::core::Logger log("orvo_net::curl");
    auto fail = [](const std::string& why) -> const CurlModule* {
        log.error("libcurl is not available: " + why);
        return nullptr;
    };
    // The system's libcurl is tried only when the module has no path. A module that is found but
    // gives no table counts as a failure and is not replaced by the system's copy.
    auto path = orvo::platform::program_module_path(orvo::net::kCurlModuleFile);
    if (!path) {
        auto table = system_curl();
        if (!table) {
            return fail(std::string(orvo::net::kCurlModuleFile) + " is not installed beside the program, and " +
                        table.error());
        }
        return *table;
    }
    // The entry name and the ABI number go along with the request, so a change to the layout of
    // CurlModule concerns both the module and this program.
    auto table = orvo::platform::program_module_table<CurlModule>(path->string(), orvo::net::kCurlModuleEntry,
                                                                 orvo::net::kCurlModuleAbi);
    if (!table) return fail(table.error().message());
    return *table;
}

// The static initialiser runs load() on the first call, and other threads calling meanwhile wait
// for it. The result is final: after a failure every later call gets null again, with no second
// attempt and no second log line.
const CurlModule* curl() {
    static const CurlModule* const table = load();
    return table;
}

// An option's one argument is of the type its number's range gives
// (CURLOPTTYPE_*), as libcurl itself reads it.
using AnyFunction = void (*)();

// Reads the argument with the type the caller passed, since a va_list has no record of types. The
// ranges are tested in rising order, so an upper bound is enough for each: CURLOPT_TIMEOUT (13) is
// read as a long, CURLOPT_URL (10002) as a pointer, CURLOPT_WRITEFUNCTION (20011) as a function,
// CURLOPT_INFILESIZE_LARGE (30115) as a curl_off_t, and blobs from 40000 on as a pointer again.
CURLcode setopt_from(const CurlModule& m, CURL* easy, CURLoption option, va_list args) {
    if (option < CURLOPTTYPE_OBJECTPOINT) return m.easy_setopt(easy, option, va_arg(args, long));
    if (option < CURLOPTTYPE_FUNCTIONPOINT) return m.easy_setopt(easy, option, va_arg(args, void*));
    if (option < CURLOPTTYPE_OFF_T) return m.easy_setopt(easy, option, va_arg(args, AnyFunction));
    if (option < CURLOPTTYPE_BLOB) return m.easy_setopt(easy, option, va_arg(args, curl_off_t));
    return m.easy_setopt(easy, option, va_arg(args, void*));
}

// Share options are numbered without type ranges, so they are told apart by name. The data kind to
// share or unshare is an enum value, which arrives as an int; what is left, such as the user data,
// is read as a pointer.
CURLSHcode share_setopt_from(const CurlModule& m, CURLSH* share, CURLSHoption option, va_list args) {
    switch (option) {
        case CURLSHOPT_SHARE:
        case CURLSHOPT_UNSHARE:
            return m.share_setopt(share, option, va_arg(args, int));
        case CURLSHOPT_LOCKFUNC:
        case CURLSHOPT_UNLOCKFUNC:
            return m.share_setopt(share, option, va_arg(args, AnyFunction));
        default:
            return m.share_setopt(share, option, va_arg(args, void*));
    }
}

}  // namespace

extern "C" {

// As with the other wrappers, whichever call comes first pays for the loading.
CURLcode curl_global_init(long flags) {
    auto m = curl();
    return m ? m->global_init(flags) : CURLE_FAILED_INIT;
}

// Does nothing without a table. No memory of libcurl can be waiting then, because no wrapper could
// have handed any out; the same holds for the other release functions below.
void curl_free(void* p) {
    if (auto m = curl()) m->free(p);
}

CURL* curl_easy_init(void) {
    auto m = curl();
    return m ? m->easy_init() : nullptr;
}

// One variadic function cannot pass its "..." on to another, so the single argument is read out
// and given again. The result waits in rc because va_end has to run before the return.
CURLcode curl_easy_setopt(CURL* easy, CURLoption option, ...) {
    auto m = curl();
    if (!m) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, option);
    CURLcode rc = setopt_from(*m, easy, option, args);
    va_end(args);
    return rc;
}

CURLcode curl_easy_perform(CURL* easy) {
    auto m = curl();
    return m ? m->easy_perform(easy) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL* easy) {
    if (auto m = curl()) m->easy_cleanup(easy);
}

// Whatever the info, its argument is the address where the result goes (a long*, a char** and so
// on), so reading one pointer covers them all. Without a table nothing is written there.
CURLcode curl_easy_getinfo(CURL* easy, CURLINFO info, ...) {
    auto m = curl();
    if (!m) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, info);
    CURLcode rc = m->easy_getinfo(easy, info, va_arg(args, void*));
    va_end(args);
    return rc;
}

// The fallback is a string literal: like libcurl's own texts, it must not be freed.
const char* curl_easy_strerror(CURLcode code) {
    auto m = curl();
    return m ? m->easy_strerror(code) : "libcurl is not available";
}

// On CURLE_FAILED_INIT from here *sent keeps its old value, so the code has to be looked at before
// the count. The same goes for *received in curl_easy_recv.
CURLcode curl_easy_send(CURL* easy, const void* buffer, size_t length, size_t* sent) {
    auto m = curl();
    return m ? m->easy_send(easy, buffer, length, sent) : CURLE_FAILED_INIT;
}

CURLcode curl_easy_recv(CURL* easy, void* buffer, size_t length, size_t* received) {
    auto m = curl();
    return m ? m->easy_recv(easy, buffer, length, received) : CURLE_FAILED_INIT;
}

// Null means failure, and the list passed in still belongs to the caller. Assigning the result
// straight over the only pointer to it would lose the list.
struct curl_slist* curl_slist_append(struct curl_slist* list, const char* text) {
    auto m = curl();
    return m ? m->slist_append(list, text) : nullptr;
}

void curl_slist_free_all(struct curl_slist* list) {
    if (auto m = curl()) m->slist_free_all(list);
}

CURLSH* curl_share_init(void) {
    auto m = curl();
    return m ? m->share_init() : nullptr;
}

// Works like curl_easy_setopt, but share calls have an error enum of their own, so the code for a
// missing libcurl comes from CURLSHE_*.
CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
    auto m = curl();
    if (!m) return CURLSHE_NOT_BUILT_IN;
    va_list args;
    va_start(args, option);
    CURLSHcode rc = share_setopt_from(*m, share, option, args);
    va_end(args);
    return rc;
}

CURLSHcode curl_share_cleanup(CURLSH* share) {
    auto m = curl();
    return m ? m->share_cleanup(share) : CURLSHE_INVALID;
}

CURLM* curl_multi_init(void) {
    auto m = curl();
    return m ? m->multi_init() : nullptr;
}

// Without a table curl_multi_init has returned null, so a bad handle is the fitting answer here
// and in the other multi calls.
CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy) {
    auto m = curl();
    return m ? m->multi_add_handle(multi, easy) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* easy) {
    auto m = curl();
    return m ? m->multi_remove_handle(multi, easy) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
    auto m = curl();
    return m ? m->multi_perform(multi, running) : CURLM_BAD_HANDLE;
}

// Without a table this returns at once instead of waiting up to timeout_ms, and *ready is not set.
// A loop around it has to stop on the error code, or it would spin.
CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra_fds[], unsigned int extra_count, int timeout_ms,
                          int* ready) {
    auto m = curl();
    return m ? m->multi_poll(multi, extra_fds, extra_count, timeout_ms, ready) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_wakeup(CURLM* multi) {
    auto m = curl();
    return m ? m->multi_wakeup(multi) : CURLM_BAD_HANDLE;
}

// Null is also the normal sign that no message is left, so a loop that drains messages simply ends
// when there is no libcurl. *left is not written in that case.
CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
    auto m = curl();
    return m ? m->multi_info_read(multi, left) : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
    auto m = curl();
    return m ? m->multi_cleanup(multi) : CURLM_BAD_HANDLE;
}

CURLU* curl_url(void) {
    auto m = curl();
    return m ? m->url() : nullptr;
}

void curl_url_cleanup(CURLU* url) {
    if (auto m = curl()) m->url_cleanup(url);
}

CURLUcode curl_url_set(CURLU* url, CURLUPart what, const char* part, unsigned int flags) {
    auto m = curl();
    return m ? m->url_set(url, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

// The text stored in *part is allocated by libcurl and goes back through curl_free. Both wrappers
// use the one table, so the memory returns to the library it came from.
CURLUcode curl_url_get(CURLU* url, CURLUPart what, char** part, unsigned int flags) {
    auto m = curl();
    return m ? m->url_get(url, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

const char* curl_url_strerror(CURLUcode code) {
    auto m = curl();
    return m ? m->url_strerror(code) : "libcurl is not available";
}

curl_mime* curl_mime_init(CURL* easy) {
    auto m = curl();
    return m ? m->mime_init(easy) : nullptr;
}

void curl_mime_free(curl_mime* mime) {
    if (auto m = curl()) m->mime_free(mime);
}

curl_mimepart* curl_mime_addpart(curl_mime* mime) {
    auto m = curl();
    return m ? m->mime_addpart(mime) : nullptr;
}

CURLcode curl_mime_name(curl_mimepart* part, const char* name) {
    auto m = curl();
    return m ? m->mime_name(part, name) : CURLE_FAILED_INIT;
}

CURLcode curl_mime_filename(curl_mimepart* part, const char* filename) {
    auto m = curl();
    return m ? m->mime_filename(part, filename) : CURLE_FAILED_INIT;
}

CURLcode curl_mime_type(curl_mimepart* part, const char* type) {
    auto m = curl();
    return m ? m->mime_type(part, type) : CURLE_FAILED_INIT;
}

// The size is passed on as it is, so CURL_ZERO_TERMINATED keeps its meaning.
CURLcode curl_mime_data(curl_mimepart* part, const char* data, size_t size) {
    auto m = curl();
    return m ? m->mime_data(part, data, size) : CURLE_FAILED_INIT;
}

}  // extern "C"
