#pragma once
// What the plugin routes tell about the plugins present on disk: one entry
// per slug (its newest listed version) combined from the folder scan, the
// manifest, the registry row, a pending update and the stored settings; and
// the events the manifests declare. Everything is read afresh each time.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qapp/setup_wizard.h"

namespace orvo::db {
class Store;
}
namespace orvo::qapp {
class PluginStore;
}

namespace orvo::server {

struct PluginEntry {
    std::string slug;
    std::string version;
    std::string name;  // the slug when no manifest was found
    std::string description;
    std::string author;
    bool has_auth = false;
    std::string auth_label;
    std::string auth_type;
    // Every name of the sign-in "env" for the type "env", else the names
    // whose value is empty.
    std::vector<std::string> auth_env_vars;
    // Set only when auth_env_vars is not empty: every name has a stored,
    // non-empty value.
    std::optional<bool> auth_keys_set;
    std::size_t event_count = 0;
    std::string source;  // "user" or "installed"
    bool enabled = true;
    std::string signature_status = "unverified";
    std::optional<qapp::ArtifactSetup> setup;
    bool multi_account = false;
    std::optional<std::string> update_available;
};

struct PluginEventEntry {
    std::string plugin;
    std::string name;
    std::string source;  // "{plugin}.{name}"
    std::string description;
    bool multiplexed = false;
};

// Sorted by slug (byte order).
std::vector<PluginEntry> list_plugin_entries(const qapp::PluginStore& plugins, const db::Store& store);
// Every present plugin's events, sorted by source (stable).
std::vector<PluginEventEntry> list_plugin_event_entries(const qapp::PluginStore& plugins);
// One plugin's events in manifest order; none for an unknown slug.
std::vector<PluginEventEntry> plugin_event_entries(const qapp::PluginStore& plugins, std::string_view slug);

}  // namespace orvo::server
