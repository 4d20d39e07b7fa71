#pragma once
// The `plugin` tool's description, built afresh for every request from the
// plugins available then: usage rules, one section per plugin (its channel
// actions and documented services), the plugins left without a section,
// and the typed ports they bind.
#include <string>

#include "tools/plugin_tool/plugin_state.h"

namespace orvo::tools::plugin {

inline constexpr std::size_t kSectionLimit = 4096;
inline constexpr std::size_t kDescriptionLimit = 12288;

std::string plugin_tool_description(const PluginToolState& state);

}  // namespace orvo::tools::plugin
