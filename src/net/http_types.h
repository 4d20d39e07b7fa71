#pragma once
// The plain values every HTTP piece shares: headers, requests and responses
// of the server, and the streaming body writer. No Beast, Asio or curl here.
#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cancellation.h"

namespace orvo::net {

// Header fields in arrival order; names compare without regard to case.
class Headers {
public:
    using Entry = std::pair<std::string, std::string>;

    Headers() = default;
    Headers(std::initializer_list<Entry> entries) : entries_(entries) {}

    // Replaces every field of that name.
    void set(std::string_view name, std::string_view value);
    // Appends another field (Set-Cookie style repeats).
    void add(std::string_view name, std::string_view value);
    void remove(std::string_view name);

    // The first field of that name.
    std::optional<std::string_view> get(std::string_view name) const;
    std::string value_or(std::string_view name, std::string_view fallback = {}) const;
    std::vector<std::string> get_all(std::string_view name) const;
    bool contains(std::string_view name) const { return get(name).has_value(); }

    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    const std::vector<Entry>& entries() const { return entries_; }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

private:
    std::vector<Entry> entries_;
};

bool iequals(std::string_view a, std::string_view b);

// Percent-decoding of a path segment, or of a query part when
// `plus_is_space` (form encoding). Malformed escapes are kept as they are.
std::string percent_decode(std::string_view s, bool plus_is_space = false);
// Percent-encoding of everything but the unreserved characters.
std::string percent_encode(std::string_view s);
// "a=1&b=x%20y" -> {a: 1, b: "x y"}; the first of repeated names wins.
std::map<std::string, std::string> parse_query(std::string_view query);

// One request as a handler sees it.
struct Request {
    std::string method;  // upper case, as sent: "GET"
    std::string target;  // as sent: "/api/x?y=1"
    std::string path;    // the target before '?', still percent-encoded
    std::string query;   // the raw text after '?'
    std::map<std::string, std::string> query_params;  // decoded
    Headers headers;
    std::string body;
    std::map<std::string, std::string> path_params;  // decoded `{name}` / `{*rest}` values
    std::string peer_address;
    std::uint16_t peer_port = 0;
    int http_version = 11;  // 10 or 11
    // Came in through the reverse tunnel (a connection the server adopted
    // as remote): set by the server alone, never from anything the request says.
    bool remote = false;

    // Values that middleware leaves for later layers and the handler.
    std::map<std::string, std::any, std::less<>> extensions;

    std::string param(std::string_view name) const;
    std::optional<std::string> query_param(std::string_view name) const;
    std::optional<std::string_view> header(std::string_view name) const { return headers.get(name); }

    template <typename T>
    void set_extension(std::string name, T value) {
        extensions.insert_or_assign(std::move(name), std::any(std::move(value)));
    }
    // Null when absent or of another type.
    template <typename T>
    const T* extension(std::string_view name) const {
        auto it = extensions.find(name);
        return it == extensions.end() ? nullptr : std::any_cast<T>(&it->second);
    }
};

// The writing end of a streamed response body. Every call may block for a
// while when the client reads slowly.
class StreamWriter {
public:
    virtual ~StreamWriter() = default;
    // Sends one piece of the body; false once the client is gone (or the
    // server stops): the producer should return.
    virtual bool write(std::string_view data) = 0;
    virtual bool closed() const = 0;
    // Cancelled when the client goes away or the server stops; a producer
    // that waits between events waits on this too.
    virtual const core::CancellationToken& gone() const = 0;
};

// Runs on the blocking pool after the handler returned; the body ends when it returns.
using StreamProducer = std::function<void(StreamWriter&)>;

struct Response {
    int status = 200;
    Headers headers;
    std::string body;
    StreamProducer stream;  // when set, the body is streamed and `body` is ignored

    static Response text(int status, std::string body, std::string_view content_type = "text/plain; charset=utf-8");
    // `json_text` must already be JSON.
    static Response json(int status, std::string json_text);
    static Response empty(int status);
    static Response streamed(std::string_view content_type, StreamProducer producer, int status = 200);
    // text/event-stream with no caching; the producer writes the "data: ...\n\n" frames.
    static Response sse(StreamProducer producer);
};

// The standard (IANA) reason phrase of a status ("Not Found"); none for a
// number without one.
std::optional<std::string_view> standard_reason(int status);
// The same, or "Unknown".
std::string_view status_reason(int status);

}  // namespace orvo::net
