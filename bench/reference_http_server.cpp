// The smallest Boost.Beast HTTP server we compare our own with: a fixed
// number of network threads on one io_context, keep-alive, and every
// request answered on the network thread with the same JSON body as our
// GET /health. Nothing else: no routing, no middleware, no pool.
//
//   reference_http_server PORT [THREADS]     (default 2 threads)
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr const char* kBody = R"({"status":"ok","version":"0.0.0"})";

// One connection, handling one request at a time: read() leads to answer(), which leads back to
// read() until an error or a request without keep-alive. Each pending operation holds a shared
// pointer to the session, so it must be owned by a shared_ptr before start(), and it is destroyed,
// closing the socket, once no operation is left.
class Session : public std::enable_shared_from_this<Session> {
public:
    explicit Session(tcp::socket s) : stream_(std::move(s)) {}
    void start() { read(); }

private:
    void read() {
        // Clears the last request's fields before the next is parsed. buffer_ is kept, since it
        // may already hold the start of a following request.
        req_ = {};
        http::async_read(stream_, buffer_, req_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            // A client that closes its side also arrives here as an error.
            if (ec) return self->close();
            self->answer();
        });
    }

    void answer() {
        res_ = {};
        res_.version(req_.version());
        res_.result(http::status::ok);
        res_.set(http::field::content_type, "application/json");
        // Must follow version(): the Connection header this writes depends on it, as HTTP/1.1
        // stays open by default and HTTP/1.0 does not.
        res_.keep_alive(req_.keep_alive());
        res_.body() = kBody;
        // Sets Content-Length from the body, so it comes after the body is assigned.
        res_.prepare_payload();
        // The write refers to res_ until it completes, which is why the response is a member and
        // not a local.
        http::async_write(stream_, res_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec || !self->res_.keep_alive()) return self->close();
            self->read();
        });
    }

    void close() {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    http::request<http::empty_body> req_;
    http::response<http::string_body> res_;
};

class Listener : public std::enable_shared_from_this<Listener> {
public:
    Listener(asio::io_context& io, tcp::endpoint ep) : io_(io), acceptor_(io) {
        acceptor_.open(ep.protocol());
        // Has to be set before bind to have effect there. These calls throw on failure, for
        // instance when the port is taken.
        acceptor_.set_option(asio::socket_base::reuse_address(true));
        acceptor_.bind(ep);
        acceptor_.listen(asio::socket_base::max_listen_connections);
    }
    void accept() {
        // Each connection gets its own strand, so one session's handlers never overlap although
        // several threads run the io_context.
        acceptor_.async_accept(asio::make_strand(io_), [self = shared_from_this()](beast::error_code ec, tcp::socket s) {
            if (!ec) {
                s.set_option(tcp::no_delay(true), ec);
                std::make_shared<Session>(std::move(s))->start();
            }
            // Accepts again even after an error, so one failed connection does not stop the
            // listener. The pending accept also keeps this object alive and io.run() from
            // returning.
            self->accept();
        });
    }

private:
    asio::io_context& io_;
    tcp::acceptor acceptor_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PORT [THREADS]\n", argv[0]);
        return 2;
    }
    auto port = static_cast<unsigned short>(std::atoi(argv[1]));
    // Zero, a negative number or text that is no number gives one thread.
    int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
    asio::io_context io(threads);
    std::make_shared<Listener>(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port))->accept();
    std::vector<std::thread> pool;
    // Counts from 1 because the main thread also runs the loop: with 2 threads, one is started
    // here.
    for (int i = 1; i < threads; ++i) pool.emplace_back([&io] { io.run(); });
    io.run();
    for (auto& t : pool) t.join();
}
