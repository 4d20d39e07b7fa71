#pragma once
// The agent profile (row 1 of `agent_profile`) as the profile routes and the
// first-run personality routes answer it: twenty members, an empty (NULL)
// text column as "" except the custom personality and the role, which are
// null when unset.
#include "db/profile_queries.h"
#include "wire/answers.h"

namespace orvo::server {

wire::answers::AgentProfile agent_profile_record(const db::AgentProfile& profile);

}  // namespace orvo::server
