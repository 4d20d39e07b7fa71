#pragma once
// The rules a plugin manifest must meet before it is installed, and the
// identity (slug, version) of the plugin in a package's archive.
#include <string>
#include <string_view>

#include "qapp/plugins/plugin_manifest.h"
#include "qapp/qapp_error.h"

namespace orvo::qapp {

struct PluginIdentity {
    std::string slug;
    std::string version;
    bool operator==(const PluginIdentity&) const = default;
};

const core::JsonRecord<PluginIdentity>& json_record(core::JsonTag<PluginIdentity>);

// Success, or PluginValidation with the first rule broken: the slug (1-64
// bytes of a-z, 0-9 and single inner hyphens), a strict semantic version,
// at least one platform whose binary names are plain file names, a sign-in
// with a login command unless its type is "env", events with a name
// without separators and a command.
QappStatus validate_plugin_manifest(const PluginManifest& manifest);
// The slug rule alone, for a slug or dependency name before it names a folder.
QappStatus validate_plugin_slug(std::string_view slug);

// The slug and version of the first top-level "plugin.json" of `archive`.
QappResult<PluginIdentity> read_plugin_identity(std::string_view archive);

}  // namespace orvo::qapp
