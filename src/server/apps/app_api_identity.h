#pragma once
// Who an installed app is, from its agents row: id, name, the name to show,
// description, persona (the AGENT.md body), model, skills and the user's
// input values. Nothing is changed.
#include <memory>
#include <string_view>

#include "types/error.h"
#include "wire/answers.h"

namespace orvo::db {
class Store;
}

namespace orvo::server::apps {

// The eight members; NotFound without a row, Unauthorized
// when the agent is not an app.
types::Result<wire::answers::AppIdentityAnswer> app_identity(const db::Store& store, std::string_view agent_id);

}  // namespace orvo::server::apps
