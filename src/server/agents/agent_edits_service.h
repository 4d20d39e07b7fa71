#pragma once
// The agents the routes make and change: creation (a blank agent or one
// from an AGENT.md text), update, duplication and the enabled switch. Every
// agent made here gets a folder of its own under the user agents folder, and
// an update writes the folder's AGENT.md and agent.json too, so that the
// files and the row always say the same.
//
//   AgentEditsService edits(parts);
//   auto made = edits.create(body);   // {"agent", "installReport", "cascade"}
//   if (!made) return edit_failure_response(made.error());
//
// Each change of one agent's definition runs under that agent's lifecycle
// lock, so that two edits never interleave their read and write.
#include <expected>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "server/agents/agents_service.h"
#include "server/http/cloud_answer.h"
#include "types/error.h"
#include "wire/answers.h"

namespace orvo::server {

// A request that collides with what is there (409): a name another agent
// has in any case, a binding name the agent has.
struct Conflict {
    std::string message;
};

using EditFailure = std::variant<types::CoreError, Conflict>;
template <class T>
using EditResult = std::expected<T, EditFailure>;

class AgentEditsService {
public:
    explicit AgentEditsService(AgentsServiceParts parts) : parts_(std::move(parts)) {}

    // POST /agents: {"agent", "activated"} for a blank agent, else
    // {"agent", "installReport", "cascade"}.
    EditResult<nlohmann::json> create(const nlohmann::json& body) const;
    // PUT /agents/{id}: the changed record.
    types::Result<wire::answers::UpdateAgentAnswer> update(const std::string& id, const nlohmann::json& body) const;
    // POST /agents/{id}/duplicate: the copy's id and name, the plugins whose
    // accounts it still needs.
    types::Result<wire::answers::DuplicateAgentAnswer> duplicate(const std::string& id,
                                                                 const nlohmann::json& body) const;
    // POST /agents/{id}/reload: the folder's AGENT.md and agent.json taken
    // over; {"message": "Already in sync", "ok"} or {"agent", "ok",
    // "reloaded": [file names]}. NotFound without a folder.
    types::Result<nlohmann::json> reload(const std::string& id) const;
    // POST /agents/{id}/toggle: the switched record.
    types::Result<wire::answers::ToggleAgentAnswer> toggle(const std::string& id) const;
    // POST /agents/{id}/check-update: {"hasUpdate", "localVersion" (the
    // package's manifest version, "unknown" without one), "remoteVersion"}
    // for a marketplace agent; {"hasUpdate":false,"message"} for a user's
    // own; {"hasUpdate":false,"error"} when the marketplace lookup fails.
    // Without a linked account the client's 409. Writes nothing.
    CloudAnswer check_update(const std::string& id) const;
    // POST /agents/{id}/apply-update: the marketplace's current package
    // installed over the agent; {"agent","ok":true}. Validation for a user's
    // own agent, Internal "Update failed: {}"; a loaded agent's entry takes
    // the new definition (its worker is left as it is).
    CloudAnswer apply_update(const std::string& id) const;

private:
    AgentsServiceParts parts_;
};

// The default AGENT.md text of a blank agent.
inline constexpr std::string_view k_blank_agent_md = "---\nname: New Agent\ndescription: \"\"\n---\n";

}  // namespace orvo::server
