#pragma once
// The voice routes at start-up: the voice samples made by the realtime
// service (the voice call's socket is the router's).
#include "server/http/subsystem_registries.h"
#include "server/voice/voice_sample.h"

namespace orvo::server {

void start_voice(VoiceSampleParts parts, SubsystemRegistries into);

}  // namespace orvo::server
