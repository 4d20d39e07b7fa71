/*
 * Answers the HTTP routes that list, create, read, change, delete, test and connect MCP
 * integrations, and those for tools and their permissions. Handlers that take a path id or a JSON
 * body read it first and return the ready-made error response when that fails. Rows go out through
 * integration_record, which redacts their settings, while settings that come in are sealed before
 * they are stored. Testing and connecting share one lookup, connectable, and one worker,
 * connect_or_test. The integration service, the bridge and the tool registry can be null.
 */
#include "server/integrations/integration_handlers.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "core/json_record.h"
#include "core/log.h"
#include "core/log_result.h"
#include "core/uuid.h"
#include "db/artifact_queries.h"
#include "db/integration_queries.h"
#include "mcp/bridge.h"
#include "mcp/integrations.h"
#include "mcp/tool_permissions.h"
#include "server/http/handler_glue.h"
#include "server/integrations/oauth_handlers.h"
#include "tools/registry.h"
#include "wire/answers.h"
#include "wire/requests.h"

namespace orvo::server {

namespace {

using nlohmann::json;
using types::CoreError;
namespace answers = wire::answers;

const core::Logger& log() {
    static const core::Logger l("orvo_server::integrations");
    return l;
}

// Sent to the user as the result message when a connection attempt comes back as needing a new
// sign-in.
constexpr std::string_view kReauthText = "Authentication expired \u2014 re-authorize this server (click the key / Reconnect).";

bool starts_http(const std::optional<std::string>& url) {
    return url && (url->rfind("http://", 0) == 0 || url->rfind("https://", 0) == 0);
}

net::Response not_started() { return core_error_response(CoreError::internal("MCP client not started")); }

// An integration as the routes answer it: its stored settings with their
// secrets redacted.
answers::Integration integration_record(const db::McpIntegration& row) {
    // The stored is_enabled is a number that may be absent: no value and 0 both become false, 1
    // becomes true.
    return answers::Integration{.artifact_id = row.artifact_id,
                                .auth_type = row.auth_type,
                                .connection_status = row.connection_status,
                                .created_at = row.created_at,
                                .id = row.id,
                                .is_enabled = row.is_enabled && *row.is_enabled != 0,
                                .last_connected_at = row.last_connected_at,
                                .last_error = row.last_error,
                                .metadata = mcp::redact_metadata(row.metadata),
                                .name = row.name,
                                .server_type = row.server_type,
                                .server_url = row.server_url,
                                .tool_count = row.tool_count,
                                .updated_at = row.updated_at};
}

std::vector<answers::Integration> records(const std::vector<db::McpIntegration>& rows) {
    std::vector<answers::Integration> list;
    for (const auto& r : rows) list.push_back(integration_record(r));
    return list;
}

net::Response list_integrations(const IntegrationRoutes& state) {
    // A first pass over the rows corrects those marked "stdio" although their URL is an HTTP one.
    // This step is best effort: a failed read skips it, and a failed correction is logged without
    // stopping the listing.
    if (auto rows = db::list_mcp_integrations(*state.store)) {
        for (const auto& r : *rows)
            if (r.server_type == "stdio" && starts_http(r.server_url))
                core::warn_if_failed(log(), "failed to correct MCP server type",
                                     db::set_mcp_server_type(*state.store, r.id, "http"));
    }
    // Read again so the answer shows the corrected types; a read error is reported from here.
    auto rows = db::list_mcp_integrations(*state.store);
    if (!rows) return core_error_response(rows.error());
    return json_response(json(answers::ListIntegrationsAnswer{.integrations = records(*rows)}));
}

// Accepts two forms of body. One holds a whole server configuration under either of two keys and
// may create several integrations through the service; the other describes a single integration by
// its members and is inserted here. The answer carries a list with a total in the first case and
// one record in the second.
net::Response create_integration(const IntegrationRoutes& state, const net::Request& req) {
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    if (!state.integrations) return not_started();
    namespace key = wire::create_integration;
    if (body->is_object() && (body->contains(key::mcp_servers) || body->contains(key::servers))) {
        auto created = state.integrations->create_integrations_from_config(*body, std::nullopt);
        if (!created) return core_error_response(created.error());
        // Read back after the sync, so the answer shows each connection's outcome.
        std::vector<db::McpIntegration> now;
        for (const auto& r : *created) {
            auto again = db::get_mcp_integration(*state.store, r.id);
            // If the second read fails or finds no row, the row as created stands in, so the total
            // still equals the number created.
            now.push_back(again && *again ? **again : r);
        }
        return json_response(json(answers::CreateIntegrationAnswer{.integrations = records(now),
                                                                   .total = static_cast<std::int64_t>(now.size())}));
    }
    const BodyMembers in(*body);
    auto name = in.string(wire::create_integration::name);
    if (!name) return core_error_response(CoreError::validation("name required"));
    auto url = in.string(wire::create_integration::server_url);
    std::string type = in.string(wire::create_integration::server_type).value_or(starts_http(url) ? "http" : "stdio");
    std::string auth = in.string(wire::create_integration::auth_type).value_or("none");
    std::optional<std::string> metadata;
    if (const json* m = in.find(wire::create_integration::metadata)) {
        // Sealed before the insert, so a failure here ends the request with no row written.
        auto sealed = mcp::seal_metadata(m->dump());
        if (!sealed) return core_error_response(CoreError::internal("seal MCP settings: " + sealed.error().message));
        metadata = std::move(*sealed);
    }
    const std::string id = core::new_uuid_v4();
    // The optional fields are views into url and metadata, so both strings have to stay alive and
    // unchanged until the insert has run.
    db::NewMcpIntegration row{id, *name, type, url ? std::optional<std::string_view>(*url) : std::nullopt, auth,
                              metadata ? std::optional<std::string_view>(*metadata) : std::nullopt, std::nullopt};
    auto created = db::create_mcp_integration(*state.store, row);
    if (!created) return core_error_response(created.error());
    // The key goes through the service under the same id as the row, from the body rather than
    // from the settings sealed above.
    if (auto k = state.integrations->store_integration_api_key(id, *body); !k) return core_error_response(k.error());
    return json_response(json(answers::CreateIntegrationAnswer{.integration = integration_record(*created)}));
}

net::Response get_integration(const IntegrationRoutes& state, const net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    auto row = db::get_mcp_integration(*state.store, *id);
    if (!row) return core_error_response(row.error());
    // The result has two levels: the outer one says whether the query worked, the inner one
    // whether a row exists. Only the second case is answered as not found.
    if (!*row) return core_error_response(CoreError::not_found());
    return json_response(json(answers::GetIntegrationAnswer(integration_record(**row))));
}

// Changes the members the body names, then lets the service bring its connections in line and
// answers with the row as it stands afterwards.
net::Response update_integration(const IntegrationRoutes& state, const net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    if (!state.integrations) return not_started();
    const BodyMembers in(*body);
    auto name = in.string(wire::update_integration::name);
    auto url = in.string(wire::update_integration::server_url);
    auto auth = in.string(wire::update_integration::auth_type);
    std::optional<std::string> metadata;
    if (const json* m = in.find(wire::update_integration::metadata)) {
        auto before = db::get_mcp_integration(*state.store, *id);
        // The routes answer settings in redacted form, so the stored ones are handed to the
        // sealing next to the new text. A failed read, a missing row or a row without settings
        // hands over none.
        std::optional<std::string> previous = before && *before ? (*before)->metadata : std::nullopt;
        auto sealed = mcp::seal_metadata(m->dump(), previous ? std::optional<std::string_view>(*previous) : std::nullopt);
        if (!sealed) return core_error_response(CoreError::internal("seal MCP settings: " + sealed.error().message));
        metadata = std::move(*sealed);
    }
    db::McpIntegrationPatch patch;
    if (name) patch.name = *name;
    if (url) patch.server_url = *url;
    if (auth) patch.auth_type = *auth;
    // Assigned without a check, because an absent member gives an empty optional, which is how the
    // patch marks a field it does not set.
    patch.is_enabled = in.boolean(wire::update_integration::is_enabled);
    if (metadata) patch.metadata = *metadata;
    if (auto u = db::update_mcp_integration(*state.store, *id, patch); !u) return core_error_response(u.error());
    if (auto k = state.integrations->store_integration_api_key(*id, *body); !k) return core_error_response(k.error());
    // Comes after both the patch and the key are stored, so the sync works from the new values,
    // and before the read below, so the answer can show what it changed.
    state.integrations->sync_mcp_integrations();
    auto row = db::get_mcp_integration(*state.store, *id);
    if (!row) return core_error_response(row.error());
    // A missing row is answered with JSON null here, unlike in get_integration, which answers not
    // found.
    if (!*row) return json_response(json(nullptr));
    return json_response(json(integration_record(**row)));
}

net::Response delete_integration(const IntegrationRoutes& state, const net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    std::optional<std::string> artifact;
    // Read before the delete, since the row is the only place here that tells which artifact the
    // integration came from. A failed read leaves it empty, and the preference step below is then
    // skipped.
    if (auto row = db::get_mcp_integration(*state.store, *id); row && *row) artifact = (*row)->artifact_id;
    // The live connection is dropped first, so it does not outlast its row.
    if (state.mcp_bridge) state.mcp_bridge->disconnect(*id);
    if (auto d = db::delete_mcp_integration(*state.store, *id); !d) return core_error_response(d.error());
    if (artifact) {
        auto left = db::list_mcp_integrations_by_artifact(*state.store, *artifact);
        // The update preference belongs to the artifact, not to one integration. With two
        // integrations from the same artifact, deleting the first leaves one in the list and keeps
        // the preference; deleting the second empties the list and removes it.
        if (!left || left->empty())
            core::warn_if_failed(log(), "failed to delete connector update preference",
                                 db::delete_artifact_update_pref(*state.store, *artifact, "connector"));
    }
    return json_response(json(answers::DeleteIntegrationAnswer{.success = true}));
}

// What connecting or testing one integration came to.
struct ConnectResult {
    bool success = false;
    std::string message;
    // Set to true when a new sign-in is needed and left empty in the other outcomes.
    std::optional<bool> needs_reauth;
    std::vector<std::string> tools;  // registered, when connected
};

// Connects one integration (`test`: only tries, registering nothing), or
// answers a validation error when it has nowhere to connect to.
types::Result<ConnectResult> connect_or_test(const IntegrationRoutes& state, const db::McpIntegration& r, bool test) {
    const std::string url = r.server_url.value_or("");
    const bool has_command = mcp::mcp_config_has_command(r.metadata ? std::optional<std::string_view>(*r.metadata) : std::nullopt);
    // Without a URL, a test ends here: a command or the type "stdio" gives success without
    // starting anything, and the rest gives a failure message. A real connect goes on only with a
    // command, because the type "stdio" alone does not say what to start.
    if (url.empty()) {
        if (test && (has_command || r.server_type == "stdio"))
            return ConnectResult{.success = true,
                                 .message = "Configuration looks valid (stdio server starts on demand)"};
        if (test) return ConnectResult{.success = false, .message = "No server URL configured"};
        if (!has_command) return std::unexpected(CoreError::validation("No server URL or stdio command configured"));
    }
    auto outcome = state.integrations->connect_and_record(r);
    switch (outcome.kind) {
        case mcp::ConnectOutcome::Kind::NeedsReauth:
            // Returned as a value, not as an error, so the route still sends its normal answer
            // with success false and the client can offer the sign-in. A failed connection below
            // is handled the same way.
            return ConnectResult{.success = false, .message = std::string(kReauthText), .needs_reauth = true};
        case mcp::ConnectOutcome::Kind::Failed:
            // Logged for real connects only; a test already tells its outcome to the person who
            // asked for it.
            if (!test) log().warn("MCP connect failed", {{"integration", r.id}, {"server_url", url}, {"error", outcome.error}});
            return ConnectResult{.success = false, .message = "Connection failed: " + outcome.error};
        case mcp::ConnectOutcome::Kind::Connected:
            break;
    }
    const std::string n = std::to_string(outcome.tools.size());
    // A test leaves before the patch below, so trying a connection does not switch the integration
    // on.
    if (test) return ConnectResult{.success = true, .message = "Connected \u2014 " + n + " tools available"};
    db::McpIntegrationPatch patch;
    // Connecting by hand also enables the integration. If that write fails it is logged, and the
    // answer stays a success because the connection itself is up.
    patch.is_enabled = true;
    core::warn_if_failed(log(), "failed to enable MCP integration",
                         db::update_mcp_integration(*state.store, r.id, patch));
    ConnectResult done{.success = true, .message = "Connected \u2014 " + n + " tools registered"};
    for (const auto& t : outcome.tools) done.tools.push_back(t.name);
    return done;
}

// The integration named by the path, or the answer that it cannot be used.
Extracted<db::McpIntegration> connectable(const IntegrationRoutes& state, const net::Request& req) {
    // The checks run from the request inwards: the path id, the query, the row, and last the
    // service. An unknown id is therefore answered as not found even while the service is not
    // started. Callers can use state.integrations without a check once this succeeds.
    auto id = extract_path_param(req);
    if (!id) return std::unexpected(std::move(id.error()));
    auto row = db::get_mcp_integration(*state.store, *id);
    if (!row) return std::unexpected(core_error_response(row.error()));
    if (!*row) return std::unexpected(core_error_response(CoreError::not_found()));
    if (!state.integrations) return std::unexpected(not_started());
    return std::move(**row);
}

net::Response test_integration(const IntegrationRoutes& state, const net::Request& req) {
    auto row = connectable(state, req);
    if (!row) return std::move(row.error());
    auto r = connect_or_test(state, *row, true);
    if (!r) return core_error_response(r.error());
    // The answer names the integration by its row's name and gives the tool count only inside the
    // message text.
    return json_response(json(answers::TestIntegrationAnswer{
        .integration = row->name, .message = r->message, .needs_reauth = r->needs_reauth, .success = r->success}));
}

net::Response connect_integration(const IntegrationRoutes& state, const net::Request& req) {
    auto row = connectable(state, req);
    if (!row) return std::move(row.error());
    auto r = connect_or_test(state, *row, false);
    if (!r) return core_error_response(r.error());
    answers::ConnectIntegrationAnswer out{
        .message = r->message, .needs_reauth = r->needs_reauth, .success = r->success};
    if (r->success) {
        // The count is taken before the list is moved out on the next line. After a failed connect
        // both members keep their defaults, and the message says why.
        out.tool_count = static_cast<std::int64_t>(r->tools.size());
        out.tools = std::move(r->tools);
    }
    return json_response(json(out));
}

using wire::UpdateToolPermissionsBody;

// The permissions' answer record; the total counts the tools listed.
template <typename Answer>
net::Response tool_permissions_answer(const types::Result<mcp::ToolPermissionsView>& view) {
    // Reading and updating permissions end in the same view, so one template fills both answer
    // types, which need the same member names. A failed view becomes the error response here,
    // which spares both callers the check.
    if (!view) return core_error_response(view.error());
    Answer out{.default_ = view->default_access, .total = static_cast<std::int64_t>(view->tools.size())};
    for (const auto& t : view->tools)
        out.tools.push_back(
            {.description = t.description, .effective = t.effective, .name = t.name, .override = t.own_access});
    return json_response(json(out));
}

net::Response get_tool_permissions(const IntegrationRoutes& state, const net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    // The registry is passed as a plain pointer, which is null when the program has none.
    return tool_permissions_answer<answers::GetToolPermissionsAnswer>(
        mcp::get_integration_tool_permissions(*state.store, state.tools.get(), *id));
}

net::Response update_tool_permissions(const IntegrationRoutes& state, const net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    auto body = extract_json_body_as<UpdateToolPermissionsBody>(req);
    if (!body) return std::move(body.error());
    // A body without a tools member is passed on as an empty map, so a request can name just the
    // default access. The answer is built from the view the update returns, with no second read
    // here.
    return tool_permissions_answer<answers::UpdateToolPermissionsAnswer>(
        mcp::update_integration_tool_permissions(*state.store, state.tools.get(), *id, body->default_access,
                                                 body->tools.value_or(std::map<std::string, std::string>{})));
}

net::Response list_integration_tools(const IntegrationRoutes& state) {
    answers::IntegrationToolsAnswer out;
    // Without a registry the answer is still a success, with its tools left at their default.
    // Otherwise every definition in the registry is listed, each with the fixed source "builtin".
    if (state.tools) {
        for (const auto& d : state.tools->list_tool_definitions())
            out.tools.push_back(
                {.description = d.description, .input_schema = *d.input_schema, .name = d.name, .source = "builtin"});
    }
    return json_response(json(out));
}

}  // namespace

// Binds each handler function to the name its route is looked up by. The parts are copied, so the
// caller's own may go once this returns, and the copy lives as long as a handler that holds it.
void register_integration_handlers(const IntegrationRoutes& parts, ApiHandlers& api) {
    // Every handler below shares this one copy of the parts.
    const auto shared = std::make_shared<const IntegrationRoutes>(parts);
    api.set("list_integrations", [state = shared](net::Request&) { return list_integrations(*state); });
    api.set("create_integration", [state = shared](net::Request& req) { return create_integration(*state, req); });
    api.set("get_integration", [state = shared](net::Request& req) { return get_integration(*state, req); });
    api.set("update_integration", [state = shared](net::Request& req) { return update_integration(*state, req); });
    api.set("delete_integration", [state = shared](net::Request& req) { return delete_integration(*state, req); });
    api.set("connect_integration", [state = shared](net::Request& req) { return connect_integration(*state, req); });
    api.set("test_integration", [state = shared](net::Request& req) { return test_integration(*state, req); });
    api.set("integration_tools", [state = shared](net::Request&) { return list_integration_tools(*state); });
    // Needs no shared state, as its answer is a fixed empty list.
    api.set("integration_registry", [](net::Request&) {
        return json_response(json(answers::IntegrationRegistryAnswer{.registry = json::array()}));
    });
    api.set("get_tool_permissions", [state = shared](net::Request& req) { return get_tool_permissions(*state, req); });
    api.set("update_tool_permissions",
            [state = shared](net::Request& req) { return update_tool_permissions(*state, req); });
    // The sign-in routes are added to the same table from the caller's parts, not from the shared
    // copy.
    register_integration_oauth_handlers(parts, api);
}

}  // namespace orvo::server
