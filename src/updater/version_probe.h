#pragma once
// Running a candidate program's `--version` before it is installed: with a
// bare environment (PATH, HOME, LANG only), a time limit, and the printed
// version compared with the one expected, which also refuses a downgrade
// dressed as an upgrade.
#include <chrono>
#include <expected>
#include <filesystem>
#include <string_view>

#include "updater/update_error.h"

namespace orvo::updater {

// Ok when `program --version` exits 0 printing "Orvo <version>" (version
// without its leading v's); else Message "health check: ..." with why.
std::expected<void, UpdateError> probe_version(const std::filesystem::path& program, std::string_view version,
                                               std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace orvo::updater
