#pragma once
// GET /agent/voice-sample/{voice_id}: a short WAV clip of one of the
// realtime service's voices, made once by a one-turn session and then kept
// in the data directory's voice-samples folder.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "net/http_types.h"
#include "server/http/api_routes.h"

namespace orvo::db {
class Store;
}

namespace orvo::server {

struct VoiceSampleParts {
    std::shared_ptr<db::Store> store;
    std::string gateway_url;  // the OrvoAI gateway's base URL
    std::chrono::milliseconds collect_limit{20'000};
};

// The 44-byte header of 16-bit mono PCM at 24000 Hz, then the bytes.
std::string wav_file(std::string_view pcm);

net::Response get_voice_sample(const VoiceSampleParts& parts, const std::string& voice_id);

void register_voice_handlers(VoiceSampleParts parts, ApiHandlers& api);

}  // namespace orvo::server
