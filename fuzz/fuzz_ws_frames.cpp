// The server side of a WebSocket connection after the handshake: a Beast
// stream configured as the sessions configure theirs (server timeouts, the
// largest message; the default limit and a small one), reading whatever
// bytes the client sends until the connection ends, each message checked
// and taken as the session takes it.
#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "fuzz_support.h"
#include "net/request_head.h"
#include "net/ws_config.h"

namespace fuzz = orvo::fuzz;
namespace net = orvo::net;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

namespace {

const net::detail::RequestMessage& upgrade_request() {
    static const net::detail::RequestMessage req = [] {
        net::detail::RequestParser p;
        beast::error_code ec;
        const std::string head =
            "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:27895\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        p.put(boost::asio::buffer(head), ec);
        ORVO_FUZZ_CHECK(!ec && p.is_done());
        return p.release();
    }();
    return req;
}

void read_session(std::string_view bytes, const net::ServerOptions& opts) {
    boost::asio::io_context ioc;
    websocket::stream<beast::test::stream> ws(ioc);
    beast::test::stream client(ioc);
    ws.next_layer().connect(client);
    net::detail::configure_server_websocket(ws, opts);
    beast::error_code ec;
    ws.accept(upgrade_request(), ec);
    ORVO_FUZZ_CHECK(!ec);
    client.str();  // the 101 answer
    client.write_some(boost::asio::buffer(bytes.data(), bytes.size()), ec);
    client.close();

    beast::flat_buffer rbuf;
    for (int n = 0; n < 256; ++n) {
        ws.read(rbuf, ec);
        if (ec) {
            // What on_read keeps of the end: the close frame's code and reason.
            const auto& reason = ws.reason();
            if (ec == websocket::error::closed) ORVO_FUZZ_CHECK(reason.reason.size() <= 123);
            return;
        }
        const bool binary = !ws.got_text();
        const std::string data = beast::buffers_to_string(rbuf.data());
        rbuf.consume(rbuf.size());
        ORVO_FUZZ_CHECK(data.size() <= opts.ws_max_message_bytes);
        // The session fails the connection on a text message cut inside a
        // character (Beast misses that when the last frame is empty); every
        // text message it delivers is UTF-8.
        if (!binary && !net::detail::text_ends_on_whole_char(data)) return;
        if (!binary) ORVO_FUZZ_CHECK(fuzz::valid_utf8(data));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::as_text(data, size);
    read_session(bytes, net::ServerOptions{});
    net::ServerOptions small;
    small.ws_max_message_bytes = 64;
    read_session(bytes, small);
    return 0;
}
