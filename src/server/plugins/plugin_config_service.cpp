#include "server/plugins/plugin_config_service.h"

#include <mutex>
#include <optional>
#include <set>

#include "core/log.h"
#include "db/plugin_queries.h"
#include "db/query_calls.h"
#include "qapp/plugins/plugin_store.h"
#include "secrets/credential.h"
#include "server/plugins/plugins_log.h"
#include "tools/plugin_call_rules.h"
#include "tools/registry.h"

namespace orvo::server {

namespace {

using types::CoreError;

struct StoredValue {
    std::string value;  // sealed when secret
    bool secret = false;
};

std::map<std::string, StoredValue, std::less<>> stored_values(const db::Store& store, std::string_view slug) {
    std::map<std::string, StoredValue, std::less<>> out;
    if (auto rows = db::get_plugin_settings(store, slug)) {
        for (auto& r : *rows) out[r.setting_key] = StoredValue{std::move(r.setting_value), r.is_secret != 0};
    }
    return out;
}

std::string shown_value(const qapp::PluginConfigField& field, const StoredValue* stored) {
    if (stored) {
        if (stored->secret || field.secret) return stored->value.empty() ? "" : std::string(kMaskedValue);
        return stored->value;
    }
    const std::string fallback = field.default_value.value_or("");
    if (field.secret && !fallback.empty()) return std::string(kMaskedValue);
    return fallback;
}

// One value to write: plain for the environment, sealed for the row when secret.
struct Write {
    std::string key;
    std::string value;
    std::string stored;
    bool secret = false;
    bool declared = false;
};

const char* failure_message(const Write& w) {
    return w.declared ? "failed to save plugin config" : "failed to save plugin env var";
}

CoreError failed(std::string_view slug, const Write& w, CoreError err) {
    plugins_log().warn(failure_message(w), {{"plugin", slug}, {"key", w.key}, {"error", err.to_string()}});
    return CoreError::internal(err.to_string());
}

types::Result<void> write_all(const db::Store& store, std::string_view slug, const std::vector<Write>& writes) {
    return db::in_transaction(store, [&](db::Connection& conn) -> types::Result<void> {
        if (auto made = db::ensure_plugin_row_on(conn, slug, true); !made) {
            return std::unexpected(db::db_error(made.error()));
        }
        for (const auto& w : writes) {
            if (auto done = db::upsert_plugin_setting_on(conn, slug, w.key, w.stored, w.secret); !done) {
                return std::unexpected(failed(slug, w, db::db_error(done.error())));
            }
        }
        return {};
    });
}

// Two saves of one plugin change its environment one after the other.
std::mutex& environment_mutex() {
    static std::mutex mu;
    return mu;
}

}  // namespace

types::Result<std::vector<PluginConfigItem>> PluginConfigService::read(std::string_view slug) const {
    auto manifest = qapp::find_plugin(plugins_, slug);
    if (!manifest) return std::unexpected(CoreError::not_found());
    std::vector<PluginConfigItem> out;
    if (!manifest->capabilities) return out;
    const auto stored = stored_values(store_, slug);
    for (const auto& field : manifest->capabilities->config_schema) {
        auto it = stored.find(field.key);
        out.push_back(PluginConfigItem{field, shown_value(field, it == stored.end() ? nullptr : &it->second)});
    }
    return out;
}

types::Result<void> PluginConfigService::save(std::string_view slug,
                                              const std::map<std::string, std::string>& values) const {
    auto manifest = qapp::find_plugin(plugins_, slug);
    if (!manifest) return std::unexpected(CoreError::not_found());
    std::map<std::string, const qapp::PluginConfigField*, std::less<>> declared;
    if (manifest->capabilities) {
        for (const auto& field : manifest->capabilities->config_schema) {
            if (field.required && !values.contains(field.key)) {
                return std::unexpected(CoreError::validation("missing required config field: " + field.key));
            }
            declared.emplace(field.key, &field);
        }
    }
    std::set<std::string, std::less<>> sign_in_names;
    if (manifest->auth) {
        for (const auto& [name, _] : manifest->auth->env) sign_in_names.insert(name);
    }

    const auto stored = stored_values(store_, slug);
    std::vector<Write> writes;
    for (const auto& [key, value] : values) {
        auto field = declared.find(key);
        const bool is_declared = field != declared.end();
        if (!is_declared && !sign_in_names.contains(key)) continue;
        auto row = stored.find(key);
        const bool row_secret = row != stored.end() && row->second.secret;
        const bool secret = !is_declared || field->second->secret || row_secret;
        // The mask the read answered comes back unchanged: the stored secret stays.
        if (secret && value == kMaskedValue) continue;
        Write w{key, value, value, secret, is_declared};
        if (secret && !value.empty()) {
            auto sealed = encryptor_.encrypt(value);
            if (!sealed) return std::unexpected(failed(slug, w, CoreError::internal(sealed.error())));
            w.stored = std::move(*sealed);
        }
        writes.push_back(std::move(w));
    }
    if (auto done = write_all(store_, slug, writes); !done) return std::unexpected(std::move(done.error()));

    {
        std::lock_guard lk(environment_mutex());
        const std::string plugin(slug);
        auto env = plugins_.env_overrides(plugin);
        for (const auto& w : writes) {
            if (w.value.empty()) env.erase(w.key);
            else env[w.key] = w.value;
        }
        plugins_.set_env_overrides(plugin, std::move(env));
    }
    if (tools_) tools_->refresh_definition(tools::plugin_tool_name);
    plugins_log().info("updated plugin config", {{"plugin", slug}, {"keys", values.size()}});
    return {};
}

}  // namespace orvo::server
