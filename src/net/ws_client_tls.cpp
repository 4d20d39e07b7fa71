#include "net/ws_client_beast.h"

namespace orvo::net::wsc {

std::expected<std::shared_ptr<WsClient::Impl>, WsError> connect_tls(ParsedUrl url, WsClientOptions options) {
    return connect_as<true>(std::move(url), std::move(options));
}

}  // namespace orvo::net::wsc
