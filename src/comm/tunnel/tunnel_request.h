#pragma once
// One HTTP/1.1 request read off a tunnel stream, and the form in which it
// is handed to the local server. Fed bytes as they come:
//
//   TunnelRequestReader reader;
//   while (reader.status() == TunnelRequestReader::Status::NeedMore) reader.feed(next_bytes());
//   if (reader.status() == TunnelRequestReader::Status::Done) forward(forwarded_bytes(reader.request()));
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/request_reader.h"

namespace orvo::comm {

inline constexpr std::size_t kTunnelHeadLimit = 64u * 1024u;
inline constexpr std::size_t kTunnelBodyLimit = 16u * 1024u * 1024u;

struct TunnelRequest {
    std::string method;
    // The target as received, for logs.
    std::string raw_target;
    // Decoded once, dot segments and repeated slashes removed; what every
    // decision and the local server's routing see.
    std::string path;
    std::optional<std::string> query;                          // the raw text after '?'
    std::vector<std::pair<std::string, std::string>> headers;  // those that are passed on
    std::string body;                                          // a chunked body comes out whole
    // A genuine WebSocket opening: GET, Upgrade: websocket, Connection:
    // upgrade, a key and version 13. Anything else is a plain request.
    bool websocket = false;
    // For a WebSocket: the bytes that followed the head.
    std::string leftover;
};

enum class TunnelRequestFault {
    HeadTooLarge,   // more than kTunnelHeadLimit before the blank line
    BodyTooLarge,   // more than kTunnelBodyLimit
    Malformed,      // not HTTP/1.x, or a path that decodes to control bytes
    NotOriginForm,  // an absolute-form, authority-form or "*" target
};

class TunnelRequestReader {
public:
    enum class Status { NeedMore, Done, Failed };

    TunnelRequestReader();
    ~TunnelRequestReader();
    TunnelRequestReader(const TunnelRequestReader&) = delete;
    TunnelRequestReader& operator=(const TunnelRequestReader&) = delete;

    Status feed(std::string_view bytes);
    Status status() const { return status_; }
    bool head_done() const;
    // Set once Done.
    const TunnelRequest& request() const { return request_; }
    // Set once Failed.
    TunnelRequestFault fault() const { return fault_; }

private:
    void finish();
    net::RequestReader reader_;
    Status status_ = Status::NeedMore;
    TunnelRequestFault fault_ = TunnelRequestFault::Malformed;
    TunnelRequest request_;
};

// The path decoded once, with "." and ".." segments and empty segments
// removed (a trailing slash is kept); none when it does not start with '/'
// or decodes to a control byte.
std::optional<std::string> normalise_request_path(std::string_view raw_path);

// The request as the local server receives it: the normalised path (each
// segment encoded again, so the server decodes exactly the normalised
// form), the passed-on headers, and then either "Connection: close" with
// the body and its Content-Length, or the WebSocket opening headers.
std::string forwarded_bytes(const TunnelRequest& request);

}  // namespace orvo::comm
