/*
 * Wraps net::WsClient so that a failure comes back as false or an empty optional, with the reason
 * of a failed connect or read kept in error_. A failed connect leaves client_ null, and the sends,
 * reads and close check for that, while client() needs ok() first.
 */
#include "support/ws_test_client.h"

namespace orvo::test {

WsTestClient::WsTestClient(std::uint16_t port, std::string path, net::Headers headers) {
    net::WsClientOptions opts;
    opts.headers = std::move(headers);
    opts.connect_timeout = std::chrono::seconds(10);
    auto c = net::WsClient::connect("ws://127.0.0.1:" + std::to_string(port) + path, std::move(opts));
    if (c) {
        client_ = std::move(*c);
    } else {
        error_ = c.error();
    }
}

bool WsTestClient::send(std::string_view text) { return client_ && client_->send_text(text).has_value(); }

bool WsTestClient::send_binary(std::string_view data) { return client_ && client_->send_binary(data).has_value(); }

std::optional<net::WsMessage> WsTestClient::next(std::chrono::milliseconds timeout) {
    if (!client_) return std::nullopt;
    // A time-out and a closed connection both give nothing; error_ tells them apart afterwards.
    auto m = client_->read(timeout);
    if (!m) {
        error_ = m.error();
        return std::nullopt;
    }
    return std::move(*m);
}

std::optional<std::string> WsTestClient::next_text(std::chrono::milliseconds timeout) {
    auto m = next(timeout);
    // A binary message is used up here and gives nothing, just as a time-out does.
    if (!m || m->binary) return std::nullopt;
    return std::move(m->data);
}

void WsTestClient::close(std::uint16_t code) {
    if (client_) (void)client_->close(code);
}

}  // namespace orvo::test
