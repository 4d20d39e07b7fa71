#pragma once
// The helper that swaps a release bundle after the program has exited: one
// constant POSIX shell script, given every value as an argument (no value is
// ever pasted into the script text), started in a session of its own.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "updater/update_error.h"

namespace orvo::updater {

inline constexpr std::string_view kFailureMarkerJson =
    R"({"error":"Update failed and was rolled back to the previous version."})";

struct HelperArgs {
    std::filesystem::path dest;     // the installed bundle folder
    std::filesystem::path staged;   // the new bundle inside the staging folder
    std::filesystem::path staging;  // the staging folder
    std::filesystem::path old;      // where the installed bundle is kept meanwhile
    std::filesystem::path marker;   // UPDATE_FAILED.json in the data directory
    std::filesystem::path log;      // logs/update.log in the data directory
    long pid = 0;                   // the program that must exit first
    std::string version;            // what the new bundle's orvo --version must name
    std::uint16_t port = 0;         // the relaunched program's server port
    int ready_seconds = 60;         // how long the relaunched program has to listen
};

// The script's text (constant).
std::string_view helper_script();

// The arguments after the script's path, in the script's order.
std::vector<std::string> helper_arguments(const HelperArgs& args);

// Writes the script to `dir`/orvo-update-helper-<uuid>.sh (0700, a new
// file) and starts `/bin/sh <script> <arguments>` in a new session with
// standard streams on /dev/null and no descriptor of ours; does not wait.
std::expected<void, UpdateError> spawn_update_helper(const HelperArgs& args, const std::filesystem::path& dir);

}  // namespace orvo::updater
