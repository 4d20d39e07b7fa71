#include "qapp/plugins/plugin_capabilities.h"

#include <nlohmann/json.hpp>

namespace orvo::qapp {

const core::JsonRecord<PluginToolDef>& json_record(core::JsonTag<PluginToolDef>) {
    using R = PluginToolDef;
    static const core::JsonRecord<R> record("PluginToolDef",
                                            {
                                                core::json_required("name", &R::name),
                                                core::json_required("description", &R::description),
                                                core::json_required("command", &R::command),
                                                core::json_field("inputSchema", &R::input_schema),
                                                core::json_field("approval", &R::approval),
                                                core::json_field("timeoutSeconds", &R::timeout_seconds),
                                            });
    return record;
}

const core::JsonRecord<PluginHookDef>& json_record(core::JsonTag<PluginHookDef>) {
    using R = PluginHookDef;
    static const core::JsonRecord<R> record("PluginHookDef", {
                                                                 core::json_required("hook", &R::hook),
                                                                 core::json_field("hookType", &R::hook_type),
                                                                 core::json_field("priority", &R::priority),
                                                                 core::json_required("command", &R::command),
                                                                 core::json_field("timeoutMs", &R::timeout_ms),
                                                             });
    return record;
}

const core::JsonRecord<PluginCommandDef>& json_record(core::JsonTag<PluginCommandDef>) {
    using R = PluginCommandDef;
    static const core::JsonRecord<R> record("PluginCommandDef", {
                                                                    core::json_required("name", &R::name),
                                                                    core::json_required("description", &R::description),
                                                                    core::json_required("command", &R::command),
                                                                    core::json_field("slash", &R::slash),
                                                                });
    return record;
}

const core::JsonRecord<PluginRouteDef>& json_record(core::JsonTag<PluginRouteDef>) {
    using R = PluginRouteDef;
    static const core::JsonRecord<R> record("PluginRouteDef", {
                                                                  core::json_required("path", &R::path),
                                                                  core::json_required("method", &R::method),
                                                                  core::json_required("command", &R::command),
                                                                  core::json_field("auth", &R::auth),
                                                              });
    return record;
}

const core::JsonRecord<PluginProviderDef>& json_record(core::JsonTag<PluginProviderDef>) {
    using R = PluginProviderDef;
    static const core::JsonRecord<R> record("PluginProviderDef",
                                            {
                                                core::json_required("id", &R::id),
                                                core::json_required("displayName", &R::display_name),
                                                core::json_required("providerType", &R::provider_type),
                                                core::json_required("modelsCommand", &R::models_command),
                                                core::json_required("chatCommand", &R::chat_command),
                                                core::json_field("authCommand", &R::auth_command),
                                            });
    return record;
}

const core::JsonRecord<PluginConfigField>& json_record(core::JsonTag<PluginConfigField>) {
    using R = PluginConfigField;
    static const core::JsonRecord<R> record("PluginConfigField", {
                                                                     core::json_required("key", &R::key),
                                                                     core::json_required("label", &R::label),
                                                                     core::json_field("description", &R::description),
                                                                     core::json_field("fieldType", &R::field_type),
                                                                     core::json_field("default", &R::default_value),
                                                                     core::json_field("required", &R::required),
                                                                     core::json_field("secret", &R::secret),
                                                                     core::json_field("options", &R::options),
                                                                 });
    return record;
}

const core::JsonRecord<PluginCapabilities>& json_record(core::JsonTag<PluginCapabilities>) {
    using R = PluginCapabilities;
    static const core::JsonRecord<R> record("PluginCapabilities",
                                            {
                                                core::json_field("tools", &R::tools).omit_empty(),
                                                core::json_field("hooks", &R::hooks).omit_empty(),
                                                core::json_field("commands", &R::commands).omit_empty(),
                                                core::json_field("routes", &R::routes).omit_empty(),
                                                core::json_field("providers", &R::providers).omit_empty(),
                                                core::json_field("configSchema", &R::config_schema).omit_empty(),
                                            });
    return record;
}

}  // namespace orvo::qapp
