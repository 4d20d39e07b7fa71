#pragma once
// The JSON payloads of the gateway frames: what this system writes
// (CONNECT, JOIN, MESSAGE) and what it reads (the authentication answer and
// a delivery). Written compactly; the objects inside a message's content
// carry their members in byte order of the names.
#include <optional>
#include <string>
#include <string_view>

#include "comm/comm_plugin.h"
#include "comm/gateway/gateway_frame.h"

namespace orvo::comm {

// {"botId","token"[,"agentName","agentHandle","agentColor","platform","hostname"]}
// in this order; an optional member only when its setting is not empty.
std::string connect_payload(const ConnectionSettings& settings);

struct AuthResult {
    bool ok = false;
    std::string reason;
    std::string token;
    std::string plan;
    std::string bot_id;
};
// None when the payload is no object with a boolean "ok" and string members.
std::optional<AuthResult> parse_auth_result(std::string_view payload);

// {"botId","stream","channelId","lastAckedSeq":0}, empty texts left out.
std::string join_payload(std::string_view bot_id, std::string_view stream, std::string_view channel_id);

// {"conversationId","stream","content"} with `content_json` written as it is.
std::string message_payload(std::string_view conversation_id, std::string_view stream, std::string_view content_json);

// The content of an outbound message: text, type, metadata (also repeated at
// the top level), attachments; members sorted.
std::string outbound_content(const CommMessage& message);
// {"status"?,"typing"}.
std::string typing_content(bool typing, const std::optional<std::string>& status);

struct Delivery {
    std::string sender_id;
    std::string stream;
    std::string content;  // compact JSON of the content value
    CommMessage message;  // every field but topic filled
};
// The delivery frame's message, or none when its payload is rejected.
std::optional<Delivery> parse_delivery(const GatewayFrame& frame, std::string_view payload);

}  // namespace orvo::comm
