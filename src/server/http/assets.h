#pragma once
// The web interface carried inside the program, and its HTTP answers.
//
// At build time the interface's build folder (web/build) is packed into a
// sorted table of raw-DEFLATE blobs with each file's SHA-256 and times
// (cmake/embed_web.cmake runs orvo_asset_pack). At run time a file is
// decompressed the first time it is asked for and kept for the life of the
// process.
//
//   if (auto file = server::embedded_asset("index.html")) ... file->content
//   parts.embedded_asset = server::embedded_asset_answer;   // router fallback
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_types.h"

namespace orvo::server {

using AssetDigest = std::array<std::uint8_t, 32>;

// What a lookup gives: a view of the uncompressed bytes (valid until the
// process ends, or the store goes away), the same bytes as one gzip member
// (the stored compressed form framed once; empty where there is none), the
// digest and the two times.
struct AssetFile {
    std::string_view content;
    std::string_view gzip;
    AssetDigest sha256{};
    std::optional<std::uint64_t> modified_at;
    std::optional<std::uint64_t> created_at;
};

// One row of a packed table; the generated source holds an array of them,
// sorted ascending by path in byte order.
struct AssetEntry {
    std::string_view path;
    std::string_view deflated;  // raw DEFLATE, no zlib or gzip framing
    std::uint64_t size = 0;     // uncompressed length
    AssetDigest sha256{};
    std::optional<std::uint64_t> modified_at;  // Unix seconds
    std::optional<std::uint64_t> created_at;
};

// Raised by a lookup whose file does not decompress; the file stays failed.
class AssetCorrupted : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Lookups over one packed table, each file decompressed once on first use.
// Safe to use from any number of threads.
class AssetStore {
public:
    explicit AssetStore(std::span<const AssetEntry> table);
    ~AssetStore();
    AssetStore(const AssetStore&) = delete;
    AssetStore& operator=(const AssetStore&) = delete;

    // Backslashes count as "/"; otherwise only the exact path matches (no
    // leading "/" stripped, no case folding, no decoding). Nothing when the
    // path is not in the table; throws AssetCorrupted when the file's data
    // does not decompress (again at once on every later lookup of it).
    std::optional<AssetFile> find(std::string_view path) const;

    std::span<const AssetEntry> table() const { return table_; }

private:
    struct Cell;
    std::span<const AssetEntry> table_;
    std::unique_ptr<Cell[]> cells_;
};

// The table compiled into this program (defined by the generated source).
std::span<const AssetEntry> embedded_asset_table();
const AssetStore& embedded_assets();
std::optional<AssetFile> embedded_asset(std::string_view path);

// The answer for one embedded file found under `asset_path`: 200 with the
// content type of its extension and the cache policy of its path. With
// `gzip` (the client accepts it), a file of a type worth compressing is
// answered with its gzip form (Content-Encoding gzip) where that is smaller:
// it is compressed once, when the program is built, not per request.
net::Response asset_response(std::string_view asset_path, AssetFile file, bool gzip = false);
std::string_view asset_content_type(std::string_view asset_path);
std::string_view asset_cache_control(std::string_view asset_path);

// The router's asset lookup: the answer for `path` when the store has it
// (`gzip` as for asset_response), a 500 answer when the file is corrupted,
// nothing otherwise.
std::optional<net::Response> embedded_asset_answer(std::string_view path, bool gzip = false);

// The fallback for requests no route claims: the request path without its
// leading "/", else "index.html", else "200.html" (gzip where the request's
// Accept-Encoding allows it); 404 "frontend not built" when none is there.
net::Response serve_asset(const net::Request& req);
net::Response serve_asset_from(const AssetStore& store, const net::Request& req);

struct PackedAsset {
    std::string path;
    std::string deflated;
    std::uint64_t size = 0;
    AssetDigest sha256{};
    std::optional<std::uint64_t> modified_at;
    std::optional<std::uint64_t> created_at;
};

// Build side: every regular file below `root`, compressed, with digest and
// times, sorted by path. A missing root gives an empty list. When
// SOURCE_DATE_EPOCH is set, later times are clamped to it. Throws
// std::runtime_error when a file cannot be read or compressed.
std::vector<PackedAsset> pack_asset_folder(const std::filesystem::path& root);
// The C++ source that defines embedded_asset_table() over `assets`.
std::string asset_table_source(const std::vector<PackedAsset>& assets);
// Rows over packed assets (for a store built at run time).
std::vector<AssetEntry> asset_entries(const std::vector<PackedAsset>& assets);

}  // namespace orvo::server
