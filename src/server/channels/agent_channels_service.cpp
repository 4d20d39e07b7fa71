#include "server/channels/agent_channels_service.h"

#include <set>

#include <nlohmann/json.hpp>

#include "core/json_null.h"
#include "core/log.h"
#include "db/agent_queries.h"
#include "db/artifact_queries.h"
#include "db/query_calls.h"
#include "db/store.h"
#include "qapp/plugins/plugin_store.h"
#include "qapp/setup_wizard.h"
#include "secrets/credential.h"

namespace orvo::server {

using nlohmann::json;
using types::CoreError;
using types::Result;

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server::handlers::agents");
    return l;
}

std::optional<qapp::PluginManifest> channel_plugin(const AgentChannelsParts& parts, const std::string& slug) {
    if (!parts.plugins || !qapp::is_plain_plugin_name(slug)) return std::nullopt;
    auto manifest = qapp::find_plugin(*parts.plugins, slug);
    if (!manifest || !manifest->channel) return std::nullopt;
    return manifest;
}

CoreError no_channel(const std::string& slug) {
    return CoreError::validation("plugin '" + slug + "' has no channel capability");
}


std::set<std::string> auth_names(const qapp::PluginManifest& m) {
    std::set<std::string> out;
    if (m.auth) {
        for (const auto& [name, _] : m.auth->env) out.insert(name);
    }
    return out;
}

json help_json(const qapp::PluginManifest& m) {
    if (!m.auth || !m.auth->help) return nullptr;
    const auto& h = *m.auth->help;
    return json{{"text", core::text_or_null(h.text)},
                {"url", core::text_or_null(h.url)},
                {"urlLabel", core::text_or_null(h.url_label)}};
}

}  // namespace

Result<wire::answers::ListAgentChannelsAnswer> AgentChannelsService::list(const std::string& id) const {
    auto bindings = db::list_channel_bindings(*parts_.store, id);
    if (!bindings) return std::unexpected(bindings.error());
    wire::answers::ListAgentChannelsAnswer answer;
    if (!parts_.plugins) return answer;
    std::set<std::string> seen;
    for (const auto& entry : qapp::list_plugins(*parts_.plugins)) {
        if (!seen.insert(entry.slug).second) continue;
        auto m = channel_plugin(parts_, entry.slug);
        if (!m) continue;
        const db::ChannelBinding* binding = nullptr;
        for (const auto& b : *bindings) {
            if (b.plugin_slug == entry.slug && !binding) binding = &b;
        }
        const auto names = auth_names(*m);
        bool authenticated = !m->auth;
        if (m->auth) {
            // Complete when the agent holds a value for every variable the
            // sign-in names.
            authenticated = !names.empty() && binding;
            for (const auto& n : names) {
                auto it = binding ? binding->config.find(n) : std::map<std::string, std::string>::const_iterator();
                if (!binding || it == binding->config.end() || it->second.empty()) authenticated = false;
            }
        }
        json saved = json::object();
        if (binding) {
            for (const auto& [k, v] : binding->config) {
                if (!names.contains(k)) saved[k] = v;
            }
        }
        // The wizard as the plugin listing writes it.
        json setup = m->setup ? qapp::setup_wizard_json(*m->setup) : json(nullptr);
        answer.channels.push_back({.auth_env_keys = std::vector<std::string>(names.begin(), names.end()),
                                   .auth_help = help_json(*m),
                                   .auth_label = m->auth ? m->auth->label : std::string(),
                                   .authenticated = authenticated,
                                   .description = m->channel->description,
                                   .enabled = binding ? binding->is_enabled : false,
                                   .has_agent_config = binding && !binding->config.empty(),
                                   .name = m->channel->name.empty() ? entry.slug : m->channel->name,
                                   .needs_auth = m->auth.has_value(),
                                   .plugin_slug = entry.slug,
                                   .saved_values = std::move(saved),
                                   .setup = std::move(setup)});
    }
    return answer;
}

Result<void> AgentChannelsService::enable(const std::string& id, const std::string& slug) const {
    if (!channel_plugin(parts_, slug)) return std::unexpected(no_channel(slug));
    if (auto r = db::execute_on(*parts_.store,
                     "INSERT INTO channel_bindings (agent_id, plugin_slug, is_enabled) VALUES (?1, ?2, 1) "
                     "ON CONFLICT (agent_id, plugin_slug) DO UPDATE SET is_enabled = 1",
                     {id, slug});
        !r) {
        return r;
    }
    if (parts_.restart_worker) parts_.restart_worker(id);
    return {};
}

Result<void> AgentChannelsService::disable(const std::string& id, const std::string& slug) const {
    if (auto r = db::execute_on(*parts_.store, "UPDATE channel_bindings SET is_enabled = 0 WHERE agent_id = ?1 AND plugin_slug = ?2",
                     {id, slug});
        !r) {
        return r;
    }
    if (parts_.restart_worker) parts_.restart_worker(id);
    return {};
}

Result<void> AgentChannelsService::save_config(const std::string& id, const std::string& slug, const json& body) const {
    if (!body.is_object()) return std::unexpected(CoreError::validation("a JSON object of texts is required"));
    for (const auto& [k, v] : body.items()) {
        if (!v.is_string()) return std::unexpected(CoreError::validation("`" + k + "` must be a text"));
    }
    auto m = channel_plugin(parts_, slug);
    if (!m) return std::unexpected(no_channel(slug));
    const auto allowed = auth_names(*m);
    std::map<std::string, std::string> config;
    if (auto bindings = db::list_channel_bindings(*parts_.store, id)) {
        for (const auto& b : *bindings) {
            if (b.plugin_slug == slug) config = b.config;
        }
    } else {
        return std::unexpected(bindings.error());
    }
    for (const auto& [name, value] : body.items()) {
        if (!allowed.contains(name)) continue;
        const std::string text = value.get<std::string>();
        if (text.empty()) {
            config.erase(name);
            continue;
        }
        auto sealed = secrets::encrypt_secret(text);
        if (!sealed) return std::unexpected(CoreError::internal(sealed.error()));
        config[name] = std::move(*sealed);
    }
    const std::string text = json(config).dump();
    if (auto r = db::execute_on(*parts_.store,
                     "INSERT INTO channel_bindings (agent_id, plugin_slug, is_enabled, config) VALUES (?1, ?2, 1, ?3) "
                     "ON CONFLICT (agent_id, plugin_slug) DO UPDATE SET config = ?3",
                     {id, slug, text});
        !r) {
        return r;
    }
    log().info("saved agent channel config", {{"agent", id}, {"plugin", slug}, {"keys", config.size()}});
    if (parts_.restart_worker) parts_.restart_worker(id);
    return {};
}

}  // namespace orvo::server
