#pragma once
// What a voice call reads: the chat runs' starter (its store, hub, runner
// and transports, for the stored turns, the Kinn relay and the "orvo" tool's
// runs) and the address of the realtime model's service.
#include <string>

#include "server/chat/chat_run.h"

namespace orvo::server {

struct VoiceParts {
    RunStarter runs;
    std::string realtime_url;
};

}  // namespace orvo::server
