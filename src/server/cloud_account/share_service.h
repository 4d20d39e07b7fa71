#pragma once
// Sharing a file of the data directory's "files" folder into a Kinn
// channel or to one bot, through the active cloud transport.
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "server/cloud_account/cloud_account_parts.h"
#include "server/cloud_account/cloud_call.h"
#include "types/error.h"

namespace orvo::server {

struct ShareRequest {
    std::string artifact;  // "/api/v1/files/{name}"
    std::string text;
    std::string channel_id;
    std::string to_bot_id;
};

// {"channels", "connected", "members"}: the bot's channels and the other
// member bots of its Kinns; empty lists when the link is down or a listing
// fails.
nlohmann::json share_targets(const CloudAccountParts& parts);

// Uploads the file and sends it with the text: "validation error: provide
// exactly one of channelId or toBotId", "validation error: artifact must be
// a file under /api/v1/files/", "not connected to OrvoAI" (409), "failed to
// upload artifact {}", "share send: {}".
std::expected<void, CloudFailure> share_artifact(const CloudAccountParts& parts, const ShareRequest& request);

}  // namespace orvo::server
