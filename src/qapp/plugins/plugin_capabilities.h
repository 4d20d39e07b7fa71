#pragma once
// What a plugin contributes (the "capabilities" member of plugin.json):
// tools, hooks, slash commands, HTTP routes, model providers and settings.
// The records keep every text as read; the hook registry, the chat
// dispatch, the route handlers and the settings handlers act on them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.h"

namespace orvo::qapp {

struct PluginToolDef {
    std::string name;
    std::string description;
    std::string command;
    core::OptionalJson input_schema;  // "inputSchema", any JSON value, null reads as none
    bool approval = true;
    std::uint64_t timeout_seconds = 120;  // "timeoutSeconds"
    bool operator==(const PluginToolDef&) const = default;
};

struct PluginHookDef {
    std::string hook;                  // the hook point
    std::string hook_type = "action";  // "hookType": exactly "filter" makes a filter hook
    std::int32_t priority = 100;       // lower first
    std::string command;
    std::uint64_t timeout_ms = 500;  // "timeoutMs"
    bool operator==(const PluginHookDef&) const = default;
};

struct PluginCommandDef {
    std::string name;
    std::string description;
    std::string command;
    bool slash = false;
    bool operator==(const PluginCommandDef&) const = default;
};

struct PluginRouteDef {
    std::string path;
    std::string method;
    std::string command;
    std::string auth = "jwt";  // kept and written back; no dispatch reads it
    bool operator==(const PluginRouteDef&) const = default;
};

struct PluginProviderDef {
    std::string id;
    std::string display_name;                 // "displayName"
    std::string provider_type;                // "providerType"
    std::string models_command;               // "modelsCommand"
    std::string chat_command;                 // "chatCommand"
    std::optional<std::string> auth_command;  // "authCommand"
    bool operator==(const PluginProviderDef&) const = default;
};

// One plugin setting of "configSchema".
struct PluginConfigField {
    std::string key;
    std::string label;
    std::string description;
    std::string field_type = "string";         // "fieldType"
    std::optional<std::string> default_value;  // "default", a text only
    bool required = false;
    bool secret = false;
    std::optional<std::vector<std::string>> options;
    bool operator==(const PluginConfigField&) const = default;
};

struct PluginCapabilities {
    std::vector<PluginToolDef> tools;
    std::vector<PluginHookDef> hooks;
    std::vector<PluginCommandDef> commands;
    std::vector<PluginRouteDef> routes;
    std::vector<PluginProviderDef> providers;
    std::vector<PluginConfigField> config_schema;  // "configSchema"
    bool operator==(const PluginCapabilities&) const = default;
};

const core::JsonRecord<PluginToolDef>& json_record(core::JsonTag<PluginToolDef>);
const core::JsonRecord<PluginHookDef>& json_record(core::JsonTag<PluginHookDef>);
const core::JsonRecord<PluginCommandDef>& json_record(core::JsonTag<PluginCommandDef>);
const core::JsonRecord<PluginRouteDef>& json_record(core::JsonTag<PluginRouteDef>);
const core::JsonRecord<PluginProviderDef>& json_record(core::JsonTag<PluginProviderDef>);
const core::JsonRecord<PluginConfigField>& json_record(core::JsonTag<PluginConfigField>);
const core::JsonRecord<PluginCapabilities>& json_record(core::JsonTag<PluginCapabilities>);

}  // namespace orvo::qapp
