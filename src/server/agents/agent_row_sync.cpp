#include "server/agents/agent_row_sync.h"

#include <nlohmann/json.hpp>

#include "agent/definitions/agent_loader.h"
#include "core/log.h"
#include "core/log_result.h"

namespace orvo::server {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server");
    return l;
}

}  // namespace

std::optional<db::AgentRow> find_agent_row(const db::Store& store, const agent::LoadedAgent& loaded) {
    const std::string id = loaded.agent_id();
    if (!id.empty()) {
        if (auto r = db::get_agent(store, id); r && *r) return std::move(**r);
    }
    if (auto r = db::get_agent_by_name(store, loaded.def.name); r && *r) return std::move(**r);
    return std::nullopt;
}

bool same_definition(const std::string& stored, const std::string& on_disk) {
    if (stored == on_disk) return true;
    const auto a = nlohmann::json::parse(stored, nullptr, false);
    const auto b = nlohmann::json::parse(on_disk, nullptr, false);
    return !a.is_discarded() && !b.is_discarded() && a == b;
}

bool row_holds_content(const db::AgentRow& row, const agent::LoadedAgent& loaded) {
    return row.agent_md == loaded.agent_md_text && same_definition(row.frontmatter, loaded.agent_json_text);
}

void store_agent_content(const db::Store& store, const db::AgentRow& row, const agent::LoadedAgent& loaded) {
    // Content the row already holds is left alone (the routes write the
    // folder and the row together, agent.json in its indented form).
    if (!row_holds_content(row, loaded)) {
        core::warn_if_failed(log(), "failed to sync agent definition",
                             db::set_agent_md_frontmatter(store, row.id, loaded.agent_md_text, loaded.agent_json_text));
    }
    if ((!loaded.def.name.empty() && row.name != loaded.def.name) ||
        (!loaded.def.description.empty() && row.description != loaded.def.description)) {
        core::warn_if_failed(log(), "failed to sync agent name",
                             db::rename_agent(store, row.id, loaded.def.name, loaded.def.description));
    }
}

void store_agent_app_info(const db::Store& store, const std::string& id, const agent::LoadedAgent& loaded) {
    if (!loaded.is_app) return;
    std::optional<std::string> ui, bin, window;
    if (loaded.ui_folder) ui = loaded.ui_folder->string();
    if (loaded.executable_path) bin = loaded.executable_path->string();
    if (loaded.window_config) window = agent::window_config_text(*loaded.window_config);
    auto view = [](const std::optional<std::string>& s) -> std::optional<std::string_view> {
        return s ? std::optional<std::string_view>(*s) : std::nullopt;
    };
    core::warn_if_failed(log(), "failed to store agent app info",
                         db::set_agent_app_info(store, id, view(ui), view(bin), view(window)));
}

}  // namespace orvo::server
