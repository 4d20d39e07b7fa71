#pragma once
// A scripted HTTP/1.1 server on an ephemeral loopback port, standing in for
// a remote peer (a model vendor, the cloud). Each request gets the next
// scripted response (or the handler's); the body goes out in the given
// pieces with the given delays, so a test can split it at any byte, stall
// between pieces, or cut the connection. Every request is recorded.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/http_types.h"

namespace orvo::test {

struct ScriptedChunk {
    std::string data;
    std::chrono::milliseconds delay_before{0};
};

struct ScriptedResponse {
    enum class Framing {
        ContentLength,  // Content-Length of all chunks; each chunk one write
        Chunked,        // Transfer-Encoding: chunked, one HTTP chunk per piece
        UntilClose,     // no length: the body ends when the connection closes
    };
    enum class Ending {
        Normal,
        Close,  // after the pieces, close without finishing the body (FIN)
        Reset,  // after the pieces, reset the connection (RST)
    };

    int status = 200;
    std::string reason;  // empty: the standard phrase of the status
    net::Headers headers;
    std::vector<ScriptedChunk> chunks;
    Framing framing = Framing::ContentLength;
    Ending ending = Ending::Normal;
    std::chrono::milliseconds delay_before_headers{0};

    static ScriptedResponse text(int status, std::string body, std::string content_type = "text/plain");
    // One piece per byte of `body` (chunked framing).
    static ScriptedResponse every_byte(std::string body, std::string content_type = "text/event-stream");
    // Pieces cut at the given offsets (chunked framing).
    static ScriptedResponse split_at(std::string body, std::vector<std::size_t> offsets,
                                     std::string content_type = "text/event-stream");
};

struct RecordedRequest {
    std::string method;
    std::string target;
    net::Headers headers;
    std::string body;
    int connection = 0;  // 1 for the first connection accepted, and so on
};

class FakeHttpServer {
public:
    using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;

    FakeHttpServer();
    // Listening on another local IPv4 address (e.g. one added to a test
    // network namespace's loopback).
    explicit FakeHttpServer(const std::string& ipv4_address);
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port><path>"
    std::string url(std::string_view path = "/") const;

    // Responses for the coming requests, in order; when none is queued the
    // handler answers, else 404.
    void enqueue(ScriptedResponse r);
    void set_handler(Handler h);

    std::vector<RecordedRequest> requests() const;
    // True when at least `n` requests arrived within the time-out.
    bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    int connections() const;

private:
    void accept_loop();
    void serve(int fd, int connection);
    bool pause(std::chrono::milliseconds d);  // false when stopping

    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::deque<ScriptedResponse> queue_;
    Handler handler_;
    std::vector<RecordedRequest> requests_;
    std::vector<int> open_fds_;
    int connections_ = 0;
    bool stopping_ = false;
    std::thread acceptor_;
    std::vector<std::thread> workers_;
};

}  // namespace orvo::test
