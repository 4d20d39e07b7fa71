#pragma once
// Sharing a local file with the agent's reply on a cloud conversation: the
// path is checked and named in the result, and the reply takes the file
// along; nothing is read or sent here.
#include <string>
#include <string_view>
#include <vector>

#include "tools/tool.h"

namespace orvo::tools::os {

// The reason a file may not leave the machine for the cloud: a sensitive or
// protected place, or one outside `allowed` (when it is not empty).
std::optional<std::string> outbound_file_refusal(std::string_view path, const std::vector<std::string>& allowed);

// `place` names where the reply goes ("the conversation", "the channel").
// The ok result's image field holds the path.
ToolResult share_file_with_reply(std::string_view path, std::string_view place,
                                 const std::vector<std::string>& allowed);

}  // namespace orvo::tools::os
