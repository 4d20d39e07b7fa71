#pragma once
// Fetching a marketplace package: the candidate locations tried in order,
// the first download that succeeds taken, and its envelope checked against
// the built-in key before a byte of it is kept.
//
//   auto bytes = tools::fetch_signed_package(client, {apps_path, detail_url}, "Web Search");
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/install/install_error.h"

namespace orvo::comm {
class CloudClient;
}

namespace orvo::tools {

// A package file whose envelope was checked once, with where its archive
// lies in it; nothing checks it again.
class CheckedPackage {
public:
    const std::string& bytes() const { return bytes_; }
    std::string_view archive() const { return std::string_view(bytes_).substr(offset_, size_); }
    std::size_t size() const { return bytes_.size(); }

private:
    friend std::expected<CheckedPackage, InstallError> check_signed_package(std::string bytes);
    CheckedPackage(std::string bytes, std::size_t offset, std::size_t size)
        : bytes_(std::move(bytes)), offset_(offset), size_(size) {}
    std::string bytes_;
    std::size_t offset_ = 0;
    std::size_t size_ = 0;
};

// The package file checked against the built-in key, or the check's error
// (Verification).
std::expected<CheckedPackage, InstallError> check_signed_package(std::string bytes);

// A checked package kept as `package_path` (the same bytes) and its archive
// unpacked into the folder beside it named after it without its extension,
// from the bytes in memory: the folder path, or "write .qapp: {}" (Io) or
// the unpacking's error (Failed).
std::expected<std::filesystem::path, InstallError> store_signed_package(const std::filesystem::path& package_path,
                                                                        const CheckedPackage& package);

// The first candidate that downloads, checked: "package check failed: {}"
// (Verification) when it came but fails its check, else the last
// download's error (Network).
std::expected<CheckedPackage, InstallError> fetch_signed_package(const comm::CloudClient& client,
                                                                 const std::vector<std::string>& candidates,
                                                                 std::string_view name);

// "/api/v1/apps/{id}/download/{platform}.qapp", then `download_url` when it
// is given, not empty, holds no "{platform}" and is not that path.
std::vector<std::string> package_candidates(std::string_view id, const std::optional<std::string>& download_url);

}  // namespace orvo::tools
