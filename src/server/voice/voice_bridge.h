#pragma once
// One voice call from the connected realtime session to its end: client
// messages become session commands, session events become client messages,
// finished turns are stored (and relayed to Kinn), function calls run as
// detached tool runs.
#include <optional>
#include <string>

#include "core/channel.h"
#include "net/ws_session.h"
#include "server/router_parts.h"
#include "server/voice/voice_parts.h"
#include "voice/realtime_session.h"

namespace orvo::server {

// What the client socket delivers: its messages, then the channel closes
// when the socket does.
using VoiceClientInput = core::Receiver<net::WsMessage>;

inline constexpr std::size_t kVoiceToolResultCapacity = 8;

// Returns when the call is over. `query` carries the resolved agent id and a
// filled chat id.
void run_voice_bridge(net::WsSessionPtr client, VoiceClientInput input, VoiceParts parts, VoiceConversationQuery query,
                      voice::RealtimeSession session);

}  // namespace orvo::server
