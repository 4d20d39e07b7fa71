/*
 * Uninstalls a marketplace product by its id. uninstall_product first needs a cloud client, then
 * asks for the product's detail, sends the notice, and uses the detail's type, slug and name to
 * choose one removal path. Agents, plugins, workflows and connections go through callbacks in the
 * parts, while skill and agent folders are deleted directly below the data directory. A lookup of
 * the agent row runs before the choice, because a matching row can decide the path when the type
 * does not.
 */
#include "server/marketplace/product_uninstall.h"

#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "comm/cloud/cloud_client.h"
#include "comm/cloud/cloud_path.h"
#include "comm/marketplace/marketplace_api.h"
#include "config/data_dir.h"
#include "core/log.h"
#include "core/log_result.h"
#include "db/agent_queries.h"
#include "db/artifact_queries.h"
#include "db/integration_queries.h"
#include "db/workflow_queries.h"
#include "qapp/install_code.h"
#include "tools/install/agent_artifact.h"
#include "tools/install/install_paths.h"
#include "wire/answers.h"

namespace orvo::server {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using types::CoreError;
using types::Result;

const core::Logger& log() {
    static const core::Logger l("orvo_server::handlers::store");
    return l;
}

// Flattens a result holding an optional: a failed query and an absent row both come back as
// nullopt.
std::optional<db::AgentRow> agent_by_id(const db::Store& store, const std::string& id) {
    auto row = db::get_agent(store, id);
    return row && *row ? std::optional(**row) : std::nullopt;
}

// A row the marketplace made: its kind is the install code it came from,
// or its package lies in the marketplace's agents folder.
bool from_marketplace(const db::AgentRow& row, const fs::path& data) {
    if (row.kind && qapp::parse_install_code(*row.kind)) return true;
    if (!row.qapp_path || row.qapp_path->empty()) return false;
    // Both paths are normalised as text, without touching the disk, so ".." parts are resolved
    // before they are compared.
    const fs::path root = (data / "orvo" / "agents").lexically_normal();
    const fs::path path = fs::path(*row.qapp_path).lexically_normal();
    auto rel = path.lexically_relative(root);
    // With the root data/orvo/agents, a path data/orvo/agents/foo gives "foo" and counts. The root
    // itself gives "." and data/orvo/agents/../x gives "../x"; neither counts. The result is empty
    // when one path is absolute and the other relative.
    return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

// The agent an uninstall of the product removes: the row of the product's
// id, else, for agent and app products only, the marketplace row of its
// name (a user's own agent of the same name is never taken).
std::optional<db::AgentRow> product_agent(const db::Store& store, const std::string& id,
                                          const std::optional<comm::SkillDetail>& detail, const fs::path& data) {
    if (auto row = agent_by_id(store, id)) return row;
    // Without the cloud's detail there is no name to search by, so only the id match above can
    // find an agent.
    if (!detail || detail->name.empty()) return std::nullopt;
    const std::string type = detail->type.value_or("");
    if (type != "agent" && type != "app") return std::nullopt;
    auto row = db::get_agent_by_name(store, detail->name);
    if (!row || !*row || !from_marketplace(**row, data)) return std::nullopt;
    return **row;
}

// The folder `name` below `root`, when it is one component; a link goes as
// a link. A failure leaves it.
void remove_child(const fs::path& root, std::string_view name) {
    auto path = tools::child_path(root, name, "product folder");
    if (!path) return;
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // present and is removed. remove_all likewise deletes a link without following it.
    if (!fs::exists(fs::symlink_status(*path, ec))) return;
    fs::remove_all(*path, ec);
    if (ec) log().warn("failed to remove a product folder", {{"path", *path}, {"error", ec.message()}});
}

void forget_updates(const db::Store& store, std::string_view id, std::string_view type) {
    core::warn_if_failed(log(), "failed to delete the update preference", db::delete_artifact_update_pref(store, id, type));
}

// Builds the error for an empty callback: missing("workflow") reads "workflow removal is not
// available".
Result<void> missing(std::string_view what) {
    return std::unexpected(CoreError::internal(std::string(what) + " removal is not available"));
}

Result<void> uninstall_workflow_product(const ProductUninstallParts& parts, const std::string& id) {
    auto row = db::get_workflow(*parts.store, id);
    if (!row) return std::unexpected(std::move(row.error()));
    // A workflow that is already gone is no error, and the callback is needed only when there is a
    // row to remove. The update preference is cleared in both cases.
    if (*row) {
        if (!parts.remove_workflow) return missing("workflow");
        if (auto done = parts.remove_workflow(**row); !done) return done;
    }
    forget_updates(*parts.store, id, "workflow");
    return {};
}

Result<void> uninstall_connector_product(const ProductUninstallParts& parts, const std::string& id) {
    auto rows = db::list_mcp_integrations_by_artifact(*parts.store, id);
    if (!rows) return std::unexpected(std::move(rows.error()));
    // Checked once before the loop, so an empty callback is reported before any connection is
    // removed.
    if (!rows->empty() && !parts.remove_integration) return missing("connection");
    // One product may own several connections. The first failure ends the loop: those before it
    // are already removed, and the update preference stays.
    for (const auto& row : *rows)
        if (auto done = parts.remove_integration(row.id); !done) return done;
    forget_updates(*parts.store, id, "connector");
    return {};
}

Result<void> uninstall_agent_product(const ProductUninstallParts& parts, const std::optional<db::AgentRow>& agent,
                                     const std::string& slug, const fs::path& data) {
    // With no row the folder is still removed below. With a row, a failed removal returns first
    // and leaves the folder in place.
    if (agent) {
        if (!parts.remove_agent) return missing("agent");
        if (auto done = parts.remove_agent(agent->id); !done) return done;
    }
    remove_child(data / "orvo" / "agents", slug);
    // Runs after both the row and the folder have been dealt with, so a reload does not come
    // between the two steps.
    if (parts.reload_agents) parts.reload_agents();
    return {};
}

}  // namespace

CloudAnswer uninstall_product(const ProductUninstallParts& parts, const std::string& id) {
    if (!parts.store) return std::unexpected(CoreError::database("no database"));
    // An account that cannot be used ends the call here, before the notice is sent or anything
    // local is touched.
    auto client = comm::cloud_client_from_settings(*parts.store, parts.api_base_url);
    if (!client) return std::unexpected(cloud_client_failure(client.error()));
    auto fetched = comm::get_skill_detail(**client, id);
    // A failed fetch does not stop the uninstall: detail stays empty, which leaves the type and
    // slug empty too.
    const std::optional<comm::SkillDetail> detail = fetched ? std::optional(*fetched) : std::nullopt;
    // The cloud's answer to the notice changes nothing here.
    const json notice{{"botId", (*client)->bot_id()}};
    (void)comm::cloud_request(**client, "DELETE", comm::api_path({"products", id, "install"}), &notice);

    fs::path data = parts.data_dir;
    if (data.empty()) {
        auto resolved = config::resolve_data_dir();
        if (!resolved) return std::unexpected(std::move(resolved.error()));
        data = *resolved;
    }
    const std::string type = detail ? detail->type.value_or("") : std::string();
    const auto agent = product_agent(*parts.store, id, detail, data);
    std::string slug = detail ? detail->slug : std::string();
    // The agent's name supplies the folder name when the cloud gave no slug.
    if (slug.empty() && agent) slug = tools::agent_name_slug(agent->name);

    Result<void> done;
    if (type == "plugin") {
        // A slug such as "a/b" is refused before it reaches the callback.
        if (!tools::is_single_path_component(slug))
            return std::unexpected(CoreError::internal("plugin '" + slug + "' not found"));
        // missing returns a Result<void>, so only its error is passed on in this function's own
        // result type.
        if (!parts.remove_plugin) return std::unexpected(missing("plugin").error());
        done = parts.remove_plugin(slug);
    } else if (type == "workflow") {
        done = uninstall_workflow_product(parts, id);
    } else if (type == "connector") {
        done = uninstall_connector_product(parts, id);
    } else if (type == "agent" || type == "app" || agent) {
        // Also reached when the type is empty or not one tested above but an agent row has the
        // product's id. That test has to precede the skill branch, which would otherwise take
        // products with an empty type.
        done = uninstall_agent_product(parts, agent, slug, data);
    } else if (type == "skill" || type.empty()) {
        remove_child(data / "orvo" / "skills", slug);
        forget_updates(*parts.store, id, "skill");
        if (parts.reload_skills) parts.reload_skills();
    } else {
        return std::unexpected(CoreError::validation("uninstall of '" + type + "' is not supported"));
    }
    // The branches that use callbacks leave their outcome in done; the skill branch leaves it at
    // its default, which is success.
    if (!done) return std::unexpected(std::move(done.error()));
    log().info("uninstalled marketplace product", {{"product", id}, {"type", type}});
    return json(wire::answers::UninstallProductAnswer{.success = true});
}

}  // namespace orvo::server
