#pragma once
// The command documentation a plugin carries: a `skills` folder near its
// executable with one sub-folder per service, each holding a SKILL.md whose
// front matter gives the service's description; and the watch events its
// manifest declares.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/tool.h"

namespace orvo::qapp {
class PluginStore;
}

namespace orvo::tools::plugin {

using ServiceSkill = std::pair<std::string, std::string>;  // (folder name, description)

// Stable, by name in byte order.
void sort_pairs_by_name(std::vector<ServiceSkill>& pairs);

// The first `skills` folder in the executable's folder or one of its three
// nearest ancestors.
std::optional<std::filesystem::path> plugin_skills_dir(const qapp::PluginStore& store, std::string_view slug);

// Every sub-folder of the skills folder holding a SKILL.md, sorted by name.
std::vector<ServiceSkill> list_service_skills(const qapp::PluginStore& store, std::string_view slug);

// "gws-gmail-triage" of the plugin "gws" is written "gmail +triage".
std::string service_display_name(std::string_view slug, std::string_view name);

ToolResult plugin_help(const qapp::PluginStore& store, std::string_view slug, std::string_view command);
ToolResult plugin_events(const qapp::PluginStore& store, std::string_view slug);

}  // namespace orvo::tools::plugin
