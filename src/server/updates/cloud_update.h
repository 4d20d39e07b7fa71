#pragma once
// The update routes of a cloud-hosted bot (server mode): the bot's image is
// the cloud's to update, so both routes ask the OrvoAI bot update endpoint
// instead of the release server.
#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "server/http/cloud_answer.h"

namespace orvo::db {
class Store;
}

namespace orvo::server {

// The check answer from the cloud's status value: "current" and "latest"
// cut to what follows their last ':', "updateAvailable" when a boolean,
// installMethod "cloud", canAutoUpdate false; anything that is not an
// object gives the defaults.
nlohmann::json cloud_update_check_answer(const nlohmann::json& status);

// GET /api/v1/bots/self/update, answered as above; errors the client's
// (cloud_client_failure: 409 "no bot_id configured", "not connected to
// OrvoAI") or "bot update status: {}".
CloudAnswer cloud_update_check(const db::Store& store, const std::string& api_base_url);

// POST /api/v1/bots/self/update; the cloud's answer is dropped and
// {"restart":"pending","status":"applying"} given. Errors as above, with
// "bot update apply: {}".
CloudAnswer cloud_update_apply(const db::Store& store, const std::string& api_base_url);

}  // namespace orvo::server
