#pragma once
// Taking a marketplace product off this machine (DELETE
// /store/products/{id}/install): the cloud told, then what an install of
// its kind left here removed through the removal the rest of the program
// uses for that kind (agents, plugins, workflows, MCP connections), skills
// by their folder. Only what the marketplace installed is touched: an
// agent by the product's id, or by its name only for agent and app
// products whose row came from the marketplace.
//
//   auto done = uninstall_product(parts, "p1");  // {"success": true}
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "server/http/cloud_answer.h"

#include "types/error.h"

namespace orvo::db {
class Store;
struct WorkflowRow;
}  // namespace orvo::db

namespace orvo::server {

struct ProductUninstallParts {
    std::shared_ptr<db::Store> store;
    std::string api_base_url;
    // Holds orvo/skills and orvo/agents; empty: the configured data directory.
    std::filesystem::path data_dir;
    // Each may be empty: that kind then has nothing to remove with.
    std::function<types::Result<void>(const std::string& agent_id)> remove_agent;  // the agents' own removal
    std::function<types::Result<void>(std::string_view slug)> remove_plugin;
    std::function<types::Result<void>(const db::WorkflowRow& row)> remove_workflow;
    std::function<types::Result<void>(const std::string& integration_id)> remove_integration;
    std::function<void()> reload_agents;
    std::function<void()> reload_skills;
};

// {"success": true}; or the account's error ("not connected to OrvoAI",
// "no bot_id configured", nothing removed), the removal's error, or the
// Validation error "uninstall of '{}' is not supported" for a kind this
// cannot remove. Not linked to an account is a state: 409.
CloudAnswer uninstall_product(const ProductUninstallParts& parts, const std::string& id);

}  // namespace orvo::server
