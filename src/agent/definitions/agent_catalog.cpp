#include "agent/definitions/agent_catalog.h"

#include "core/log.h"

namespace orvo::agent {
namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_agent::runner");
    return l;
}

}  // namespace

std::string agent_catalog_text(const std::vector<db::AgentRow>& rows) {
    std::vector<const db::AgentRow*> enabled;
    for (const auto& row : rows) {
        if (row.is_enabled != 0) enabled.push_back(&row);
    }
    if (enabled.empty()) return {};
    std::string out = "## Installed Agents (" + std::to_string(enabled.size()) + ")\n";
    for (const auto* row : enabled) {
        out += "\n- **" + row->name + "**";
        if (!row->description.empty()) out += " \xE2\x80\x94 " + row->description;
    }
    out += "\n\nUse agents(action: \"list\") for full details. Use agents(action: \"activate\", name: \"...\") to switch.";
    return out;
}

std::string agent_catalog_text(const db::Store& store) {
    auto rows = db::list_agents(store, 100);
    if (!rows) {
        log().warn("failed to load agent catalog", {{"error", rows.error().to_string()}});
        return {};
    }
    return agent_catalog_text(*rows);
}

}  // namespace orvo::agent
