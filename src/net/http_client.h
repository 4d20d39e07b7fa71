#pragma once
// Outbound HTTP on libcurl. Blocking calls meant for tasks on the pool; one
// client is safe to use from many tasks at once and keeps idle connections
// for reuse.
//
//   HttpClient http;
//   auto r = http.send(HttpRequest::post_json(url, body).header("authorization", key));
//   auto s = http.stream_lines(req, [](std::string_view line) { ...; return true; });
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancellation.h"
#include "net/http_types.h"

namespace orvo::net {

struct HttpError {
    enum class Kind {
        ConnectionRefused,  // "connection refused"
        ConnectionReset,    // "connection reset"
        Timeout,            // "timeout"
        NoSuchHost,         // "no such host"
        TlsHandshake,       // "tls handshake"
        UnexpectedEof,      // "unexpected eof"
        TooManyRedirects,   // "too many redirects"
        Cancelled,          // "cancelled"
        InvalidRequest,     // "invalid request"
        AddressRefused,     // "address refused": the request's address filter said no
        Other,
    };
    Kind kind = Kind::Other;
    std::string message;  // starts with the marker above
    bool read_idle = false;  // Timeout: the answer sent nothing for the read limit
};

const char* to_string(HttpError::Kind kind);

struct FormField {
    std::string name;
    std::string value;
};

struct MultipartPart {
    std::string name;
    std::string data;
    std::string filename;      // empty: a plain field
    std::string content_type;  // empty: curl's default
};

// A transfer that brings fewer than `bytes_per_second` for `period` in a row
// ends with Timeout: a peer that trickles bytes to stay under a read limit
// still lets its caller go.
struct LowSpeedLimit {
    std::size_t bytes_per_second = 0;
    std::chrono::seconds period{0};
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    Headers headers;
    // The body, sent as it is (give its Content-Type in `headers`) ...
    std::string body;
    // ... or, when not empty, an application/x-www-form-urlencoded body ...
    std::vector<FormField> form;
    // ... or, when not empty, a multipart/form-data body.
    std::vector<MultipartPart> multipart;

    // What is not set here comes from the client's options.
    std::optional<bool> follow_redirects;
    std::optional<int> max_redirects;
    std::optional<std::chrono::milliseconds> connect_timeout;
    std::optional<std::chrono::milliseconds> timeout;       // the whole exchange
    std::optional<std::chrono::milliseconds> read_timeout;  // longest wait between two reads
    std::optional<LowSpeedLimit> low_speed;
    // Addresses (IPv4 or IPv6 text) to connect to for the URL's host instead
    // of resolving it again; empty: the resolver's answer.
    std::vector<std::string> pinned_addresses;
    // When set, a socket is opened only to an address it accepts; any other
    // ends the call with AddressRefused. Such a request never goes through a
    // proxy, the environment's included.
    std::function<bool(std::string_view ip)> address_filter;
    // A redirect from https to plain http ends the call (InvalidRequest)
    // instead of being followed.
    bool refuse_https_downgrade = false;
    // At most this much of the body is kept; the transfer stops there and
    // the response says `body_truncated`.
    std::optional<std::size_t> max_body_bytes;
    // The call ends with Cancelled soon after this is cancelled.
    core::CancellationToken cancel = core::CancellationToken::none();

    static HttpRequest get(std::string url);
    static HttpRequest del(std::string url);
    static HttpRequest post_json(std::string url, std::string json_text);
    static HttpRequest put_json(std::string url, std::string json_text);
    static HttpRequest patch_json(std::string url, std::string json_text);
    static HttpRequest post_form(std::string url, std::vector<FormField> fields);
    static HttpRequest post_multipart(std::string url, std::vector<MultipartPart> parts);

    HttpRequest&& header(std::string_view name, std::string_view value) && {
        headers.set(name, value);
        return std::move(*this);
    }
    HttpRequest& header(std::string_view name, std::string_view value) & {
        headers.set(name, value);
        return *this;
    }
};

struct HttpResponse {
    int status = 0;
    Headers headers;
    std::string body;
    std::string url;  // where the answer came from, after redirects
    bool body_truncated = false;  // the body was cut at the request's max_body_bytes
    std::string reason;           // the status line's reason phrase, as the peer sent it

    bool ok() const { return status >= 200 && status < 300; }
};

// One line of a streamed body, without its "\n" or "\r\n"; false stops the
// transfer (the call still succeeds).
using LineCallback = std::function<bool(std::string_view line)>;

// The status and headers of a 2xx answer whose body is streamed, once they
// are complete and before the first line of the body.
using HeadCallback = std::function<void(const HttpResponse& head)>;

// A piece of a streamed body as it arrived; false stops the transfer (the
// call still succeeds).
using ChunkCallback = std::function<bool(std::string_view chunk)>;

class HttpClient {
public:
    struct Options {
        std::chrono::milliseconds connect_timeout{10'000};
        std::chrono::milliseconds timeout{0};       // 0: none
        std::chrono::milliseconds read_timeout{0};  // 0: none
        bool follow_redirects = true;
        int max_redirects = 10;
        std::string user_agent = "orvo";
        std::string ca_file;  // extra trust anchors (PEM); empty: the system's
        bool use_env_proxy = true;  // false: never a proxy from http_proxy and the like
        // A pooled connection idle this long is closed rather than reused;
        // 0: the library's default.
        std::chrono::seconds max_idle_age{0};
    };

    HttpClient();
    explicit HttpClient(Options options);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    std::expected<HttpResponse, HttpError> send(const HttpRequest& request) const;

    // Like send, but a 2xx body goes to `on_line` line by line as it arrives
    // (the response's body stays empty); another status keeps its body in
    // the response. A line split over reads, and a UTF-8 character with it,
    // comes out whole; a last line without a newline comes out at the end.
    // `on_head`, when given, learns the answer's head before the first line.
    std::expected<HttpResponse, HttpError> stream_lines(const HttpRequest& request, const LineCallback& on_line,
                                                        const HeadCallback& on_head = {}) const;

    // Like stream_lines, but the 2xx body goes to `on_chunk` in the pieces
    // it arrives in, unchanged (binary bodies).
    std::expected<HttpResponse, HttpError> stream_chunks(const HttpRequest& request, const ChunkCallback& on_chunk,
                                                         const HeadCallback& on_head = {}) const;

    std::expected<HttpResponse, HttpError> get(std::string url, Headers headers = {}) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvo::net
