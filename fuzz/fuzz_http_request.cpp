// Request heads and bodies as the HTTP sessions read them: Beast's parser
// with the server's limits (the defaults, and small ones so the limits are
// reached), fed the connection's bytes in reads of any size, a keep-alive
// connection reading request after request from the same buffer. Each
// parsed message becomes the handler's Request; each failed read maps to the
// status the session answers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>

#include "fuzz_support.h"
#include "net/request_head.h"

namespace fuzz = orvo::fuzz;
namespace net = orvo::net;
namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace {

class Connection {
public:
    explicit Connection(const fuzz::Chunked& in) : pieces_(in.pieces) {}

    // Reads until the head (or the whole message) is in, as
    // http::async_read_header and http::async_read do.
    beast::error_code read(net::detail::RequestParser& p, bool whole) {
        for (;;) {
            if (whole ? p.is_done() : p.is_header_done()) return {};
            if (buffer_.size() > 0) {
                beast::error_code ec;
                const std::size_t n = p.put(buffer_.data(), ec);
                buffer_.consume(n);
                if (ec && ec != http::error::need_more) return ec;
                if (!ec && n > 0) continue;
            }
            if (next_ == pieces_.size()) {
                if (!p.got_some()) return http::error::end_of_stream;
                beast::error_code ec;
                p.put_eof(ec);
                if (ec) return ec;
                continue;
            }
            const auto piece = pieces_[next_++];
            if (piece.empty()) continue;
            auto room = buffer_.prepare(piece.size());
            std::memcpy(room.data(), piece.data(), piece.size());
            buffer_.commit(piece.size());
        }
    }

private:
    const std::vector<std::string_view>& pieces_;
    std::size_t next_ = 0;
    beast::flat_buffer buffer_;
};

void check_failure(const beast::error_code& ec) {
    const int status = net::detail::read_failure_status(ec);
    ORVO_FUZZ_CHECK(status == 0 || status == 400 || status == 413 || status == 431);
}

void serve(const fuzz::Chunked& in, const net::ServerOptions& opts) {
    Connection conn(in);
    for (int n = 0; n < 32; ++n) {
        net::detail::RequestParser parser;
        net::detail::limit_request_parser(parser, opts);
        if (auto ec = conn.read(parser, false)) return check_failure(ec);
        if (!parser.is_done()) {
            auto expect = parser.get()[http::field::expect];
            (void)net::iequals(expect, "100-continue");
            parser.eager(true);
            if (auto ec = conn.read(parser, true)) return check_failure(ec);
        }
        auto& msg = parser.get();
        const bool keep_alive = msg.keep_alive();
        const std::size_t fields = static_cast<std::size_t>(std::distance(msg.begin(), msg.end()));
        const std::string body = msg.body();
        ORVO_FUZZ_CHECK(body.size() <= opts.max_body_bytes);

        bool upgrade = false;
        net::Request req = net::detail::request_from_message(msg, upgrade);
        ORVO_FUZZ_CHECK(!req.method.empty());
        ORVO_FUZZ_CHECK(req.http_version == 10 || req.http_version == 11);
        ORVO_FUZZ_CHECK(req.path.find('?') == std::string::npos);
        const std::string rebuilt =
            req.target.find('?') == std::string::npos ? req.path : req.path + "?" + req.query;
        ORVO_FUZZ_CHECK(rebuilt == req.target);
        ORVO_FUZZ_CHECK(req.headers.size() == fields);
        ORVO_FUZZ_CHECK(upgrade ? req.body.empty() : req.body == body);
        (void)req.query_param("limit");
        (void)req.header("host");
        // An upgrade hands the socket over; a closing request ends it.
        if (upgrade || !keep_alive) return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::Chunked in = fuzz::chunk_input(fuzz::as_text(data, size));
    serve(in, net::ServerOptions{});
    net::ServerOptions small;
    small.max_header_bytes = 200;
    small.max_body_bytes = 32;
    serve(in, small);
    return 0;
}
