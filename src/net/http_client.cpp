/*
 * Sends HTTP requests through libcurl and returns either a response or an error of a fixed set of
 * kinds. The public calls go to perform, which follows redirects itself and runs once for each
 * hop; once configures an easy handle, drives it on a borrowed multi handle and translates the
 * outcome. During a hop the callbacks share one Transfer, where they collect headers and body,
 * record why they stopped and note the last activity. Connections outlive a request through the
 * pool of multi handles, while DNS answers and TLS sessions are shared through the share handle.
 */
#include "net/http_client.h"

#include <curl/curl.h>
#include <dirent.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <set>

#include "core/log.h"
#include "net/socket_util.h"

namespace orvo::net {

// These texts open the message of each error built by make_error. The switch has no default, so
// the final return serves values outside the listed kinds.
const char* to_string(HttpError::Kind kind) {
    using K = HttpError::Kind;
    switch (kind) {
        case K::ConnectionRefused: return "connection refused";
        case K::ConnectionReset: return "connection reset";
        case K::Timeout: return "timeout";
        case K::NoSuchHost: return "no such host";
        case K::TlsHandshake: return "tls handshake";
        case K::UnexpectedEof: return "unexpected eof";
        case K::TooManyRedirects: return "too many redirects";
        case K::Cancelled: return "cancelled";
        case K::InvalidRequest: return "invalid request";
        case K::AddressRefused: return "address refused";
        case K::Other: return "request failed";
    }
    return "request failed";
}

namespace {

// The detail follows the kind's text, as in "timeout: no data for 500 ms"; without a detail the
// kind's text stands alone.
HttpError make_error(HttpError::Kind kind, std::string_view detail = {}) {
    std::string msg = to_string(kind);
    if (!detail.empty()) {
        msg += ": ";
        msg += detail;
    }
    return {kind, std::move(msg)};
}

HttpRequest with(std::string method, std::string url) {
    HttpRequest r;
    r.method = std::move(method);
    r.url = std::move(url);
    return r;
}

HttpRequest with_json(std::string method, std::string url, std::string json_text) {
    HttpRequest r = with(std::move(method), std::move(url));
    r.body = std::move(json_text);
    r.headers.set("Content-Type", "application/json");
    return r;
}

// The guard is static, so several clients in one process still initialise libcurl a single time,
// even when their first requests run at once.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer;
curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* addr);

// Gives the numeric form of an IPv4 or IPv6 address. An empty text means another family or a
// failed conversion, which open_socket treats as refused when a filter is set.
std::string address_text(const curl_sockaddr* addr) {
    char buf[INET6_ADDRSTRLEN] = {0};
    if (addr->family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&addr->addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf)) return buf;
    } else if (addr->family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr->addr);
        if (::inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf)) return buf;
    }
    return "";
}

// Two URLs have the same origin when scheme, host and port all match; a change of port alone is
// enough to make them differ.
struct Origin {
    std::string scheme, host, port;
    bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(const std::string& url) {
    CURLU* u = curl_url();
    if (!u) return std::nullopt;
    std::optional<Origin> out;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char *scheme = nullptr, *host = nullptr, *port = nullptr;
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
        curl_url_get(u, CURLUPART_HOST, &host, 0);
        // The scheme's default port is filled in, so an https URL without a port and one that
        // spells out 443 compare equal.
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
        out = Origin{scheme ? scheme : "", host ? host : "", port ? port : ""};
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(u);
    return out;
}

// What may follow a redirect to another origin; keys and cookies may not.
bool safe_across_origins(std::string_view name) {
    // The list names what may pass, so an unfamiliar header, such as a service's own key header,
    // is dropped on a change of origin.
    static constexpr std::array<std::string_view, 6> kSafe = {"accept",     "accept-language", "user-agent",
                                                               "content-type", "cache-control", "accept-encoding"};
    for (auto s : kSafe) {
        if (iequals(s, name)) return true;
    }
    return false;
}

// The state of one exchange, reached by the libcurl callbacks through their user pointer. It has
// to stay at the same address until the easy handle is cleaned up.
struct Transfer {
    const std::function<bool(std::string_view)>* address_filter = nullptr;
    std::string refused_address;  // set when the filter refused a socket
    std::optional<std::size_t> max_body;
    bool truncated = false;
    const LineCallback* on_line = nullptr;
    const ChunkCallback* on_chunk = nullptr;
    const HeadCallback* on_head = nullptr;
    const core::CancellationToken* cancel = nullptr;
    HttpResponse response;
    bool stream_body = false;
    bool stopped = false;  // the line callback asked to stop
    std::string pending;   // a line not yet ended
    // An exception must not unwind through libcurl's C code, so callbacks park it here and once
    // throws it again after the handles are released.
    std::exception_ptr error;
    // Starting at construction means the read time-out also covers the time before the first byte,
    // connecting included.
    std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
    curl_off_t last_dl = 0, last_ul = 0;

    // Passes one line to the callback without its "\r" and tells whether to go on. A false result,
    // after a stop or an exception, makes on_body return 0 and so ends the transfer.
    bool deliver(std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        try {
            if (!(*on_line)(line)) stopped = true;
        } catch (...) {
            error = std::current_exception();
            stopped = true;
        }
        return !stopped;
    }
};

// Every socket curl opens is close-on-exec from the first moment, and only
// to an address the request's filter accepts.
curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* addr) {
    auto* t = static_cast<Transfer*>(user);
    if (t && t->address_filter && *t->address_filter) {
        std::string ip = address_text(addr);
        // An address that cannot be put into text is refused without asking the filter, since
        // there is nothing to check.
        if (ip.empty() || !(*t->address_filter)(ip)) {
            t->refused_address = ip.empty() ? "?" : ip;
            // libcurl takes this as a failed attempt and may try another address of the host, so
            // the refusal is noted in the Transfer and judged at the end.
            return CURL_SOCKET_BAD;
        }
    }
    int fd = ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
    return fd < 0 ? CURL_SOCKET_BAD : fd;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::string_view line(data, size * n);
    t.last_activity = std::chrono::steady_clock::now();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // For "HTTP/1.1 404 Not Found" the first space is at 8, the three characters after it give
    // 404, and the text after the second space gives "Not Found". A line without a second space
    // leaves the reason empty.
    if (line.starts_with("HTTP/")) {
        t.response.headers = {};  // a new block: after 1xx or a redirect
        auto sp = line.find(' ');
        t.response.status = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
        // "HTTP/1.1 404 Not Found": what follows the code is the reason.
        const auto sp2 = sp == std::string_view::npos ? sp : line.find(' ', sp + 1);
        t.response.reason = sp2 == std::string_view::npos ? "" : std::string(line.substr(sp2 + 1));
        return size * n;
    }
    // The empty line closes a header block. Only a 2xx answer is streamed; the body of an error or
    // a redirect is collected in the response, so the caller's callbacks do not see it.
    if (line.empty()) {
        t.stream_body = (t.on_line || t.on_chunk) && t.response.status >= 200 && t.response.status < 300;
        // Status, reason and headers are ready for this callback, but the response's url is filled
        // in only after the transfer.
        if (t.stream_body && t.on_head && *t.on_head) {
            try {
                (*t.on_head)(t.response);
            } catch (...) {
                t.error = std::current_exception();
                t.stopped = true;
                // A count other than the one offered makes libcurl end the transfer with a write
                // error.
                return 0;
            }
        }
        return size * n;
    }
    auto colon = line.find(':');
    // A line without a colon is not a header field and is passed over.
    if (colon == std::string_view::npos) return size * n;
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    t.response.headers.add(line.substr(0, colon), value);
    return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    // libcurl expects this number back; the returns of 0 below are how the body callback ends a
    // transfer early.
    const size_t len = size * n;
    t.last_activity = std::chrono::steady_clock::now();
    if (t.cancel->is_cancelled()) return 0;
    if (!t.stream_body) {
        // With a cap of 10, 8 bytes held and 5 arriving, 2 are appended and the transfer stops. A
        // body of exactly 10 bytes is not marked as truncated.
        if (t.max_body && t.response.body.size() + len > *t.max_body) {
            t.response.body.append(data, *t.max_body - t.response.body.size());
            t.truncated = true;
            return 0;  // stops the transfer; the call still succeeds
        }
        t.response.body.append(data, len);
        return len;
    }
    std::string_view chunk(data, len);
    // Raw chunks go to the caller as they arrive, with no line cutting, and take precedence over
    // the line callback.
    if (t.on_chunk) {
        try {
            if (!(*t.on_chunk)(chunk)) t.stopped = true;
        } catch (...) {
            t.error = std::current_exception();
            t.stopped = true;
        }
        return t.stopped ? 0 : len;
    }
    std::size_t start = 0;
    // Complete the pending line first, then cut the lines inside this chunk.
    auto nl = chunk.find('\n');
    // When "ab" is pending and "c\nde" arrives, "abc" is delivered and the cutting goes on at
    // "de".
    if (!t.pending.empty() && nl != std::string_view::npos) {
        t.pending.append(chunk.substr(0, nl));
        std::string line = std::move(t.pending);
        t.pending.clear();
        if (!t.deliver(line)) return 0;
        start = nl + 1;
    } else if (!t.pending.empty()) {
        // No line end has come yet, so the whole chunk joins the pending text.
        t.pending.append(chunk);
        return len;
    }
    while ((nl = chunk.find('\n', start)) != std::string_view::npos) {
        if (!t.deliver(chunk.substr(start, nl - start))) return 0;
        start = nl + 1;
    }
    // The rest after the last line end waits for the next chunk, or for once to deliver it when
    // the stream ends without a line end.
    t.pending.append(chunk.substr(start));
    return len;
}

int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto& t = *static_cast<Transfer*>(user);
    // libcurl calls this repeatedly even when nothing moves, so only a changed byte count counts
    // as activity. Uploaded bytes count too, which keeps a long upload from looking idle.
    if (dlnow != t.last_dl || ulnow != t.last_ul) {
        t.last_dl = dlnow;
        t.last_ul = ulnow;
        t.last_activity = std::chrono::steady_clock::now();
    }
    // A non-zero result makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK.
    return t.cancel->is_cancelled() ? 1 : 0;
}

// Translates a libcurl failure into an error kind, using the system's errno where one code covers
// several causes. The detail is the handle's error buffer when it was filled, else libcurl's
// general text for the code.
HttpError map_curl_error(CURLcode code, long os_errno, const char* detail) {
    using K = HttpError::Kind;
    std::string d = detail && *detail ? detail : curl_easy_strerror(code);
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return make_error(K::NoSuchHost, d);
        case CURLE_COULDNT_CONNECT:
            if (os_errno == ETIMEDOUT) return make_error(K::Timeout, d);
            if (os_errno == ECONNRESET) return make_error(K::ConnectionReset, d);
            // An errno of 0, where the system gave no cause, is taken as a refused connection.
            if (os_errno == ECONNREFUSED || os_errno == 0) return make_error(K::ConnectionRefused, d);
            return make_error(K::Other, "connect failed: " + d);
        case CURLE_OPERATION_TIMEDOUT: return make_error(K::Timeout, d);
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_USE_SSL_FAILED: return make_error(K::TlsHandshake, d);
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE: return make_error(K::UnexpectedEof, d);
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
            // A send or receive failure with a reset or a broken pipe counts as a reset; without
            // any errno it counts as an unexpected end.
            if (os_errno == ECONNRESET || os_errno == EPIPE) return make_error(K::ConnectionReset, d);
            if (os_errno == 0) return make_error(K::UnexpectedEof, d);
            return make_error(K::Other, d);
        case CURLE_TOO_MANY_REDIRECTS: return make_error(K::TooManyRedirects, d);
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL: return make_error(K::InvalidRequest, d);
        default: return make_error(K::Other, d);
    }
}

// Lists the descriptors the process has open. The one used for reading the directory is left out,
// because it is closed again before the caller sees the set; the set is empty when the directory
// cannot be opened.
std::set<int> open_descriptors() {
    std::set<int> out;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        const int self = ::dirfd(d);
        while (auto* e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            int fd = std::atoi(e->d_name);
            if (fd != self) out.insert(fd);
        }
        ::closedir(d);
    }
    return out;
}

// curl_multi_init opens a wake-up socket pair without FD_CLOEXEC and has no
// hook for it: mark whatever descriptors appeared across the call.
CURLM* new_multi() {
    // The lock keeps two creations from overlapping, which would put one's descriptors into the
    // other's first snapshot.
    static std::mutex mu;
    std::lock_guard lk(mu);
    auto before = open_descriptors();
    CURLM* m = curl_multi_init();
    for (int fd : open_descriptors()) {
        if (!before.contains(fd)) set_cloexec(fd);
    }
    return m;
}

// A limit that libcurl rejects is logged and the request goes on without it.
void limit_set(CURLcode rc, const char* what) {
    static const core::Logger log("orvo_net::http_client");
    if (rc != CURLE_OK) log.error("http client limit not set", {{"limit", what}, {"error", curl_easy_strerror(rc)}});
}

// Other 3xx answers, such as 304, are not followed and reach the caller as they are.
bool is_redirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

}  // namespace

HttpRequest HttpRequest::get(std::string url) { return with("GET", std::move(url)); }
HttpRequest HttpRequest::del(std::string url) { return with("DELETE", std::move(url)); }
HttpRequest HttpRequest::post_json(std::string url, std::string json_text) {
    return with_json("POST", std::move(url), std::move(json_text));
}
HttpRequest HttpRequest::put_json(std::string url, std::string json_text) {
    return with_json("PUT", std::move(url), std::move(json_text));
}
HttpRequest HttpRequest::patch_json(std::string url, std::string json_text) {
    return with_json("PATCH", std::move(url), std::move(json_text));
}
HttpRequest HttpRequest::post_form(std::string url, std::vector<FormField> fields) {
    HttpRequest r = with("POST", std::move(url));
    r.form = std::move(fields);
    return r;
}
HttpRequest HttpRequest::post_multipart(std::string url, std::vector<MultipartPart> parts) {
    HttpRequest r = with("POST", std::move(url));
    r.multipart = std::move(parts);
    return r;
}

// What the requests of one client share: the options, the share handle and the idle multi handles.
// Each hop has an easy handle and a Transfer of its own, and holds its multi handle alone while it
// runs.
struct HttpClient::Impl {
    Options opts;
    CURLSH* share = nullptr;
    // One mutex for each kind of shared data, indexed by libcurl's own number for the kind, so
    // that DNS and TLS session access do not block each other.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    // Each multi handle keeps its own cache of idle connections; a request
    // borrows one (the most recently used first, so sequential requests
    // reuse their connection) and gives it back.
    std::mutex pool_mu;
    std::vector<CURLM*> idle;
    static constexpr std::size_t kMaxIdle = 16;

    explicit Impl(Options o) : opts(std::move(o)) {}
    ~Impl() {
        // The multi handles go first, closing their cached connections; the share's callbacks use
        // the mutexes, which as members still exist while this body runs.
        for (auto* m : idle) curl_multi_cleanup(m);
        if (share) curl_share_cleanup(share);
    }

    // libcurl (and the TLS library under it, whose start-up reads its
    // configuration and loads its providers: some 2 MB of pages) is set up
    // with the first request, not with the client: a program that makes
    // none at idle does not carry it.
    void ready() {
        std::call_once(ready_once, [this] {
            global_init();
            share = curl_share_init();
            // The lock callbacks are set before any data is shared, since requests on several
            // threads use the share at once.
            curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock);
            curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
            curl_share_setopt(share, CURLSHOPT_USERDATA, this);
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        });
    }
    std::once_flag ready_once;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].unlock();
    }

    CURLM* take_multi() {
        {
            std::lock_guard lk(pool_mu);
            if (!idle.empty()) {
                auto* m = idle.back();
                idle.pop_back();
                return m;
            }
        }
        // Creation happens outside pool_mu, so a slow start of one handle does not hold up
        // requests that could take or return an idle one.
        return new_multi();
    }
    void give_back(CURLM* m) {
        {
            std::lock_guard lk(pool_mu);
            // Beyond the limit the handle is destroyed together with its cached connections, again
            // outside the lock.
            if (idle.size() < kMaxIdle) {
                idle.push_back(m);
                return;
            }
        }
        curl_multi_cleanup(m);
    }

    // `redirect_to` receives the Location as an absolute URL.
    struct Sinks {
        // Null pointers mean that nothing is streamed and the body is collected.
        const LineCallback* on_line = nullptr;
        const ChunkCallback* on_chunk = nullptr;
        const HeadCallback* on_head = nullptr;
    };
    std::expected<HttpResponse, HttpError> once(const HttpRequest& req, const Sinks& sinks, std::string& redirect_to);
    std::expected<HttpResponse, HttpError> perform(const HttpRequest& req, const Sinks& sinks);
};

// Runs one exchange without following a redirect. All handles are released before the outcome is
// judged, so the returns and rethrows after that point need no clean-up of their own.
std::expected<HttpResponse, HttpError> HttpClient::Impl::once(const HttpRequest& req, const Sinks& sinks,
                                                              std::string& redirect_to) {
    using K = HttpError::Kind;
    // A request cancelled beforehand does not touch libcurl at all.
    if (req.cancel.is_cancelled()) return std::unexpected(make_error(K::Cancelled));
    ready();
    CURL* easy = curl_easy_init();
    if (!easy) return std::unexpected(make_error(K::Other, "curl_easy_init"));
    char errbuf[CURL_ERROR_SIZE] = {0};
    Transfer t;
    t.on_line = sinks.on_line;
    t.on_chunk = sinks.on_chunk;
    t.on_head = sinks.on_head;
    t.cancel = &req.cancel;
    t.address_filter = &req.address_filter;
    t.max_body = req.max_body_bytes;

    // A value in the request overrides the client's option for this hop.
    const auto connect_timeout = req.connect_timeout.value_or(opts.connect_timeout);
    const auto timeout = req.timeout.value_or(opts.timeout);
    const auto read_timeout = req.read_timeout.value_or(opts.read_timeout);

    curl_easy_setopt(easy, CURLOPT_URL, req.url.c_str());
    // Keeps libcurl from using signals for its time-outs, which would not suit a program with
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_slist* resolve = nullptr;
    if (!req.pinned_addresses.empty()) {
        // The checked addresses stand in for a second look-up; they stay out
        // of the shared DNS cache.
        if (auto o = origin_of(req.url); o && !o->host.empty() && o->host.front() != '[') {
            // For host h, port 443 and the addresses A (IPv4) and B (IPv6) the entry reads
            // "h:443:A,[B]"; the brackets keep B's colons apart from the separators. A host that
            // is itself an IPv6 literal needs no look-up and gets no entry.
            std::string entry = o->host + ":" + o->port + ":";
            for (std::size_t i = 0; i < req.pinned_addresses.size(); ++i) {
                const auto& a = req.pinned_addresses[i];
                if (i) entry += ',';
                entry += a.find(':') != std::string::npos ? "[" + a + "]" : a;
            }
            resolve = curl_slist_append(resolve, entry.c_str());
            curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve);
        }
    } else {
        curl_easy_setopt(easy, CURLOPT_SHARE, share);
    }
    // An empty proxy also switches off the proxy variables of the environment. With a filter this
    // is needed because the socket would otherwise go to the proxy, and the filter would judge the
    // proxy's address instead of the target's.
    if (req.address_filter || !opts.use_env_proxy) curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Redirects are left to perform, which decides for each hop what may be sent along.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &t);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    // libcurl calls the progress function only when this is off; without it, cancellation and
    // upload activity would not be noticed there.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
    // A limit that did not take would leave a hung peer holding its caller.
    limit_set(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count())),
              "connect time-out");
    // Zero means no limit on the whole exchange.
    if (timeout.count() > 0)
        limit_set(curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count())), "time-out");
    // libcurl needs both the rate and the period, so neither is set unless both are positive.
    if (req.low_speed && req.low_speed->bytes_per_second > 0 && req.low_speed->period.count() > 0) {
        limit_set(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(req.low_speed->bytes_per_second)),
                  "low-speed limit");
        limit_set(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(req.low_speed->period.count())),
                  "low-speed time");
    }
    if (!opts.user_agent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, opts.user_agent.c_str());
    if (!opts.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, opts.ca_file.c_str());
    if (opts.max_idle_age.count() > 0)
        limit_set(curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, static_cast<long>(opts.max_idle_age.count())),
                  "idle connection age");

    // Declared out here because libcurl does not copy the post fields: the text must live until
    // the transfer is over.
    std::string form_body;
    curl_mime* mime = nullptr;
    const std::string& method = req.method;
    // Multipart parts take precedence over form fields, and form fields over the plain body.
    if (!req.multipart.empty()) {
        mime = curl_mime_init(easy);
        for (const auto& p : req.multipart) {
            auto* part = curl_mime_addpart(mime);
            curl_mime_name(part, p.name.c_str());
            curl_mime_data(part, p.data.data(), p.data.size());
            if (!p.filename.empty()) curl_mime_filename(part, p.filename.c_str());
            if (!p.content_type.empty()) curl_mime_type(part, p.content_type.c_str());
        }
        curl_easy_setopt(easy, CURLOPT_MIMEPOST, mime);
        if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else {
        const std::string* body = &req.body;
        if (!req.form.empty()) {
            for (const auto& f : req.form) {
                // Fields a=1 and b=2 become "a=1&b=2"; encoding name and value keeps a '&' or '='
                // inside them from being read as a separator.
                if (!form_body.empty()) form_body += '&';
                form_body += percent_encode(f.name);
                form_body += '=';
                form_body += percent_encode(f.value);
            }
            body = &form_body;
        }
        // POST, PUT and PATCH take the body path even when empty, so they announce a length of 0.
        // Any other method except HEAD takes it only when there is something to send.
        bool has_body = !body->empty() || method == "POST" || method == "PUT" || method == "PATCH";
        if (method == "HEAD") {
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        } else if (has_body) {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->data());
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
            // The post fields make libcurl use POST; this replaces the method's name and leaves
            // the body in place.
            if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        } else if (method != "GET") {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        }
    }

    curl_slist* headers = nullptr;
    bool has_content_type = false;
    for (const auto& [name, value] : req.headers) {
        if (iequals(name, "content-type")) has_content_type = true;
        // A trailing semicolon is libcurl's way to send a header without a value; "Name:" with
        // nothing after it would remove the header instead.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        headers = curl_slist_append(headers, line.c_str());
    }
    if (!req.form.empty() && !has_content_type) {
        headers = curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded");
    }
    headers = curl_slist_append(headers, "Expect:");  // no 100-continue round trip
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);

    CURLM* multi = take_multi();
    curl_multi_add_handle(multi, easy);
    // Cancelling from another thread wakes the poll below at once, so the request need not sit out
    // its wait.
    auto wake = req.cancel.on_cancel([multi] { curl_multi_wakeup(multi); });

    std::optional<HttpError> abort;
    int running = 1;
    while (running) {
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            abort = make_error(K::Other, "curl_multi_perform");
            break;
        }
        // A transfer that has just finished leaves before the cancellation check, so a late cancel
        // does not discard its result.
        if (!running) break;
        if (req.cancel.is_cancelled()) {
            abort = make_error(K::Cancelled);
            break;
        }
        int wait_ms = 100;
        if (read_timeout.count() > 0) {
            auto idle_for = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                  t.last_activity);
            if (idle_for >= read_timeout) {
                abort = make_error(K::Timeout, "no data for " + std::to_string(read_timeout.count()) + " ms");
                // Marks that the connection fell silent, which sets this time-out apart from one
                // of the whole request or of connecting.
                abort->read_idle = true;
                break;
            }
            // With a read time-out of 30000 ms and 29950 ms idle, the wait is 51 ms rather than
            // 100, so the next check falls just past the limit.
            wait_ms = static_cast<int>(std::min<long>(wait_ms, (read_timeout - idle_for).count() + 1));
        }
        curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
    }
    CURLcode code = CURLE_OK;
    if (!abort) {
        int left = 0;
        // The transfer's result comes only through this queue. After an abort it is not read, and
        // the abort decides the outcome.
        while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
            if (m->msg == CURLMSG_DONE && m->easy_handle == easy) code = m->data.result;
        }
    }
    long os_errno = 0;
    // The details are fetched while the easy handle lives; the strings belong to it and are copied
    // before the clean-up.
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
    char* effective = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    if (effective) t.response.url = effective;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (status) t.response.status = static_cast<int>(status);
    char* redirect = nullptr;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &redirect);
    // With following switched off, libcurl still works out the absolute target from the Location,
    // and gives none when there is no redirect.
    redirect_to = redirect ? redirect : "";

    // The wake-up is unregistered before the multi handle goes back, or a late cancel could reach
    // a handle that another request holds or that is already destroyed.
    wake.reset();
    // Removing the easy handle also ends a transfer that was aborted halfway, so the multi handle
    // returns to the pool with no work left.
    curl_multi_remove_handle(multi, easy);
    give_back(multi);
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    curl_slist_free_all(resolve);
    if (mime) curl_mime_free(mime);

    // A callback's exception outranks every other outcome, since the write error it caused is just
    // its consequence.
    if (t.error) std::rethrow_exception(t.error);
    if (abort) return std::unexpected(*abort);
    // A refused address matters only when the transfer failed; if another address of the host was
    // accepted and answered, the response stands.
    if (!t.refused_address.empty() && code != CURLE_OK) {
        return std::unexpected(make_error(K::AddressRefused, t.refused_address));
    }
    t.response.body_truncated = t.truncated;
    // Reaching the body cap ended the transfer by a write error, which is a success with
    // body_truncated set.
    if (t.truncated && code == CURLE_WRITE_ERROR) code = CURLE_OK;
    if (code != CURLE_OK) {
        // A cancel noticed inside a callback arrives as one of these two codes and is reported as
        // cancelled, not as a failed request.
        if (req.cancel.is_cancelled() && (code == CURLE_ABORTED_BY_CALLBACK || code == CURLE_WRITE_ERROR)) {
            return std::unexpected(make_error(K::Cancelled));
        }
        // A line or chunk callback that asked to stop also causes a write error; the caller then
        // gets the response as a success.
        if (!(t.stopped && code == CURLE_WRITE_ERROR)) {
            return std::unexpected(map_curl_error(code, os_errno, errbuf));
        }
    }
    if (t.stream_body && !t.stopped && !t.pending.empty()) {
        std::string last = std::move(t.pending);
        // A last line without a line end is delivered here. Its wish to stop has no effect any
        // more, but an exception still has to be passed on.
        t.deliver(last);
        if (t.error) std::rethrow_exception(t.error);
    }
    return std::move(t.response);
}

// Repeats once for each hop until an answer is final, changing a copy of the request on the way.
// The caller's request is never altered.
std::expected<HttpResponse, HttpError> HttpClient::Impl::perform(const HttpRequest& request, const Sinks& sinks) {
    const bool follow = request.follow_redirects.value_or(opts.follow_redirects);
    const int max = request.max_redirects.value_or(opts.max_redirects);
    const auto started = std::chrono::steady_clock::now();
    const auto total = request.timeout.value_or(opts.timeout);
    const HttpRequest* cur = &request;
    HttpRequest next;
    for (int hop = 0;; ++hop) {
        std::string location;
        auto r = once(*cur, sinks, location);
        if (!r) return r;
        // A redirect without a usable target is returned like any other answer.
        if (!follow || !is_redirect(r->status) || location.empty()) return r;
        // A target that cannot be parsed has an empty scheme here and is refused as well.
        if (cur->refuse_https_downgrade && origin_of(cur->url).value_or(Origin{}).scheme == "https" &&
            origin_of(location).value_or(Origin{}).scheme != "https")
            return std::unexpected(make_error(HttpError::Kind::InvalidRequest, "redirect from https to http refused"));
        // With a maximum of 5, the redirects at hops 0 to 4 are followed and the sixth, at hop 5,
        // fails; a maximum of 0 fails on the first.
        if (hop >= max) {
            return std::unexpected(make_error(HttpError::Kind::TooManyRedirects, "more than " + std::to_string(max)));
        }
        // cur may point at next, so the changes go into a separate copy and the old URL stays
        // readable for the origin comparison.
        HttpRequest n = *cur;
        n.url = location;
        n.pinned_addresses.clear();  // for the first host only; the filter still holds
        // After 303, and after 301 or 302 to a POST, the next request is a GET without the body
        // and its content type. 307 and 308 keep method and body.
        if (r->status == 303 || ((r->status == 301 || r->status == 302) && n.method == "POST")) {
            if (n.method != "HEAD") n.method = "GET";
            n.body.clear();
            n.form.clear();
            n.multipart.clear();
            n.headers.remove("Content-Type");
        }
        auto from = origin_of(cur->url), to = origin_of(location);
        // An origin that cannot be worked out counts as a different one. Headers dropped here stay
        // dropped, even if a later hop leads back to the first origin.
        if (!from || !to || !(*from == *to)) {
            Headers kept;
            for (const auto& [name, value] : n.headers) {
                if (safe_across_origins(name)) kept.add(name, value);
            }
            n.headers = std::move(kept);
        }
        if (total.count() > 0) {  // the time-out covers every hop
            auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
            // With 30000 ms in all and 12000 spent, the next hop gets 18000. The floor of 1 ms
            // matters because 0 would mean no limit.
            n.timeout = std::max(std::chrono::milliseconds(1), total - spent);
        }
        next = std::move(n);
        cur = &next;
    }
}

HttpClient::HttpClient() : HttpClient(Options{}) {}
HttpClient::HttpClient(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}
HttpClient::~HttpClient() = default;

std::expected<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request) const {
    return impl_->perform(request, {});
}

std::expected<HttpResponse, HttpError> HttpClient::stream_lines(const HttpRequest& request, const LineCallback& on_line,
                                                                const HeadCallback& on_head) const {
    // The callbacks are passed by address, which holds because the call returns only when the
    // transfer is over. An empty on_head is allowed, as on_header tests it before calling.
    return impl_->perform(request, {.on_line = &on_line, .on_head = &on_head});
}

std::expected<HttpResponse, HttpError> HttpClient::stream_chunks(const HttpRequest& request,
                                                                 const ChunkCallback& on_chunk,
                                                                 const HeadCallback& on_head) const {
    return impl_->perform(request, {.on_chunk = &on_chunk, .on_head = &on_head});
}

std::expected<HttpResponse, HttpError> HttpClient::get(std::string url, Headers headers) const {
    HttpRequest r = HttpRequest::get(std::move(url));
    r.headers = std::move(headers);
    return send(r);
}

}  // namespace orvo::net
