#include "server/sessions/settings_handlers.h"

#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "server/http/handler_glue.h"
#include "server/sessions/settings_service.h"
#include "wire/requests.h"

namespace orvo::server {

namespace {

// What the routes read.
struct Parts {
    std::shared_ptr<db::Store> store;
};

using nlohmann::json;

// The ten members, switches as booleans.
json settings_json(const db::SettingsRow& s) {
    return json{
        {"autoApproveBash", s.auto_approve_bash != 0},
        {"autoApproveRead", s.auto_approve_read != 0},
        {"autoApproveWrite", s.auto_approve_write != 0},
        {"autoInstallDeps", s.auto_install_deps != 0},
        {"autoUpdate", s.auto_update != 0},
        {"commEnabled", s.comm_enabled != 0},
        {"commPlugin", s.comm_plugin},
        {"developerMode", s.developer_mode != 0},
        {"fullAccess", s.full_access != 0},
        {"heartbeatIntervalMinutes", s.heartbeat_interval_minutes},
    };
}

json settings_answer(const std::optional<db::SettingsRow>& row) {
    return json{{"settings", row ? settings_json(*row) : json(nullptr)}};
}

// Switches only from true or false, the interval only from an in-range
// integer, the plugin only from a string.
SettingsChange settings_change(const BodyMembers& in) {
    return SettingsChange{
        .auto_install_deps = in.boolean(wire::update_agent_settings::auto_install_deps),
        .auto_approve_read = in.boolean(wire::update_agent_settings::auto_approve_read),
        .auto_approve_write = in.boolean(wire::update_agent_settings::auto_approve_write),
        .auto_approve_bash = in.boolean(wire::update_agent_settings::auto_approve_bash),
        .heartbeat_interval_minutes = in.i64(wire::update_agent_settings::heartbeat_interval_minutes),
        .comm_enabled = in.boolean(wire::update_agent_settings::comm_enabled),
        .comm_plugin = in.string(wire::update_agent_settings::comm_plugin),
        .developer_mode = in.boolean(wire::update_agent_settings::developer_mode),
        .auto_update = in.boolean(wire::update_agent_settings::auto_update),
        .full_access = in.boolean(wire::update_agent_settings::full_access),
    };
}

net::Response get_settings(const Parts& state) {
    auto row = SettingsService(*state.store).read();
    if (!row) return core_error_response(row.error());
    return json_response(settings_answer(*row));
}

net::Response update_settings(const Parts& state, net::Request& req) {
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    auto row = SettingsService(*state.store).change(settings_change(BodyMembers(*body)));
    if (!row) return core_error_response(row.error());
    return json_response(settings_answer(*row));
}

}  // namespace

void register_settings_handlers(std::shared_ptr<db::Store> store, ApiHandlers& api) {
    // Every handler below shares this one copy of the parts.
    const auto shared = std::make_shared<const Parts>(Parts{std::move(store)});
    api.set("get_agent_settings", [state = shared](net::Request&) { return get_settings(*state); });
    api.set("update_agent_settings", [state = shared](net::Request& req) { return update_settings(*state, req); });
}

}  // namespace orvo::server
