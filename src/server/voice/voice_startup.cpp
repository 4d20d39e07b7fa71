#include "server/voice/voice_startup.h"

#include <utility>

namespace orvo::server {

void start_voice(VoiceSampleParts parts, SubsystemRegistries into) {
    register_voice_handlers(std::move(parts), into.handlers);
}

}  // namespace orvo::server
