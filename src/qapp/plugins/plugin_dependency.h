#pragma once
// Another plugin that a plugin (or a skill) needs: its slug, a version
// requirement ("*" and "" accept every version) and whether it may be left
// out. One record for plugin.json and for the skills' front matter.
#include <string>

#include "core/json_record.h"

namespace orvo::qapp {

struct PluginDependency {
    std::string name;
    std::string version = "*";
    bool optional = false;
    bool operator==(const PluginDependency&) const = default;
};

const core::JsonRecord<PluginDependency>& json_record(core::JsonTag<PluginDependency>);

}  // namespace orvo::qapp
