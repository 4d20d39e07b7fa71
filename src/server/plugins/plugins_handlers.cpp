#include "server/plugins/plugins_handlers.h"

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json_record.h"
#include "core/text.h"
#include "qapp/plugins/plugin_store.h"
#include "server/http/handler_glue.h"
#include "server/http/page_query.h"
#include "server/plugins/oauth_relay.h"
#include "server/plugins/plugin_accounts.h"
#include "server/plugins/plugin_auth.h"
#include "server/plugins/plugin_catalog.h"
#include "server/plugins/plugin_commands.h"
#include "server/plugins/plugin_config_service.h"
#include "server/plugins/plugin_dependents.h"
#include "server/plugins/plugin_help.h"
#include "server/plugins/plugin_sign_in.h"
#include "server/plugins/plugin_slug.h"
#include "server/plugins/plugin_switch_service.h"
#include "wire/answers.h"
#include "wire/requests.h"

namespace orvo::server {

namespace {

using nlohmann::json;

struct Parts {
    PluginsRoutes routes;

    PluginConfigService config() const {
        return PluginConfigService(*routes.plugins, *routes.store, *routes.encryptor, routes.tools.get());
    }
    PluginSwitchParts switches() const {
        return {routes.plugins, routes.store, routes.hooks, routes.tools, routes.workers};
    }
    SignInParts sign_in() const {
        return {routes.plugins,     routes.store, routes.hub, routes.tool_events, routes.tools, routes.cloud_api_url,
                routes.workers};
    }
};

Extracted<std::string> extract_slug(const net::Request& req) {
    auto slug = extract_path_param(req);
    if (!slug) return slug;
    if (!is_valid_plugin_slug(*slug)) {
        return std::unexpected(core_error_response(types::CoreError::validation(std::string(kInvalidPluginSlug))));
    }
    return slug;
}

wire::answers::ListPluginsAnswerPluginsItem entry_record(const PluginEntry& e) {
    return {.slug = e.slug,
            .version = e.version,
            .name = e.name,
            .description = e.description,
            .author = e.author,
            .has_auth = e.has_auth,
            .auth_label = e.auth_label,
            .auth_type = e.auth_type,
            .auth_env_vars = e.auth_env_vars,
            .auth_keys_set = e.auth_keys_set,
            .has_events = e.event_count > 0,
            .event_count = static_cast<std::int64_t>(e.event_count),
            .source = e.source,
            .enabled = e.enabled,
            .signature_status = e.signature_status,
            .setup = e.setup ? qapp::setup_wizard_json(*e.setup) : json(nullptr),
            .multi_account = e.multi_account,
            .update_available = e.update_available};
}

net::Response list_plugins(const Parts& state, net::Request&) {
    wire::answers::ListPluginsAnswer out;
    for (const auto& e : list_plugin_entries(*state.routes.plugins, *state.routes.store))
        out.plugins.push_back(entry_record(e));
    out.total = static_cast<std::int64_t>(out.plugins.size());
    return json_response(json(out));
}

net::Response all_plugin_events(const Parts& state, net::Request&) {
    wire::answers::AllPluginEventsAnswer out;
    for (const auto& e : list_plugin_event_entries(*state.routes.plugins)) {
        out.events.push_back({.description = e.description,
                              .multiplexed = e.multiplexed,
                              .name = e.name,
                              .source = e.source,
                              .plugin = e.plugin});
    }
    out.total = static_cast<std::int64_t>(out.events.size());
    return json_response(json(out));
}

net::Response plugin_events(const Parts& state, net::Request& req) {
    auto slug = extract_slug(req);
    if (!slug) return std::move(slug.error());
    wire::answers::PluginEventsAnswer out{.plugin = *slug};
    for (const auto& e : plugin_event_entries(*state.routes.plugins, *slug)) {
        out.events.push_back(
            {.description = e.description, .multiplexed = e.multiplexed, .name = e.name, .source = e.source});
    }
    out.total = static_cast<std::int64_t>(out.events.size());
    return json_response(json(out));
}

template <class Item>
std::vector<Item> dependent_records(const std::vector<PluginDependent>& list, const char* type) {
    std::vector<Item> out;
    for (const auto& d : list) out.push_back({.description = d.description, .name = d.name, .type = type});
    return out;
}

net::Response plugin_dependents(const Parts& state, net::Request& req) {
    auto slug = extract_slug(req);
    if (!slug) return std::move(slug.error());
    auto found = find_plugin_dependents(state.routes.skills.get(), state.routes.agents.get(), *slug);
    using wire::answers::PluginDependentsAnswer;
    return json_response(json(PluginDependentsAnswer{
        .agents = dependent_records<wire::answers::PluginDependentsAnswerAgentsItem>(found.agents, "agent"),
        .skills = dependent_records<wire::answers::PluginDependentsAnswerSkillsItem>(found.skills, "skill"),
        .total = static_cast<std::int64_t>(found.skills.size() + found.agents.size())}));
}

net::Response get_plugin_config(const Parts& state, net::Request& req) {
    auto slug = extract_slug(req);
    if (!slug) return std::move(slug.error());
    auto items = state.config().read(*slug);
    if (!items) return core_error_response(items.error());
    wire::answers::GetPluginConfigAnswer out{.plugin = *slug};
    for (const auto& [f, value] : *items) {
        out.config.push_back({.default_ = f.default_value,
                              .description = f.description,
                              .field_type = f.field_type,
                              .key = f.key,
                              .label = f.label,
                              .options = f.options,
                              .required = f.required,
                              .secret = f.secret,
                              .value = value});
    }
    return json_response(json(out));
}

net::Response update_plugin_config(const Parts& state, net::Request& req) {
    auto slug = extract_slug(req);
    if (!slug) return std::move(slug.error());
    auto values = extract_json_body_as<std::map<std::string, std::string>>(req);
    if (!values) return std::move(values.error());
    if (auto done = state.config().save(*slug, *values); !done) return core_error_response(done.error());
    return json_response(json(wire::answers::UpdatePluginConfigAnswer{.success = true}));
}

net::Response toggle_plugin_route(const Parts& state, net::Request& req) {
    auto slug = extract_slug(req);
    if (!slug) return std::move(slug.error());
    auto enabled = toggle_plugin(state.switches(), *slug);
    if (!enabled) return core_error_response(enabled.error());
    return json_response(json(wire::answers::TogglePluginAnswer{.enabled = *enabled, .slug = *slug}));
}

net::Response remove_plugin_route(const Parts& state, net::Request& req) {
    auto slug = extract_slug(req);
    if (!slug) return std::move(slug.error());
    if (auto done = remove_plugin(state.switches(), *slug); !done) {
        // An unknown plugin is the caller's: 404 with the same text.
        const bool unknown = done.error().kind == qapp::QappErrorKind::PluginNotFound;
        return error_json_response(unknown ? 404 : 500, done.error().display());
    }
    return json_response(json(wire::answers::RemovePluginAnswer{.message = "Plugin removed"}));
}

net::Response plugin_api_proxy(const Parts& state, net::Request& req) {
    auto params = extract_path_params(req, {"slug", "path"});
    if (!params) return std::move(params.error());
    if (!is_valid_plugin_slug((*params)[0])) {
        return core_error_response(types::CoreError::validation(std::string(kInvalidPluginSlug)));
    }
    auto body = extract_body_bytes(req);
    if (!body) return std::move(body.error());
    auto out = call_plugin_route(state.routes.plugins, (*params)[0], {req.method, (*params)[1], std::move(*body)});
    if (!out) return core_error_response(out.error());
    auto value = json::parse(*out, nullptr, false);
    if (value.is_discarded()) return json_response(json{{"output", core::trim_unicode(*out)}});
    return json_response(value);
}

struct SetupRunRequest {
    std::uint64_t step_index = 0;
    std::map<std::string, std::string> values;
};

const core::JsonRecord<SetupRunRequest>& json_record(core::JsonTag<SetupRunRequest>) {
    using R = SetupRunRequest;
    static const core::JsonRecord<R> record("SetupRunRequest", {
        core::json_required(std::string(wire::plugin_setup_step::step_index), &R::step_index),
        core::json_field(std::string(wire::plugin_setup_step::values), &R::values),
    });
    return record;
}

net::Response plugin_setup_step(const Parts& state, net::Request& req) {
    auto slug = extract_slug(req);
    if (!slug) return std::move(slug.error());
    auto body = extract_json_body_as<SetupRunRequest>(req);
    if (!body) return std::move(body.error());
    auto out = run_plugin_setup_step(state.routes.plugins, *slug, body->step_index, body->values);
    if (!out) return core_error_response(out.error());
    using wire::answers::PluginSetupStepAnswer;
    if (out->ok) {
        return json_response(
            json(PluginSetupStepAnswer{.ok = true, .output = out->output, .output_format = out->output_format}));
    }
    return json_response(json(PluginSetupStepAnswer{
        .ok = false, .error = "command exited non-zero", .stderr = out->stderr_text, .exit_code = out->exit_code}));
}

net::Response plugin_help(const Parts& state, net::Request& req) {
    auto slug = extract_slug(req);
    if (!slug) return std::move(slug.error());
    wire::answers::PluginHelpAnswer out;
    for (const auto& d : list_plugin_help_docs(*state.routes.plugins, *slug)) {
        out.docs.push_back({.content = d.content, .name = d.name});
    }
    return json_response(json(out));
}

net::Response plugin_help_chat(const Parts& state, net::Request& req) {
    auto slug = extract_slug(req);
    if (!slug) return std::move(slug.error());
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    const std::string agent_id = BodyMembers(*body).string(wire::plugin_help_chat::agent_id).value_or("assistant");
    auto key = start_plugin_help_chat(*state.routes.plugins, *state.routes.sessions, *slug, agent_id);
    if (!key) return core_error_response(key.error());
    return json_response(json(wire::answers::PluginHelpChatAnswer{.agent_id = agent_id, .session_key = *key}));
}

net::Response plugin_auth_status_route(const Parts& state, net::Request& req) {
    auto slug = extract_slug(req);
    if (!slug) return std::move(slug.error());
    auto signed_in = plugin_auth_status(state.routes.plugins, *slug);
    if (!signed_in) return core_error_response(signed_in.error());
    return json_response(json(wire::answers::PluginAuthStatusAnswer{.authenticated = *signed_in}));
}

net::Response plugin_logout_route(const Parts& state, net::Request& req) {
    auto slug = extract_slug(req);
    if (!slug) return std::move(slug.error());
    if (auto done = plugin_logout(state.routes.plugins, state.routes.tools.get(), *slug); !done) {
        return core_error_response(done.error());
    }
    return json_response(json(wire::answers::PluginLogoutAnswer{.success = true}));
}

net::Response plugin_diagnostics(const Parts& state, net::Request& req) {
    auto slug = extract_slug(req);
    if (!slug) return std::move(slug.error());
    wire::answers::PluginDiagnosticsAnswer out{.plugin = *slug};
    for (const auto& e : state.routes.plugins->log_entries(*slug)) {
        out.diagnostics.push_back({.level = e.level,
                                   .message = e.message,
                                   .phase = e.phase,
                                   .timestamp = static_cast<std::int64_t>(e.timestamp)});
    }
    out.total = static_cast<std::int64_t>(out.diagnostics.size());
    return json_response(json(out));
}

// The named query fields, each required.
Extracted<std::vector<std::string>> required_query(const net::Request& req, std::initializer_list<std::string_view> names) {
    auto fields = extract_query_fields(req.query, names);
    if (!fields) return std::unexpected(std::move(fields.error()));
    std::vector<std::string> out;
    for (auto name : names) {
        auto it = fields->find(std::string(name));
        if (it == fields->end()) return std::unexpected(query_rejection("missing field `" + std::string(name) + "`"));
        out.push_back(it->second);
    }
    return out;
}

net::Response plugin_accounts(const Parts& state, net::Request& req) {
    namespace param = wire::plugin_accounts_query;
    auto slug = extract_slug(req);
    if (!slug) return std::move(slug.error());
    auto query = required_query(req, {param::agent_id});
    if (!query) return std::move(query.error());
    auto profiles = list_plugin_accounts(*state.routes.store, (*query)[0], *slug);
    if (!profiles) return core_error_response(profiles.error());
    wire::answers::PluginAccountsAnswer out;
    for (const auto& p : *profiles) {
        out.accounts.push_back(
            {.account_label = p.account_label, .is_primary = p.is_primary, .needs_reauth = p.needs_reauth});
    }
    return json_response(json(out));
}

net::Response remove_plugin_account(const Parts& state, net::Request& req) {
    namespace param = wire::remove_plugin_account_query;
    auto slug = extract_slug(req);
    if (!slug) return std::move(slug.error());
    auto query = required_query(req, {param::agent_id, param::account_label});
    if (!query) return std::move(query.error());
    if (auto done = disconnect_plugin_account(*state.routes.store, state.routes.plugins->data_dir,
                                              state.routes.tool_events.get(), (*query)[0], *slug, (*query)[1]);
        !done) {
        return core_error_response(done.error());
    }
    return json_response(json(wire::answers::RemovePluginAccountAnswer{.ok = true}));
}

net::Response plugin_login(const Parts& state, net::Request& req) {
    auto slug = extract_slug(req);
    if (!slug) return std::move(slug.error());
    if (auto done = begin_plugin_sign_in(state.sign_in(), *slug); !done) return core_error_response(done.error());
    return json_response(json(wire::answers::PluginLoginAnswer{.started = true}));
}

using wire::AccountLoginBody;

net::Response plugin_account_login(const Parts& state, net::Request& req) {
    auto slug = extract_slug(req);
    if (!slug) return std::move(slug.error());
    auto body = extract_json_body_as<AccountLoginBody>(req);
    if (!body) return std::move(body.error());
    if (auto done = begin_account_sign_in(state.sign_in(), *slug, body->agent_id, body->account_label); !done) {
        return core_error_response(done.error());
    }
    return json_response(json(wire::answers::PluginAccountLoginAnswer{.started = true}));
}

net::Response plugin_oauth_relay(const Parts&, net::Request& req) {
    const auto answer = relay_oauth_callback(req.query);
    auto res =
        json_response(json(wire::answers::PluginOauthRelayAnswer{.message = answer.message, .status = answer.status}));
    res.status = answer.status;
    return res;
}

}  // namespace

void register_plugins_handlers(PluginsRoutes routes, ApiHandlers& api) {
    if (!routes.plugins || !routes.store || !routes.encryptor) return;
    const auto shared = std::make_shared<const Parts>(Parts{std::move(routes)});
    auto bind = [&](const char* name, net::Response (*handler)(const Parts&, net::Request&)) {
        api.set(name, [state = shared, handler](net::Request& req) { return handler(*state, req); });
    };
    bind("list_plugins", list_plugins);
    bind("all_plugin_events", all_plugin_events);
    bind("plugin_events", plugin_events);
    bind("plugin_dependents", plugin_dependents);
    bind("get_plugin_config", get_plugin_config);
    bind("update_plugin_config", update_plugin_config);
    bind("toggle_plugin", toggle_plugin_route);
    bind("remove_plugin", remove_plugin_route);
    bind("plugin_api_proxy", plugin_api_proxy);
    bind("plugin_setup_step", plugin_setup_step);
    bind("plugin_help", plugin_help);
    if (shared->routes.sessions) bind("plugin_help_chat", plugin_help_chat);
    bind("plugin_auth_status", plugin_auth_status_route);
    bind("plugin_logout", plugin_logout_route);
    bind("plugin_diagnostics", plugin_diagnostics);
    bind("plugin_accounts", plugin_accounts);
    bind("remove_plugin_account", remove_plugin_account);
    bind("plugin_login", plugin_login);
    bind("plugin_account_login", plugin_account_login);
    bind("plugin_oauth_relay", plugin_oauth_relay);
}

}  // namespace orvo::server
