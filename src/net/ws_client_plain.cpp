#include "net/ws_client_beast.h"

#include <thread>

namespace orvo::net::wsc {

// One network thread for every outbound WebSocket of the process.
asio::io_context& client_io() {
    // Never freed, because the detached thread uses the context until the process ends.
    static asio::io_context* io = [] {
        auto* ctx = new asio::io_context(1);
        std::thread([ctx] {
            auto guard = asio::make_work_guard(*ctx);
            for (;;) {
                // An exception from a handler leaves run(); entering it again keeps the other
                // connections going.
                try {
                    ctx->run();
                    return;
                } catch (...) {
                }
            }
        }).detach();
        return ctx;
    }();
    return *io;
}

std::expected<std::shared_ptr<WsClient::Impl>, WsError> connect_plain(ParsedUrl url, WsClientOptions options) {
    return connect_as<false>(std::move(url), std::move(options));
}

}  // namespace orvo::net::wsc
