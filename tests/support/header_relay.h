#pragma once
// A loopback HTTP relay that passes every request on to one target URL with
// one header added (a client that cannot send it, such as a conformance
// suite, reaches a keyed endpoint through it). The answer comes back with
// its status, its Content-Type and its body.
#include <cstdint>
#include <memory>
#include <string>

namespace orvo::net {
class HttpServer;
}

namespace orvo::test {

class HeaderRelay {
public:
    HeaderRelay(std::string target_url, std::string header_name, std::string header_value);
    ~HeaderRelay();
    HeaderRelay(const HeaderRelay&) = delete;
    HeaderRelay& operator=(const HeaderRelay&) = delete;

    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path) const;

private:
    std::unique_ptr<net::HttpServer> server_;
};

}  // namespace orvo::test
