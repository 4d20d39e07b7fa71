#pragma once
// Content search for the file resource's grep action: a regular expression
// (RE2) over the lines of one file or of the files below a folder, in three
// output modes ("content", "files", "count").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/tool.h"

namespace orvo::tools::os {

inline constexpr std::uint64_t kDefaultGrepLimit = 250;
inline constexpr std::size_t kMaxGrepFiles = 10000;
inline constexpr std::size_t kMaxGrepLineBytes = 500;

struct GrepParams {
    std::string pattern;
    std::string path;  // a file or folder; relative to the current directory
    std::optional<std::string> glob;
    bool case_insensitive = false;
    std::uint64_t limit = kDefaultGrepLimit;
    std::uint64_t offset = 0;
    std::string output_mode = "content";
    std::uint64_t context_before = 0;
    std::uint64_t context_after = 0;
};

ToolResult grep_search(const GrepParams& params);

// The path shown for a file: the rest after `base` when it is a leading
// part (component by component), else the file path unchanged.
std::string display_path(std::string_view file, std::string_view base);

}  // namespace orvo::tools::os
