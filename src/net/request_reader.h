#pragma once
// One HTTP/1.x request read from bytes as they arrive, for requests that
// reach the program over a stream other than the server's own sockets (a
// tunnel's stream). Fed bytes in pieces of any size:
//
//   net::RequestReader reader(head_limit, body_limit);
//   while (reader.feed(next_bytes()) == net::RequestReader::Status::NeedMore) {}
//   if (reader.status() == net::RequestReader::Status::Done) use(reader.message(), reader.rest());
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvo::net {

struct ParsedRequest {
    std::string method;
    std::string target;                                       // as received
    std::vector<std::pair<std::string, std::string>> fields;  // in arrival order
    std::string body;                                         // a chunked body comes out whole
};

enum class RequestReadFault {
    HeadTooLarge,  // more than the head limit before the blank line
    BodyTooLarge,  // more than the body limit
    Malformed,     // not an HTTP/1.0 or HTTP/1.1 request
};

class RequestReader {
public:
    enum class Status { NeedMore, Done, Failed };

    RequestReader(std::size_t head_limit, std::size_t body_limit);
    ~RequestReader();
    RequestReader(const RequestReader&) = delete;
    RequestReader& operator=(const RequestReader&) = delete;

    // Once Done, bytes fed go to rest(); once Failed, they are dropped.
    Status feed(std::string_view bytes);
    Status status() const { return status_; }
    bool head_done() const;
    // Set once Done: the request, and the bytes that followed its end.
    ParsedRequest& message() { return message_; }
    std::string& rest() { return rest_; }
    // Set once Failed.
    RequestReadFault fault() const { return fault_; }

private:
    void finish();
    struct Parser;
    std::unique_ptr<Parser> parser_;
    std::size_t head_limit_;
    std::string pending_;
    Status status_ = Status::NeedMore;
    RequestReadFault fault_ = RequestReadFault::Malformed;
    ParsedRequest message_;
    std::string rest_;
};

}  // namespace orvo::net
