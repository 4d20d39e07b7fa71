#pragma once
// The agent profile (row 1 of `agent_profile`) as the profile routes read
// and change it. The row is created with its defaults ("Orvo") whenever it
// is missing; a failure to create it is not reported, the read that follows
// then shows no profile.
//
//   auto profile = ProfileService(*state.store).change(patch);
//   if (!profile) return core_error_response(profile.error());
#include <memory>
#include <optional>
#include <string>

#include "db/profile_queries.h"
#include "types/error.h"

namespace orvo::server {

class ProfileService {
public:
    // `store` must outlive the service.
    explicit ProfileService(const db::Store& store) : store_(&store) {}

    // The profile, created first when missing.
    types::Result<std::optional<db::AgentProfile>> read() const;
    // Sets the patch's given members (absent ones keep their column) and
    // always moves `updated_at`; then the profile as stored afterwards.
    types::Result<std::optional<db::AgentProfile>> change(const db::AgentProfilePatch& patch) const;

private:
    const db::Store* store_;
};

// Sends the stored name to the cloud's record of this bot on a task of its
// own (comm::sync_bot_identity: the outcome only in the log).
void sync_bot_identity_in_background(std::shared_ptr<db::Store> store, std::string api_base_url);

}  // namespace orvo::server
