#pragma once
// One realtime speech session: the connection to the vendor's realtime
// endpoint and the task that drives it.
//
//   auto s = connect_realtime(std::move(config));   // dials, starts the task
//   s->commands.send(cmd::UserText{"hello"});
//   while (auto e = s->events.recv()) ...            // ends with the session
#include <expected>
#include <memory>
#include <string>

#include "core/channel.h"
#include "net/http_types.h"
#include "voice/realtime_config.h"
#include "voice/realtime_events.h"

namespace orvo::net {
class WsClient;
}

namespace orvo::voice {

inline constexpr std::size_t kSessionChannelCapacity = 64;

struct RealtimeSession {
    core::Sender<RealtimeCommand> commands;  // dropping every sender ends the task
    core::Receiver<RealtimeEvent> events;    // closes when the task has ended
};

// The handshake of a session: the URL with its query and the headers.
struct RealtimeDial {
    std::string url;
    net::Headers headers;
};

// "bad realtime url: ..." for a URL that does not parse or names another
// scheme than wss (ws only for a loopback host); "invalid bearer token" for
// a key that is no valid header value. An invalid bot id is left out.
std::expected<RealtimeDial, VoiceError> realtime_dial_request(const RealtimeConfig& config);

// Dials and starts the session task; "realtime dial failed: ..." when the
// connection or the handshake fails.
std::expected<RealtimeSession, VoiceError> connect_realtime(RealtimeConfig config);

// The session task over a connected socket (connect_realtime starts it on
// the pool; tests may run it over their own socket).
void run_realtime_session(std::unique_ptr<net::WsClient> ws, RealtimeConfig config,
                          core::Receiver<RealtimeCommand> commands, core::Sender<RealtimeEvent> events);

}  // namespace orvo::voice
