/*
 * Answers the requests that read and change the agent settings. Both handlers call a
 * SettingsService made for the request and wrap the resulting row in the same kind of record, so a
 * change answers with settings in the form a read gives. On the way in, JSON members become
 * optionals in a SettingsChange; on the way out, the integer switches of the row become booleans.
 * The handlers share one constant Parts object holding the store.
 */
#include "server/sessions/settings_handlers.h"

#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "server/http/handler_glue.h"
#include "server/sessions/settings_service.h"
#include "wire/answers.h"
#include "wire/requests.h"

namespace orvo::server {

namespace {

// What the routes read.
struct Parts {
    // Must not be null; both handlers dereference it without a check.
    std::shared_ptr<db::Store> store;
};

using nlohmann::json;

// The ten members, switches as booleans; none without the row.
std::optional<wire::answers::AgentSettings> settings_record(const std::optional<db::SettingsRow>& row) {
    // A missing row is not an error: the answer is still sent, with its `settings` member holding
    // no value.
    if (!row) return std::nullopt;
    const db::SettingsRow& s = *row;
    // The row stores switches as numbers, and 0 alone counts as off, so both 1 and 2 would show as
    // true. The plugin and the interval are passed on as stored.
    return wire::answers::AgentSettings{
        .auto_approve_bash = s.auto_approve_bash != 0,
        .auto_approve_read = s.auto_approve_read != 0,
        .auto_approve_write = s.auto_approve_write != 0,
        .auto_install_deps = s.auto_install_deps != 0,
        .auto_update = s.auto_update != 0,
        .comm_enabled = s.comm_enabled != 0,
        .comm_plugin = s.comm_plugin,
        .developer_mode = s.developer_mode != 0,
        .full_access = s.full_access != 0,
        .heartbeat_interval_minutes = s.heartbeat_interval_minutes,
    };
}

// Switches only from true or false, the interval only from an in-range
// integer, the plugin only from a string.
SettingsChange settings_change(const BodyMembers& in) {
    // A member that is missing or of the wrong type stays absent in the change instead of failing
    // the request: {"developer_mode": true, "auto_update": 1} sets just `developer_mode`. The
    // order of the lines follows the declaration of SettingsChange, which differs from that of the
    // answer record.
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
    // This catches a failed read; a read that worked but found no row goes on to settings_record.
    if (!row) return core_error_response(row.error());
    return json_response(json(wire::answers::GetAgentSettingsAnswer{.settings = settings_record(*row)}));
}

net::Response update_settings(const Parts& state, net::Request& req) {
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    // The BodyMembers view is a temporary that lives until the end of this statement, which covers
    // its use in settings_change.
    auto row = SettingsService(*state.store).change(settings_change(BodyMembers(*body)));
    if (!row) return core_error_response(row.error());
    return json_response(json(wire::answers::UpdateAgentSettingsAnswer{.settings = settings_record(*row)}));
}

}  // namespace

void register_settings_handlers(std::shared_ptr<db::Store> store, ApiHandlers& api) {
    // Every handler below shares this one copy of the parts.
    const auto shared = std::make_shared<const Parts>(Parts{std::move(store)});
    // The handler's own copy of the shared pointer keeps the parts, and with them the store, alive
    // after registration ends.
    api.set("get_agent_settings", [state = shared](net::Request&) { return get_settings(*state); });
    api.set("update_agent_settings", [state = shared](net::Request& req) { return update_settings(*state, req); });
}

}  // namespace orvo::server
