#include "voice/realtime_config.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace orvo::voice {

namespace {

nlohmann::json pcm_format() { return {{"type", "audio/pcm"}, {"rate", 24000}}; }

}  // namespace

nlohmann::json session_update_message(const RealtimeConfig& config) {
    nlohmann::json input = {{"format", pcm_format()}, {"transport", "binary"}};
    if (!config.keyterms.empty()) input["transcription"] = {{"keyterms", config.keyterms}};
    nlohmann::json output = {{"format", pcm_format()}, {"transport", "binary"}};
    output["speed"] = std::isfinite(config.speed) ? nlohmann::json(config.speed) : nlohmann::json(nullptr);
    nlohmann::json session = {
        {"instructions", config.instructions},
        {"voice", config.voice},
        {"turn_detection", {{"type", "server_vad"}}},
        {"resumption", {{"enabled", true}}},
        {"audio", {{"input", std::move(input)}, {"output", std::move(output)}}},
    };
    if (config.replace->is_object() && !config.replace->empty()) session["replace"] = *config.replace;
    if (!config.tools.empty()) {
        auto& tools = session["tools"] = nlohmann::json::array();
        for (const auto& t : config.tools) tools.push_back(*t);
    }
    return {{"type", "session.update"}, {"session", std::move(session)}};
}

}  // namespace orvo::voice
