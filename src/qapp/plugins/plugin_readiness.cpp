#include "qapp/plugins/plugin_readiness.h"

#include <chrono>
#include <string>

#include "qapp/plugins/plugin_store.h"

namespace orvo::qapp {

namespace {

bool has_value(const EnvMap& saved, const std::string& name) {
    auto it = saved.find(name);
    return it != saved.end() && !it->second.empty();
}

}  // namespace

bool is_plugin_ready(const PluginStore& store, std::string_view slug) {
    const auto manifest = find_plugin(store, slug);
    return manifest && is_plugin_ready(store, slug, *manifest);
}

bool is_plugin_ready(const PluginStore& store, std::string_view slug, const PluginManifest& manifest_read) {
    const auto* manifest = &manifest_read;
    const std::string name(slug);
    const EnvMap saved = store.env_overrides(name);
    if (const auto& auth = manifest->auth) {
        if (auth->commands.status && store.cached_auth(name, std::chrono::steady_clock::now()) != true) return false;
        if (auth->type == "env") {
            for (const auto& [var, _] : auth->env)
                if (!has_value(saved, var)) return false;
        }
    }
    if (const auto& caps = manifest->capabilities) {
        for (const auto& field : caps->config_schema)
            if (field.required && !has_value(saved, field.key)) return false;
    }
    return true;
}

}  // namespace orvo::qapp
