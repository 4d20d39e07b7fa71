#pragma once
// Helpers shared by the network tests: a server on an ephemeral port and a
// raw loopback socket for exact wire checks.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "net/http_client.h"
#include "net/http_server.h"

namespace orvo::test {

// An HttpServer started on 127.0.0.1:0.
class TestServer {
public:
    explicit TestServer(net::Router router, net::ServerOptions opts = {});
    ~TestServer();
    std::uint16_t port() const { return server_->port(); }
    std::string url(std::string_view path) const;
    net::HttpServer& server() { return *server_; }

private:
    std::unique_ptr<net::HttpServer> server_;
};

// A blocking TCP connection to 127.0.0.1.
class RawConnection {
public:
    explicit RawConnection(std::uint16_t port, int rcvbuf = 0);
    ~RawConnection();
    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    bool send(std::string_view data);
    // One HTTP response (headers and a Content-Length or chunked body);
    // empty at the end of the stream or after the time-out.
    std::string read_response(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Reads until `marker` appears; everything read up to and including it.
    std::string read_until(std::string_view marker, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // True when the peer closed the connection (read gives 0) in time.
    bool wait_closed(std::chrono::milliseconds timeout = std::chrono::seconds(30));

private:
    bool fill(std::chrono::milliseconds timeout);
    int fd_ = -1;
    std::string buf_;
};

// The status code of a raw response ("HTTP/1.1 200 OK..." -> 200), 0 if none.
int status_of(std::string_view raw_response);
std::string body_of(std::string_view raw_response);
std::string header_of(std::string_view raw_response, std::string_view name);

}  // namespace orvo::test
