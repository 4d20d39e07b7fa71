#include "server/http/assets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/encoding.h"
#include "core/hash.h"
#include "core/log.h"
#include "server/http/accept_encoding.h"
#include "server/http/compression.h"

namespace orvo::server {

namespace fs = std::filesystem;

namespace {

enum : int { kEmpty = 0, kReady = 1, kFailed = 2 };

const core::Logger& spa_log() {
    static const core::Logger log("orvo_server::spa");
    return log;
}

// Inflates a raw DEFLATE stream of known uncompressed length; the error
// text on failure.
bool inflate_raw(std::string_view in, std::uint64_t size, std::string& out, std::string& error) {
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) {
        error = "decoder initialisation failed";
        return false;
    }
    out.assign(static_cast<std::size_t>(size), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&zs, Z_FINISH);
    bool ok = rc == Z_STREAM_END && zs.avail_in == 0 && zs.total_out == size;
    if (!ok) {
        if (rc == Z_STREAM_END) error = zs.avail_in != 0 ? "trailing data after the stream" : "length mismatch";
        else if (rc == Z_BUF_ERROR && zs.avail_out == 0) error = "more data than recorded";
        else if (zs.msg) error = zs.msg;
        else error = rc == Z_BUF_ERROR ? "unexpected end of stream" : "invalid stream";
        out.clear();
    }
    inflateEnd(&zs);
    return ok;
}

std::string deflate_raw(std::string_view in) {
    z_stream zs{};
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflate initialisation failed");
    }
    std::string out(deflateBound(&zs, in.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
    return out;
}

// The raw DEFLATE stream `deflated` of `content` as one gzip member (RFC
// 1952): the fixed header, the stream, then CRC-32 and length, little-endian.
std::string gzip_member(std::string_view deflated, std::string_view content) {
    static constexpr char kHeader[] = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, '\xff'};
    std::string out;
    out.reserve(sizeof kHeader + deflated.size() + 8);
    out.append(kHeader, sizeof kHeader);
    out.append(deflated);
    auto put32 = [&out](std::uint64_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    put32(crc32_z(0, reinterpret_cast<const Bytef*>(content.data()), content.size()));
    put32(content.size());
    return out;
}

bool header_value_valid(std::string_view v) {
    for (unsigned char c : v) {
        if (c <= 8 || (c >= 10 && c <= 31) || c == 127) return false;
    }
    return true;
}

std::optional<std::uint64_t> clamp_time(long long secs) {
    if (secs < 0) return std::nullopt;
    auto t = static_cast<std::uint64_t>(secs);
    if (const char* sde = std::getenv("SOURCE_DATE_EPOCH"); sde && *sde) {
        char* end = nullptr;
        errno = 0;
        unsigned long long limit = std::strtoull(sde, &end, 10);
        if (errno == 0 && end && *end == '\0') t = std::min<std::uint64_t>(t, limit);
    }
    return t;
}

void append_digest(std::string& out, const AssetDigest& d) {
    char buf[8];
    out += '{';
    for (std::size_t i = 0; i < d.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%s0x%02x", i ? "," : "", d[i]);
        out += buf;
    }
    out += '}';
}

void append_optional(std::string& out, const std::optional<std::uint64_t>& v) {
    out += v ? std::to_string(*v) + "ull" : std::string("std::nullopt");
}

std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + p.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) throw std::runtime_error("cannot read " + p.string());
    return std::move(ss).str();
}

}  // namespace

struct AssetStore::Cell {
    std::atomic<int> state{kEmpty};
    std::mutex mu;
    std::string bytes;
    std::string gzip;
    std::string error;
};

AssetStore::AssetStore(std::span<const AssetEntry> table)
    : table_(table), cells_(std::make_unique<Cell[]>(table.size())) {}

AssetStore::~AssetStore() = default;

std::optional<AssetFile> AssetStore::find(std::string_view path) const {
    std::string key(path);
    std::replace(key.begin(), key.end(), '\\', '/');
    auto it = std::lower_bound(table_.begin(), table_.end(), key,
                               [](const AssetEntry& e, const std::string& k) { return e.path < k; });
    if (it == table_.end() || it->path != key) return std::nullopt;
    Cell& cell = cells_[static_cast<std::size_t>(it - table_.begin())];
    int state = cell.state.load(std::memory_order_acquire);
    if (state == kEmpty) {
        std::lock_guard lk(cell.mu);
        state = cell.state.load(std::memory_order_relaxed);
        if (state == kEmpty) {
            std::string error;
            if (inflate_raw(it->deflated, it->size, cell.bytes, error)) {
                cell.gzip = gzip_member(it->deflated, cell.bytes);
                state = kReady;
            } else {
                cell.error = "Compiled `Deflate` buffer was corrupted: " + error;
                state = kFailed;
            }
            cell.state.store(state, std::memory_order_release);
        }
    }
    if (state == kFailed) throw AssetCorrupted(cell.error);
    return AssetFile{.content = cell.bytes,
                     .gzip = cell.gzip,
                     .sha256 = it->sha256,
                     .modified_at = it->modified_at,
                     .created_at = it->created_at};
}

const AssetStore& embedded_assets() {
    static const AssetStore store(embedded_asset_table());
    return store;
}

std::optional<AssetFile> embedded_asset(std::string_view path) { return embedded_assets().find(path); }

std::string_view asset_content_type(std::string_view asset_path) {
    auto dot = asset_path.rfind('.');
    std::string_view ext = dot == std::string_view::npos ? asset_path : asset_path.substr(dot + 1);
    struct Row {
        std::string_view ext, type;
    };
    static constexpr Row kTypes[] = {
        {"js", "application/javascript; charset=utf-8"},
        {"mjs", "application/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"html", "text/html; charset=utf-8"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"webmanifest", "application/manifest+json"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"ico", "image/x-icon"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"mp3", "audio/mpeg"},
        {"wav", "audio/wav"},
        {"ogg", "audio/ogg"},
        {"txt", "text/plain; charset=utf-8"},
        {"xml", "application/xml"},
        {"wasm", "application/wasm"},
    };
    for (const auto& row : kTypes) {
        if (row.ext == ext) return row.type;
    }
    return "application/octet-stream";
}

std::string_view asset_cache_control(std::string_view asset_path) {
    if (asset_path.starts_with("_app/immutable/")) return "public, max-age=31536000, immutable";
    if (asset_path == "index.html" || asset_path == "200.html") return "no-cache";
    return "public, max-age=3600";
}

net::Response asset_response(std::string_view asset_path, AssetFile file, bool gzip) {
    auto type = asset_content_type(asset_path);
    auto cache = asset_cache_control(asset_path);
    if (!header_value_valid(type) || !header_value_valid(cache)) {
        return net::Response::text(500, "failed to parse header value");
    }
    net::Response res;
    res.status = 200;
    res.headers.set("Content-Type", type);
    res.headers.set("Cache-Control", cache);
    if (gzip && compressible_type(type) && file.content.size() > kMinCompressedBytes && !file.gzip.empty() &&
        file.gzip.size() < file.content.size()) {
        res.headers.set("Content-Encoding", "gzip");
        res.body.assign(file.gzip);
        return res;
    }
    res.body.assign(file.content);
    return res;
}

namespace {

std::optional<net::Response> answer_from(const AssetStore& store, std::string_view path, bool gzip) {
    try {
        if (auto file = store.find(path)) return asset_response(path, *file, gzip);
    } catch (const AssetCorrupted& e) {
        spa_log().error("embedded asset unusable", {{"path", path}, {"error", e.what()}});
        return net::Response::text(500, "internal server error");
    }
    return std::nullopt;
}

}  // namespace

std::optional<net::Response> embedded_asset_answer(std::string_view path, bool gzip) {
    return answer_from(embedded_assets(), path, gzip);
}

net::Response serve_asset_from(const AssetStore& store, const net::Request& req) {
    std::string_view path = req.path;
    while (path.starts_with('/')) path.remove_prefix(1);
    const bool gzip = accepts_gzip(req.headers.value_or("accept-encoding"));
    for (auto name : {path, std::string_view("index.html"), std::string_view("200.html")}) {
        if (auto r = answer_from(store, name, gzip)) return std::move(*r);
    }
    return net::Response::text(404, "frontend not built");
}

net::Response serve_asset(const net::Request& req) { return serve_asset_from(embedded_assets(), req); }

std::vector<PackedAsset> pack_asset_folder(const fs::path& root) {
    std::vector<PackedAsset> out;
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return out;
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::follow_directory_symlink, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec)) files.push_back(it->path());
    }
    if (ec) throw std::runtime_error("cannot list " + root.string() + ": " + ec.message());
    for (const auto& file : files) {
        PackedAsset a;
        a.path = file.lexically_relative(root).generic_string();
        std::string content = read_bytes(file);
        a.size = content.size();
        a.sha256 = core::sha256(content);
        a.deflated = deflate_raw(content);
        struct statx stx {};
        if (::statx(AT_FDCWD, file.c_str(), 0, STATX_MTIME | STATX_BTIME, &stx) == 0) {
            if (stx.stx_mask & STATX_MTIME) a.modified_at = clamp_time(stx.stx_mtime.tv_sec);
            if (stx.stx_mask & STATX_BTIME) a.created_at = clamp_time(stx.stx_btime.tv_sec);
        }
        out.push_back(std::move(a));
    }
    std::sort(out.begin(), out.end(), [](const PackedAsset& x, const PackedAsset& y) { return x.path < y.path; });
    return out;
}

std::vector<AssetEntry> asset_entries(const std::vector<PackedAsset>& assets) {
    std::vector<AssetEntry> rows;
    rows.reserve(assets.size());
    for (const auto& a : assets) {
        rows.push_back({.path = a.path,
                        .deflated = a.deflated,
                        .size = a.size,
                        .sha256 = a.sha256,
                        .modified_at = a.modified_at,
                        .created_at = a.created_at});
    }
    return rows;
}

std::string asset_table_source(const std::vector<PackedAsset>& assets) {
    std::string s =
        "// Generated by orvo_asset_pack from the web interface's build folder; do not edit.\n"
        "#include \"server/http/assets.h\"\n\n"
        "namespace orvo::server {\n\n"
        "namespace {\n\n";
    if (assets.empty()) {
        s += "constexpr std::span<const AssetEntry> kTable{};\n\n";
    } else {
        s += "constexpr AssetEntry kTable[] = {\n";
        for (const auto& a : assets) {
            s += "    {";
            core::append_cpp_literal(s, a.path);
            s += ",\n     std::string_view(";
            core::append_cpp_literal(s, a.deflated);
            s += ", " + std::to_string(a.deflated.size()) + "),\n     " + std::to_string(a.size) + "ull, ";
            append_digest(s, a.sha256);
            s += ", ";
            append_optional(s, a.modified_at);
            s += ", ";
            append_optional(s, a.created_at);
            s += "},\n";
        }
        s += "};\n\n";
    }
    s += "}  // namespace\n\n"
         "std::span<const AssetEntry> embedded_asset_table() { return kTable; }\n\n"
         "}  // namespace orvo::server\n";
    return s;
}

}  // namespace orvo::server
