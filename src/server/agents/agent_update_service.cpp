// The marketplace side of an installed agent: whether a newer version is
// listed, and installing it over the agent.
#include <filesystem>

#include <nlohmann/json.hpp>

#include "agent/definitions/active_agents.h"
#include "comm/cloud/cloud_client.h"
#include "comm/marketplace/marketplace_api.h"
#include "config/data_dir.h"
#include "core/fs.h"
#include "db/agent_queries.h"
#include "qapp/agent/agent_config.h"
#include "qapp/install_code.h"
#include "server/agents/agent_edits_service.h"
#include "server/agents/agent_fields.h"
#include "server/http/cloud_answer.h"
#include "tools/install/agent_artifact.h"
#include "wire/answers.h"

namespace orvo::server {

namespace fs = std::filesystem;
using nlohmann::json;
using types::CoreError;
using wire::answers::CheckAgentUpdateAnswer;

namespace {

// The marketplace's installs keep their install code as the row's kind; the
// start-up sync's rows say "user" or "installed" and are none of its.
bool from_marketplace(const db::AgentRow& row) { return row.kind && qapp::parse_install_code(*row.kind).has_value(); }

std::string package_version(const std::optional<std::string>& qapp_path) {
    if (!qapp_path) return "unknown";
    auto text = core::read_file(fs::path(*qapp_path) / "manifest.json");
    if (!text) return "unknown";
    const json manifest = json::parse(*text, nullptr, false);
    if (!manifest.is_object()) return "unknown";
    auto it = manifest.find("version");
    return it != manifest.end() && it->is_string() ? it->get<std::string>() : "unknown";
}

}  // namespace

CloudAnswer AgentEditsService::check_update(const std::string& id) const {
    auto row = require_agent_row(*parts_.store, id);
    if (!row) return std::unexpected(row.error());
    if (!from_marketplace(*row))
        return json(CheckAgentUpdateAnswer{
            .has_update = false, .message = "User-created agent \xE2\x80\x94 no marketplace updates available"});
    auto client = comm::cloud_client_from_settings(*parts_.store, parts_.kinn.api_base_url);
    if (!client) return std::unexpected(cloud_client_failure(client.error()));
    auto detail = comm::get_skill_detail(**client, id);
    if (!detail) return json(CheckAgentUpdateAnswer{.has_update = false, .error = detail.error()});
    const std::string local = package_version(row->qapp_path);
    return json(CheckAgentUpdateAnswer{.has_update = !detail->version.empty() && detail->version != local,
                                       .local_version = local,
                                       .remote_version = detail->version});
}

CloudAnswer AgentEditsService::apply_update(const std::string& id) const {
    const auto& store = *parts_.store;
    auto row = require_agent_row(store, id);
    if (!row) return std::unexpected(row.error());
    if (!from_marketplace(*row))
        return std::unexpected(CoreError::validation("Cannot update a user-created agent from marketplace"));
    auto client = comm::cloud_client_from_settings(store, parts_.kinn.api_base_url);
    if (!client) return std::unexpected(cloud_client_failure(client.error()));
    auto root = config::orvo_dir();
    if (!root) return std::unexpected(CoreError::internal("Update failed: " + root.error().to_string()));
    auto installed = tools::install_agent_artifact(**client, store, *root, id, row->name, *row->kind);
    if (!installed) return std::unexpected(CoreError::internal("Update failed: " + installed.error().message()));
    auto fresh = require_agent_row(store, id);
    if (!fresh) return std::unexpected(fresh.error());
    // A loaded agent runs with the new definition from its next run on; one
    // that is not loaded stays so (an entry without its worker would look
    // active while nothing of it runs).
    if (parts_.agents.active && !fresh->frontmatter.empty()) {
        if (auto config = qapp::agent::parse_agent_config(fresh->frontmatter)) {
            auto agents = parts_.agents.active->agents.write();
            if (auto it = agents->find(id); it != agents->end()) {
                it->second.name = fresh->name;
                it->second.agent_md = fresh->agent_md;
                it->second.soul = fresh->soul;
                it->second.rules = fresh->rules;
                it->second.config = std::move(*config);
            }
        }
    }
    return json(wire::answers::ApplyAgentUpdateAnswer{.agent = agent_record(*fresh), .ok = true});
}

}  // namespace orvo::server
