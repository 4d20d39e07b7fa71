#pragma once
// The applications the desktop recorded as having recently opened files
// (the recently-used.xbel bookmark file of the user's data folder).
#include <string>
#include <vector>

namespace orvo::platform {

// Application names, the most recently used first, each once, at most
// `limit`; empty when the file is missing or unreadable.
std::vector<std::string> recent_applications(std::size_t limit);

}  // namespace orvo::platform
