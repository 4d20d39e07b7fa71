#include "qapp/plugins/plugin_manifest.h"

#include <nlohmann/json.hpp>

namespace orvo::qapp {

const core::JsonRecord<PlatformBinary>& json_record(core::JsonTag<PlatformBinary>) {
    using R = PlatformBinary;
    static const core::JsonRecord<R> record("PlatformBinary", {
                                                                  core::json_required("binaryName", &R::binary_name),
                                                                  core::json_required("sha256", &R::sha256),
                                                                  core::json_required("signature", &R::signature),
                                                                  core::json_required("size", &R::size),
                                                                  core::json_required("downloadUrl", &R::download_url),
                                                              });
    return record;
}

const core::JsonRecord<ArtifactHelp>& json_record(core::JsonTag<ArtifactHelp>) {
    using R = ArtifactHelp;
    static const core::JsonRecord<R> record("ArtifactHelp", {
                                                                core::json_field("url", &R::url),
                                                                core::json_field("urlLabel", &R::url_label),
                                                                core::json_field("text", &R::text),
                                                            });
    return record;
}

const core::JsonRecord<PluginAuthCommands>& json_record(core::JsonTag<PluginAuthCommands>) {
    using R = PluginAuthCommands;
    static const core::JsonRecord<R> record("PluginAuthCommands", {
                                                                      core::json_field("login", &R::login),
                                                                      core::json_field("status", &R::status),
                                                                      core::json_field("refresh", &R::refresh),
                                                                      core::json_field("logout", &R::logout),
                                                                  });
    return record;
}

const core::JsonRecord<PluginAuth>& json_record(core::JsonTag<PluginAuth>) {
    using R = PluginAuth;
    static const core::JsonRecord<R> record("PluginAuth", {
                                                              core::json_required("type", &R::type),
                                                              core::json_field("env", &R::env),
                                                              core::json_field("commands", &R::commands),
                                                              core::json_field("label", &R::label),
                                                              core::json_field("description", &R::description),
                                                              core::json_field("help", &R::help),
                                                              core::json_field("profileDirEnv", &R::profile_dir_env),
                                                          });
    return record;
}

const core::JsonRecord<PluginEventDef>& json_record(core::JsonTag<PluginEventDef>) {
    using R = PluginEventDef;
    static const core::JsonRecord<R> record("PluginEventDef", {
                                                                  core::json_required("name", &R::name),
                                                                  core::json_field("description", &R::description),
                                                                  core::json_required("command", &R::command),
                                                                  core::json_field("multiplexed", &R::multiplexed),
                                                              });
    return record;
}

const core::JsonRecord<PluginPermissions>& json_record(core::JsonTag<PluginPermissions>) {
    using R = PluginPermissions;
    static const core::JsonRecord<R> record("PluginPermissions",
                                            {
                                                core::json_field("envAllow", &R::env_allow),
                                                core::json_field("envDeny", &R::env_deny),
                                                core::json_field("network", &R::network),
                                                core::json_field("maxTimeoutSeconds", &R::max_timeout_seconds),
                                            });
    return record;
}

const core::JsonRecord<PluginChannel>& json_record(core::JsonTag<PluginChannel>) {
    using R = PluginChannel;
    static const core::JsonRecord<R> record("PluginChannel",
                                            {
                                                core::json_required("command", &R::command),
                                                core::json_field("name", &R::name),
                                                core::json_field("description", &R::description),
                                                core::json_field("restartDelaySecs", &R::restart_delay_secs),
                                                core::json_field("shared", &R::shared),
                                            });
    return record;
}

const core::JsonRecord<PluginManifest>& json_record(core::JsonTag<PluginManifest>) {
    using R = PluginManifest;
    static const core::JsonRecord<R> record(
        "PluginManifest", {
                              core::json_required("id", &R::id),
                              core::json_required("slug", &R::slug),
                              core::json_required("name", &R::name),
                              core::json_required("version", &R::version),
                              core::json_field("description", &R::description),
                              core::json_field("author", &R::author),
                              core::json_required("platforms", &R::platforms),
                              core::json_field("signingKeyId", &R::signing_key_id),
                              core::json_field("envVar", &R::env_var),
                              core::json_field("auth", &R::auth),
                              core::json_field("events", &R::events),
                              core::json_field("dependencies", &R::dependencies).omit_empty(),
                              core::json_field("capabilities", &R::capabilities),
                              core::json_field("permissions", &R::permissions),
                              core::json_field("category", &R::category).omit_empty(),
                              core::json_field("triggers", &R::triggers).omit_empty(),
                              core::json_field("channel", &R::channel),
                              core::json_field("setup", &R::setup),
                              core::json_field("interfaceBindings", &R::interface_bindings).omit_empty(),
                          });
    return record;
}

core::JsonResult<PluginManifest> read_plugin_manifest(std::string_view text) {
    return core::read_json<PluginManifest>(text);
}

core::JsonResult<PluginManifest> read_plugin_manifest(std::span<const std::uint8_t> bytes) {
    // The reader checks every string for UTF-8 itself.
    return core::read_json<PluginManifest>(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string write_plugin_manifest_json(const PluginManifest& manifest) {
    return core::write_json(manifest, core::JsonStyle::indented);
}

}  // namespace orvo::qapp
