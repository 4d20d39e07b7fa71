#include "tools/install/install_paths.h"

namespace orvo::tools {

bool is_single_path_component(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::expected<std::filesystem::path, InstallError> child_path(const std::filesystem::path& root, std::string_view name,
                                                              std::string_view what) {
    auto refuse = [&] {
        return std::unexpected(InstallError::invalid_input("refusing " + std::string(what) + " '" + std::string(name) +
                                                           "': not a single path component"));
    };
    if (!root.is_absolute())
        return std::unexpected(
            InstallError::failed("refusing " + std::string(what) + " '" + std::string(name) + "': no data directory"));
    if (!is_single_path_component(name)) return refuse();
    auto base = root.lexically_normal();
    if (!base.has_filename()) base = base.parent_path();
    auto joined = (base / std::filesystem::path(std::string(name))).lexically_normal();
    if (joined.parent_path() != base) return refuse();
    return joined;
}

}  // namespace orvo::tools
