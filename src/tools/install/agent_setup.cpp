#include "tools/install/agent_setup.h"

#include <nlohmann/json.hpp>

#include "comm/cloud/cloud_client.h"
#include "comm/kinn/agent_exposure.h"
#include "core/log.h"
#include "db/agent_queries.h"
#include "db/artifact_queries.h"
#include "db/entity_config_queries.h"
#include "qapp/agent/agent_config.h"
#include "tools/install/install_tasks.h"
#include "wire/answers.h"

namespace orvo::tools {
using json = nlohmann::json;

namespace {

const core::Logger& log() {
    static const core::Logger logger("orvo_server::codes");
    return logger;
}

// Writes `key` = `value` when the agent's settings hold no value for it.
void seed_setting(const db::Store& store, std::string_view id, const char* key, std::string_view value,
                  bool set_already, const char* failure) {
    if (set_already) return;
    if (auto r = db::update_entity_config(store, "agent", id, json{{key, value}}); !r)
        log().warn(failure, {{"agent", id}, {"error", r.error().to_string()}});
}

}  // namespace

void publish_install_event(const InstallServices& services, std::string name, std::string origin,
                           const json& payload) {
    if (!services.tool_events) return;
    emit_tool_event(*services.tool_events, ToolEvent{.source = std::move(name),
                                                     .origin = std::move(origin),
                                                     .payload = payload,
                                                     .timestamp = tool_event_now()});
}

void register_agent_in_kinn(const InstallServices& services, const std::string& id) {
    auto row = db::get_agent(*services.store, id);
    // Publishing an agent to others is the user's choice, never an install's.
    if (!row || !*row || (*row)->kinn_exposed == 0) return;
    run_in_background(services, "kinn registration", [id](const InstallServices& s) {
        if (s.cancel.is_cancelled()) return;
        auto client = linked_cloud_client(s);
        std::expected<void, std::string> done =
            client ? std::expected<void, std::string>() : std::unexpected(client.error().message());
        if (client)
            done = comm::apply_agent_exposure(**client,
                                              {.store = s.store,
                                               .bot_id = (*client)->bot_id(),
                                               .personal_kinn_id = s.personal_kinn_id},
                                              id, true);
        if (!done) log().warn("failed to register agent in kinn", {{"agent", id}, {"error", done.error()}});
    });
}

void on_agent_installed(const InstallServices& services, std::string_view id, std::string_view name,
                        std::string_view version) {
    if (services.agents.reload) services.agents.reload();
    const db::Store& store = *services.store;
    if (auto r = db::record_artifact_local_version(store, id, "agent", version); !r)
        log().warn("failed to record the installed agent version", {{"agent", id}, {"error", r.error().to_string()}});
    if (services.events)
        services.events("agent_installed", json(wire::answers::AgentInstalledFrameData{.agent_id = std::string(id),
                                                                                       .name = std::string(name)}));

    auto row = db::get_agent(store, id);
    if (row && *row && !(*row)->frontmatter.empty()) {
        if (auto config = qapp::agent::parse_agent_config((*row)->frontmatter)) {
            if (services.agents.register_bindings) services.agents.register_bindings(id, *config);
        } else {
            log().warn("failed to parse agent config from DB frontmatter",
                       {{"agent", name}, {"error", config.error().display()}});
        }
    }
    // A marketplace agent asks before every operation until the user
    // decides otherwise, whatever interfaces it declares.
    auto settings = db::get_entity_config(store, "agent", id);
    const bool have = settings && *settings;
    seed_setting(store, id, "operationPolicy", k_default_operation_policy, have && (*settings)->operation_policy,
                 "failed to seed default operation policy");
    seed_setting(store, id, "learningMode", "staged", have && (*settings)->learning_mode,
                 "failed to seed learning mode");
    publish_install_event(services, "agent.installed", "install:agent:" + std::string(id),
                          json{{"agent_id", id}, {"name", name}});
}

}  // namespace orvo::tools
