#pragma once
// The verified root filesystem in the bundle folder: rootfs.img with the
// marker .rootfs.img.origin holding the digest it was checked against, and
// the download rootfs.img.zst it came from. Downloads and decompression are
// streamed to ".part" files that are renamed when complete; a bad download
// is removed, so the next try fetches it again.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "vm/vm_records.h"

namespace orvo::vm {

struct BundleConfig {
    std::filesystem::path bundle_dir;
    std::string expected_sha;  // 64 lower-case hex characters
    std::string url_segment = "x64";
    std::string base_url;  // "<scheme>://<host>[:port]"; the file is <base>/vm/<segment>/<sha>/rootfs.img.zst
    std::chrono::seconds connect_timeout{15};
    // A transfer slower than 1 KiB/s for this long is abandoned.
    std::chrono::seconds low_speed_time{60};
    // The most the download, and the image decompressed from it, may take.
    std::uint64_t max_image_bytes = std::uint64_t{16} << 30;
};

enum class RootfsStatus { Ready, CachedCompressed, Missing, Stale };

RootfsStatus check_rootfs(const BundleConfig& config);

// The path of a verified rootfs.img, downloading and decompressing it when
// needed.
std::expected<std::filesystem::path, VmError> ensure_rootfs(const BundleConfig& config);

// Where images may come from: https, or http to a loopback address.
bool acceptable_image_base(std::string_view base_url);

// The image source of this build and environment: ORVO_VM_IMAGE_BASE and
// ORVO_VM_ROOTFS_SHA (build settings of the same names, which the
// environment overrides). None without a digest.
struct RootfsSource {
    std::string base_url;
    std::string sha;
};
std::optional<RootfsSource> rootfs_source_from_environment();

}  // namespace orvo::vm
