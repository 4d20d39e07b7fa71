#pragma once
// The one lookup of a tool's executable in its folder, used alike to check
// its signature, its integrity and to start it, so the file that was
// checked is the file that runs: "binary", then "app" (anything there),
// then in "tmp" and then "bin" the first regular file with an execute bit
// (name order, links not followed), then in "sidecar/target/release" the
// first such file whose name has no extension.
#include <filesystem>
#include <optional>

namespace orvo::qapp {

std::optional<std::filesystem::path> find_tool_executable(const std::filesystem::path& folder);

}  // namespace orvo::qapp
