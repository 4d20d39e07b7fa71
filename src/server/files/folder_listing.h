#pragma once
// One folder of this machine listed for the interface's file browser:
// folders first, then names in case-folded order.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "types/error.h"

namespace orvo::server {

struct FolderEntry {
    std::string name;  // invalid UTF-8 replaced
    std::string path;
    bool is_dir = false;  // the entry itself, links not followed
    std::uint64_t size = 0;
};

struct FolderListing {
    std::string path;  // as asked, after "~" expansion
    std::vector<FolderEntry> entries;
};

// "~" and "~/..." with the user's home in front; anything else unchanged.
std::string expand_home(std::string_view path);

// NotFound for a path that cannot be looked up (an empty one included),
// Validation "path is not a directory"; an unreadable folder lists nothing.
types::Result<FolderListing> list_folder(std::string_view requested);

}  // namespace orvo::server
