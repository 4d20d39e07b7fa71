/*
 * Creates a temporary folder owned by one PrivateDir value and deletes it, contents included, when
 * that value is destroyed.
 */
#include "render/private_dir.h"

#include <system_error>

#include "core/process_folder.h"

namespace orvo::render {

std::expected<PrivateDir, std::string> PrivateDir::create(std::string_view prefix) {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    auto made = core::make_process_folder(base, prefix);
    if (!made) return std::unexpected("cannot create a temporary folder: " + made.error().message());
    return PrivateDir(std::move(*made));
}

// The source's path is emptied so that its destructor leaves the folder to the new owner.
PrivateDir::PrivateDir(PrivateDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

PrivateDir::~PrivateDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace orvo::render
