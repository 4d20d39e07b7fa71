#pragma once
// /ws/voice/conversation once its upgrade is admitted: decides the agent and
// the chat, refuses what it cannot serve with an error frame, connects the
// realtime session and runs the bridge until the call ends.
#include "net/ws_session.h"
#include "server/router_parts.h"
#include "server/voice/voice_parts.h"

namespace orvo::server {

net::WsCallbacks voice_conversation_session(VoiceParts parts, VoiceConversationQuery query);

}  // namespace orvo::server
