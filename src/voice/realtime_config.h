#pragma once
// What one realtime speech session is set up with, and the session.update
// message the session task sends first.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/json_value.h"

namespace orvo::voice {

// The vendor's public realtime endpoint (no query).
inline constexpr std::string_view kVendorRealtimeUrl = "wss://api.x.ai/v1/realtime";

struct RealtimeConfig {
    std::string url{kVendorRealtimeUrl};
    std::string model = "grok-voice-latest";
    std::string api_key;  // the bearer credential; never logged
    std::string instructions;
    std::string voice = "eve";
    std::vector<std::string> keyterms;
    std::vector<core::JsonValue> tools;  // complete tool definitions
    std::optional<std::string> bot_id;
    std::optional<std::string> conversation_id;
    double speed = 1.0;
    core::JsonValue replace;  // an object (written form to spoken form); null counts as empty
};

// The error of the voice component; its display is
// "realtime voice error: " followed by the message.
struct VoiceError {
    std::string message;
    std::string display() const { return "realtime voice error: " + message; }
};

// {"session": {...}, "type": "session.update"} built from the record.
nlohmann::json session_update_message(const RealtimeConfig& config);

}  // namespace orvo::voice
