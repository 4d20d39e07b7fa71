#pragma once
// Attaching a local file to the agent's reply on a cloud conversation or
// channel (the kinn tool's share action): the path is checked and named in
// the result's data as {"file_path": path}; the reply takes the file along.
//
//   auto r = share_file_with_reply(path, "the channel", ctx.allowed_paths);
#include <string>
#include <string_view>
#include <vector>

#include "tools/tool.h"

namespace orvo::tools::os {

// An absolute path of an existing regular file (links followed), outside
// the sensitive places and, for a confined agent, inside its folders by both
// the path and the file it reaches. `reply_target` names the destination in
// the success text ("the conversation", "the channel").
ToolResult share_file_with_reply(const std::string& path, std::string_view reply_target,
                                 const std::vector<std::string>& allowed_paths);

}  // namespace orvo::tools::os
