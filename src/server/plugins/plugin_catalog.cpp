#include "server/plugins/plugin_catalog.h"

#include <algorithm>
#include <map>

#include "core/semver.h"
#include "db/artifact_queries.h"
#include "db/plugin_queries.h"
#include "qapp/plugins/plugin_store.h"

namespace orvo::server {

namespace {

// The newest listed version of each slug, in slug order (the listing comes
// sorted by slug, then by version upwards).
std::vector<qapp::PluginListEntry> newest_per_slug(const qapp::PluginStore& plugins) {
    std::vector<qapp::PluginListEntry> out;
    for (auto& e : qapp::list_plugins(plugins)) {
        if (!out.empty() && out.back().slug == e.slug) out.back() = std::move(e);
        else out.push_back(std::move(e));
    }
    return out;
}

std::vector<std::string> credential_names(const qapp::PluginAuth& auth) {
    std::vector<std::string> names;
    for (const auto& [name, value] : auth.env) {
        if (auth.type == "env" || value.empty()) names.push_back(name);
    }
    return names;
}

bool keys_stored(const db::Store& store, std::string_view slug, const std::vector<std::string>& names) {
    auto rows = db::get_plugin_settings(store, slug);
    if (!rows) return false;
    std::map<std::string, std::string, std::less<>> stored;
    for (auto& r : *rows) stored[r.setting_key] = std::move(r.setting_value);
    return std::ranges::all_of(names, [&](const std::string& name) {
        auto it = stored.find(name);
        return it != stored.end() && !it->second.empty();
    });
}

void fill_from_manifest(PluginEntry& entry, const qapp::PluginManifest& m) {
    entry.name = m.name;
    entry.description = m.description;
    entry.author = m.author;
    if (m.auth) {
        entry.has_auth = true;
        entry.auth_label = m.auth->label;
        entry.auth_type = m.auth->type;
        entry.auth_env_vars = credential_names(*m.auth);
        entry.multi_account = m.auth->profile_dir_env.has_value();
    }
    entry.event_count = m.events ? m.events->size() : 0;
    entry.setup = m.setup;
}

PluginEventEntry event_entry(std::string_view slug, const qapp::PluginEventDef& e) {
    return PluginEventEntry{std::string(slug), e.name, std::string(slug) + "." + e.name, e.description, e.multiplexed};
}

}  // namespace

std::vector<PluginEntry> list_plugin_entries(const qapp::PluginStore& plugins, const db::Store& store) {
    const auto listed = newest_per_slug(plugins);
    std::map<std::string, db::PluginRegistryRow, std::less<>> rows;
    if (auto read = db::list_registered_plugins(store)) {
        for (auto& r : *read) rows.emplace(r.slug, std::move(r));
    }
    std::map<std::string, std::string, std::less<>> updates;
    if (auto read = db::list_available_artifact_updates(store)) {
        for (auto& u : *read) {
            if (u.artifact_type == "plugin") updates.emplace(u.artifact_id, std::move(u.remote_version));
        }
    }
    std::vector<PluginEntry> out;
    out.reserve(listed.size());
    for (const auto& l : listed) {
        PluginEntry entry;
        entry.slug = l.slug;
        entry.version = core::to_string(l.version);
        entry.name = l.slug;
        entry.source = l.source;
        if (auto m = qapp::find_plugin(plugins, l.slug)) fill_from_manifest(entry, *m);
        if (auto it = rows.find(l.slug); it != rows.end()) {
            entry.enabled = it->second.is_enabled != 0;
            entry.signature_status = it->second.signature_status;
        }
        if (auto it = updates.find(l.slug); it != updates.end()) entry.update_available = it->second;
        if (!entry.auth_env_vars.empty()) entry.auth_keys_set = keys_stored(store, l.slug, entry.auth_env_vars);
        out.push_back(std::move(entry));
    }
    return out;
}

std::vector<PluginEventEntry> plugin_event_entries(const qapp::PluginStore& plugins, std::string_view slug) {
    std::vector<PluginEventEntry> out;
    auto m = qapp::find_plugin(plugins, slug);
    if (!m || !m->events) return out;
    for (const auto& e : *m->events) out.push_back(event_entry(slug, e));
    return out;
}

std::vector<PluginEventEntry> list_plugin_event_entries(const qapp::PluginStore& plugins) {
    std::vector<PluginEventEntry> out;
    for (const auto& l : newest_per_slug(plugins)) {
        auto events = plugin_event_entries(plugins, l.slug);
        std::ranges::move(events, std::back_inserter(out));
    }
    std::ranges::stable_sort(out, {}, &PluginEventEntry::source);
    return out;
}

}  // namespace orvo::server
