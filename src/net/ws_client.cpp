#include "net/ws_client.h"

#include "net/ws_client_conn.h"

namespace orvo::net {

namespace {

using wsc::ParsedUrl;

std::optional<ParsedUrl> parse_url(std::string_view url) {
    ParsedUrl p;
    if (url.starts_with("wss://")) {
        p.tls = true;
        url.remove_prefix(6);
    } else if (url.starts_with("ws://")) {
        url.remove_prefix(5);
    } else {
        return std::nullopt;
    }
    auto slash = url.find_first_of("/?");
    auto authority = url.substr(0, slash);
    p.target = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
    if (!p.target.empty() && p.target.front() == '?') p.target.insert(0, "/");
    // User info before an '@' is not supported, so such a URL is rejected rather than taken as
    // part of the host.
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
    if (authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        p.host = std::string(authority.substr(1, close - 1));
        auto rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            p.port = std::string(rest.substr(1));
        }
    } else {
        auto colon = authority.rfind(':');
        p.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) p.port = std::string(authority.substr(colon + 1));
    }
    if (p.host.empty()) return std::nullopt;
    if (p.port.empty()) p.port = p.tls ? "443" : "80";
    return p;
}

}  // namespace

std::expected<std::unique_ptr<WsClient>, WsError> WsClient::connect(std::string_view url, WsClientOptions options) {
    auto parsed = parse_url(url);
    if (!parsed) return std::unexpected(wsc::make_error(WsError::Kind::InvalidUrl, "invalid websocket url"));
    auto r = parsed->tls ? wsc::connect_tls(std::move(*parsed), std::move(options))
                         : wsc::connect_plain(std::move(*parsed), std::move(options));
    if (!r) return std::unexpected(r.error());
    return std::unique_ptr<WsClient>(new WsClient(std::move(*r)));
}

WsClient::WsClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
// shutdown() only posts the socket close; handlers still pending hold their own reference to the
// connection, so it may outlive this object.
WsClient::~WsClient() { impl_->shutdown(); }

std::expected<void, WsError> WsClient::send_text(std::string_view text) { return impl_->write(wsc::kText, text, 0); }
std::expected<void, WsError> WsClient::send_binary(std::string_view data) { return impl_->write(wsc::kBinary, data, 0); }
std::expected<void, WsError> WsClient::ping(std::string_view payload) { return impl_->write(wsc::kPing, payload, 0); }
std::expected<void, WsError> WsClient::close(std::uint16_t code, std::string_view reason) {
    // A control frame carries at most 125 bytes and the close code takes two, which leaves 123 for
    // the reason.
    return impl_->write(wsc::kClose, reason.substr(0, std::min<std::size_t>(reason.size(), 123)), code);
}
std::expected<WsMessage, WsError> WsClient::read(std::optional<std::chrono::milliseconds> timeout,
                                                 const core::CancellationToken& cancel) {
    return impl_->read(timeout, cancel);
}
bool WsClient::is_open() const { return impl_->open(); }
std::chrono::steady_clock::time_point WsClient::last_received() const {
    // last_frame holds raw steady_clock ticks so that it can be atomic; here they become a time
    // point again.
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(impl_->last_frame.load()));
}
void WsClient::abort() { impl_->shutdown(); }

}  // namespace orvo::net
