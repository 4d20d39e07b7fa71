#pragma once
// The reverse tunnel: one secure WebSocket to the cloud's tunnel hub, a
// Yamux session over it in which the hub opens a stream per request, and
// each stream served against the local server (tunnel_stream.h).
//
//   auto r = run_tunnel(config.OrvoAI.TunnelURL, token, server, {});
//   if (!r) log("tunnel: " + r.error().text());
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "comm/tunnel/tunnel_stream.h"
#include "comm/tunnel/yamux_session.h"
#include "core/cancellation.h"

namespace orvo::comm {

struct TunnelError {
    enum class Kind { Dial, Mux };
    Kind kind = Kind::Dial;
    std::string cause;
    // "tunnel dial failed: {}" or "tunnel mux failed: {}".
    std::string text() const;
};

struct TunnelOptions {
    // The TCP connect, TLS and WebSocket opening together.
    std::chrono::milliseconds dial_timeout{30'000};
    TunnelStreamOptions stream;
    YamuxOptions mux;
    // Ends the connection (run_tunnel then returns success).
    core::CancellationToken cancel = core::CancellationToken::none();
    // Extra trusted certificates for the hub (PEM), for tests.
    std::string ca_pem;
};

// The cause of a Dial error when the hub address or the token is refused
// before anything is dialled; none when both may be used.
std::optional<std::string> tunnel_dial_refusal(std::string_view hub_url, std::string_view token);

// One connection from dial to end: success when the hub closes it in
// order, else the error. Streams still being served end on their own.
std::expected<void, TunnelError> run_tunnel(std::string_view hub_url, std::string_view token,
                                            std::shared_ptr<TunnelServer> server, const TunnelOptions& options = {});

}  // namespace orvo::comm
