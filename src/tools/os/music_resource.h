#pragma once
// The os tool's music resource: the desktop's media player over MPRIS (the
// one that plays, else the first): play, pause, next, previous, status,
// volume, playlists and shuffle. The library is the desktop's file index:
// search lists its audio files ("title - artist" a line) and play with a
// query opens the one it names in the player.
#include <nlohmann/json_fwd.hpp>

#include "tools/tool.h"

namespace orvo::tools::os {

ToolResult run_music_action(const nlohmann::json& input);

}  // namespace orvo::tools::os
