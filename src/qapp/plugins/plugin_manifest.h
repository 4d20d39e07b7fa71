#pragma once
// plugin.json: the manifest of a plugin (PluginManifest) with its
// per-platform binaries, sign-in declaration, events, dependencies,
// capabilities (plugin_capabilities.h), sandbox permissions, channel and
// setup wizard (setup_wizard.h).
//
// One reader for plugin.json as text (a package being installed) or as
// bytes (a file on disk, the cloud's plugin record), under the strict
// record rules of core/json_record.h; one writer of the indented text the
// installer stores. The readers check JSON types only: slugs, binary
// names, versions and sign-in rules are the package validation's.
//
//   auto m = qapp::read_plugin_manifest(text);
//   if (!m) log.warn("failed to parse plugin.json", {{"error", m.error().text()}});
//   write_file(dir / "plugin.json", qapp::write_plugin_manifest_json(*m));
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.h"
#include "qapp/plugins/plugin_capabilities.h"
#include "qapp/plugins/plugin_dependency.h"
#include "qapp/setup_wizard.h"

namespace orvo::qapp {

// One entry of "platforms": the plugin's download for one platform key.
struct PlatformBinary {
    std::string binary_name;  // "binaryName"
    std::string sha256;
    std::string signature;
    std::uint64_t size = 0;
    std::string download_url;  // "downloadUrl"
    bool operator==(const PlatformBinary&) const = default;
};

// Help link of a sign-in.
struct ArtifactHelp {
    std::optional<std::string> url;
    std::optional<std::string> url_label;  // "urlLabel"
    std::optional<std::string> text;
    bool operator==(const ArtifactHelp&) const = default;
};

struct PluginAuthCommands {
    std::string login;
    std::optional<std::string> status;
    std::optional<std::string> refresh;
    std::optional<std::string> logout;
    bool operator==(const PluginAuthCommands&) const = default;
};

// How a plugin signs its user in; type "env" needs no login command.
struct PluginAuth {
    std::string type;
    std::map<std::string, std::string> env;
    PluginAuthCommands commands;
    std::string label;
    std::string description;
    std::optional<ArtifactHelp> help;
    std::optional<std::string> profile_dir_env;  // "profileDirEnv"
    bool operator==(const PluginAuth&) const = default;
};

// An event a plugin can raise for watch triggers.
struct PluginEventDef {
    std::string name;
    std::string description;
    std::string command;
    bool multiplexed = false;
    bool operator==(const PluginEventDef&) const = default;
};

// Sandbox limits of the plugin's processes.
struct PluginPermissions {
    std::vector<std::string> env_allow;  // "envAllow"
    std::vector<std::string> env_deny;   // "envDeny"
    bool network = false;
    std::uint64_t max_timeout_seconds = 300;  // "maxTimeoutSeconds"
    bool operator==(const PluginPermissions&) const = default;
};

// The messaging-channel process a plugin runs.
struct PluginChannel {
    std::string command;
    std::string name;
    std::string description;
    std::uint64_t restart_delay_secs = 5;  // "restartDelaySecs"
    bool shared = false;
    bool operator==(const PluginChannel&) const = default;
};

// The 19 members of plugin.json in declaration order. Maps are ordered, so
// written files are reproducible.
struct PluginManifest {
    std::string id;
    std::string slug;
    std::string name;
    std::string version;
    std::string description;
    std::string author;
    std::map<std::string, PlatformBinary> platforms;  // required, may be empty
    std::string signing_key_id;                       // "signingKeyId"
    std::string env_var;                              // "envVar"
    std::optional<PluginAuth> auth;
    std::optional<std::vector<PluginEventDef>> events;  // an empty list is present
    std::vector<PluginDependency> dependencies;
    std::optional<PluginCapabilities> capabilities;
    std::optional<PluginPermissions> permissions;
    std::string category;
    std::vector<std::string> triggers;
    std::optional<PluginChannel> channel;
    std::optional<ArtifactSetup> setup;
    std::map<std::string, std::string> interface_bindings;  // "interfaceBindings"
    bool operator==(const PluginManifest&) const = default;
};

const core::JsonRecord<PlatformBinary>& json_record(core::JsonTag<PlatformBinary>);
const core::JsonRecord<ArtifactHelp>& json_record(core::JsonTag<ArtifactHelp>);
const core::JsonRecord<PluginAuthCommands>& json_record(core::JsonTag<PluginAuthCommands>);
const core::JsonRecord<PluginAuth>& json_record(core::JsonTag<PluginAuth>);
const core::JsonRecord<PluginEventDef>& json_record(core::JsonTag<PluginEventDef>);
const core::JsonRecord<PluginPermissions>& json_record(core::JsonTag<PluginPermissions>);
const core::JsonRecord<PluginChannel>& json_record(core::JsonTag<PluginChannel>);
const core::JsonRecord<PluginManifest>& json_record(core::JsonTag<PluginManifest>);

// One whole plugin.json document; the reader's error (text() adds the
// position) otherwise.
core::JsonResult<PluginManifest> read_plugin_manifest(std::string_view text);
// The same over raw bytes: a string that is not UTF-8 is an error.
core::JsonResult<PluginManifest> read_plugin_manifest(std::span<const std::uint8_t> bytes);

// The plugin.json text: two-space indentation, members in declaration
// order with the absent and empty ones left out as the format says, maps in
// ascending key order, no line feed after the last "}". Never fails.
std::string write_plugin_manifest_json(const PluginManifest& manifest);

}  // namespace orvo::qapp
