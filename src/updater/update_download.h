#pragma once
// Fetching the one release file that suits this install and proving it is
// the publisher's: checksums.txt must carry a valid release signature and
// name the file's SHA-256 before the file counts as downloaded.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "updater/update_error.h"

namespace orvo::updater {

// "amd64" or "arm64", from the build.
std::string_view build_arch();

// "orvo-linux-<arch>": the plain executable of "direct" and "homebrew".
std::string plain_asset_name();
// "Orvo-<version without leading v's>-<arch>.tar.gz": the release bundle.
std::string bundle_asset_name(std::string_view version);
// The asset of an install method.
std::string asset_name_for(std::string_view install_method, std::string_view version);

struct DownloadRequest {
    std::string base_url;  // the release folder, no trailing "/"
    std::string version;   // as the manifest gave it; its folder is named without leading v's
    std::string install_method;
    std::filesystem::path dir;  // <data dir>/updates, made 0700 when missing
};

struct DownloadedUpdate {
    std::filesystem::path path;  // 0755, verified
    std::string version;
    std::string sha256;  // checked again before the file is applied
};

// (downloaded, total); total 0 when the server gave no length. Called at
// most once per whole percent, and always for the last byte.
using ProgressCallback = std::function<void(std::uint64_t downloaded, std::uint64_t total)>;

// Signature of checksums.txt first, then the asset into a fresh file
// "orvo-update-<uuid>" (never following a link, never reusing a name), then
// its digest. Any failure removes the file. `public_key` empty: the built-in
// release key.
std::expected<DownloadedUpdate, UpdateError> download_update(const DownloadRequest& request,
                                                             const ProgressCallback& progress = {},
                                                             std::string_view public_key = {});

// The SHA-256 of a file, read in pieces.
std::expected<std::string, UpdateError> file_sha256(const std::filesystem::path& path);

}  // namespace orvo::updater
