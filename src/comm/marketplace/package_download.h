#pragma once
// Downloading a package archive from the OrvoAI cloud or the address it
// points at, streamed to a private temporary file.
//
//   auto archive = comm::download_package_archive(*client, "/api/v1/apps/S1/download/linux-amd64.qapp");
//   if (!archive) return fail(archive.error());
//   install_from(archive->path());   // the file goes when `archive` does
//
// The address is a full http(s) URL or a path under the API base. The token
// goes only to an address under the API base (same scheme, host and port, a
// path below the base's); a JSON answer {"downloadUrl": U} is fetched from U
// without it. At most three attempts, 500 ms then 1000 ms apart, each one
// reading the token afresh; a 4xx answer, an archive over the size cap and a
// refused address are not tried again. Each failed attempt logs the warning
// "qapp download attempt failed" with the attempt, whether it was permanent
// and the address without its query (a signed address's query is a
// credential).
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvo::comm {

class CloudClient;

// An archive on disk (mode 0600); the file is removed with the object.
class PackageArchive {
public:
    PackageArchive(std::filesystem::path path, std::uint64_t size) : path_(std::move(path)), size_(size) {}
    PackageArchive(PackageArchive&& other) noexcept;
    PackageArchive& operator=(PackageArchive&& other) noexcept;
    PackageArchive(const PackageArchive&) = delete;
    PackageArchive& operator=(const PackageArchive&) = delete;
    ~PackageArchive();

    const std::filesystem::path& path() const { return path_; }
    std::uint64_t size() const { return size_; }
    // The whole archive in memory; "read body: {}" when the file cannot be read.
    std::expected<std::string, std::string> read_all() const;

private:
    std::filesystem::path path_;
    std::uint64_t size_ = 0;
};

struct DownloadLimits {
    std::uint64_t max_bytes = std::uint64_t{512} << 20;
    std::chrono::milliseconds connect_timeout{5'000};
    std::chrono::milliseconds stall_timeout{30'000};  // no byte for this long
    std::chrono::milliseconds total_timeout{600'000};
    std::filesystem::path temp_dir;  // empty: the system's temporary folder
};

// Texts: "fetch failed: {}", "OrvoAI returned {status}: {body}", "read
// body: {}" ("read body: archive larger than 512 MiB"), "parse download
// url: {}", "cdn fetch failed: {}", "CDN returned {status}: {body}", "read
// cdn body: {}"; a plain http address off this machine is refused.
std::expected<PackageArchive, std::string> download_package_archive(const CloudClient& client, std::string_view address,
                                                                    const DownloadLimits& limits = {});

}  // namespace orvo::comm
