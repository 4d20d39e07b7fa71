#pragma once
// The tts resource: speaks a text through espeak-ng, the text on its
// standard input (never as an argument of its own).
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tools/tool.h"

namespace orvo::tools::desktop {

ToolResult handle_tts(std::string_view action, const nlohmann::json& input);

}  // namespace orvo::tools::desktop
