#pragma once
// The os tool's music resource: the desktop's media player over MPRIS (the
// one that plays, else the first): play, pause, next, previous, status,
// volume, playlists and shuffle.
#include <nlohmann/json_fwd.hpp>

#include "tools/tool.h"

namespace orvo::tools::os {

ToolResult run_music_action(const nlohmann::json& input);

}  // namespace orvo::tools::os
