#pragma once
// Whether a local file may leave the machine for the cloud (an upload or a
// file shared with a reply).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::tools::os {

// The reason a file may not leave the machine for the cloud: a sensitive or
// protected place, or one outside `allowed` (when it is not empty).
std::optional<std::string> outbound_file_refusal(std::string_view path, const std::vector<std::string>& allowed);

}  // namespace orvo::tools::os
