/*
 * Turns the artifact URLs of a run into document versions, keeping file contents as blobs named
 * after their hash. For each URL the source file is hashed, and the store's recorder gets that
 * hash together with a callback that can write the blob. A URL that is not eligible, or whose file
 * can't be read, copied or recorded, is passed through as it came, so the result has one entry per
 * URL. Hashing and copying share one block reader, so a large file is never held in memory whole.
 */
#include "server/chat/work_documents.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/hash.h"
#include "core/log.h"
#include "core/random.h"
#include "core/text.h"
#include "db/integration_queries.h"
#include "server/chat/run_media.h"

namespace orvo::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const core::Logger& log() {
    static const core::Logger l("orvo_server::chat_dispatch");
    return l;
}

constexpr std::size_t kBlock = 64 * 1024;

// Owns a descriptor and closes it on every way out of a function. Copying is off because two
// owners would close the same number twice; a negative value from a failed open is left alone.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::string os_error(int err) { return std::strerror(err); }

// Reads `from` in blocks, handing each to `sink`; the OS error text on failure.
template <class Sink>
std::expected<void, std::string> read_blocks(const fs::path& from, Sink&& sink) {
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) return std::unexpected(os_error(errno));
    std::array<char, kBlock> buf;
    while (true) {
        ssize_t n = ::read(in.fd, buf.data(), buf.size());
        // A signal interrupted the call before it read anything, so the read is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(os_error(errno));
        // End of the file. An empty file gets here at once, without the sink being called.
        if (n == 0) return {};
        // An error from the sink ends the reading and becomes the result.
        if (auto ok = sink(std::string_view(buf.data(), static_cast<std::size_t>(n))); !ok) return ok;
    }
}

// The extension after the URL's last "/" and that part's last ".", lower-cased.
std::string url_extension(std::string_view url) {
    // Only the last path segment is searched, so a dot in a folder name does not count:
    // "/a.b/readme" gives nothing, "/x/Plan.PDF" gives "pdf".
    auto slash = url.rfind('/');
    if (slash == std::string_view::npos) return {};
    auto last = url.substr(slash + 1);
    auto dot = last.rfind('.');
    if (dot == std::string_view::npos) return {};
    return core::ascii_lowercase(last.substr(dot + 1));
}

// A route-relative path that stays inside the files folder.
bool safe_relative(std::string_view rel) {
    // An absolute path has to be refused because joining it to a folder with "/" would replace
    // that folder.
    if (rel.empty() || rel.starts_with('/')) return false;
    for (const auto& part : fs::path(rel)) {
        // Whole components are compared: "a/../b" is refused, "a/..b" is a plain name and passes.
        if (part == "..") return false;
    }
    return true;
}

json document_value(const db::WorkDocument& doc, std::string_view kind, const db::WorkDocumentVersion& v) {
    return json{{"documentId", doc.id},
                {"filename", doc.filename},
                {"kind", kind},
                {"url", v.url},
                {"version", v.version_number}};
}

}  // namespace

std::string_view work_document_kind(std::string_view ext) {
    for (auto e : {"csv", "xls", "xlsx"}) {
        if (ext == e) return "table";
    }
    for (auto e : {"ppt", "pptx"}) {
        if (ext == e) return "slides";
    }
    for (auto e : {"js", "ts", "py", "rs", "go", "sh", "jsx", "tsx", "css", "json"}) {
        if (ext == e) return "code";
    }
    // Also the answer for an empty extension.
    return "document";
}

std::optional<std::string> hash_file(const fs::path& path) {
    core::Sha256Stream hash;
    auto read = read_blocks(path, [&](std::string_view block) -> std::expected<void, std::string> {
        hash.update(block);
        return {};
    });
    // The reason is dropped; the caller needs to know only that there is no hash.
    if (!read) return std::nullopt;
    return hash.finish_hex();
}

// The hash covers the bytes of this very pass, so it fits the copy even if the source has changed
// since hash_file read it. On failure a partly written target can remain, which the caller has to
// remove.
std::expected<std::string, std::string> copy_hashing(const fs::path& from, const fs::path& to) {
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (out.fd < 0) return std::unexpected(os_error(errno));
    core::Sha256Stream hash;
    auto copied = read_blocks(from, [&](std::string_view block) -> std::expected<void, std::string> {
        hash.update(block);
        // write may take less than it was given. If 4096 of 65536 bytes are written, the view
        // shrinks to the remaining 61440 and the loop goes on.
        while (!block.empty()) {
            ssize_t n = ::write(out.fd, block.data(), block.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::unexpected(os_error(errno));
            block.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    });
    if (!copied) return std::unexpected(copied.error());
    // Flushed before success is reported, so that the caller gives the file its final name only
    // once its content has reached the disk.
    if (::fsync(out.fd) != 0) return std::unexpected(os_error(errno));
    return hash.finish_hex();
}

json version_work_documents(const db::Store& store, const fs::path& data_dir, std::string_view chat_id,
                            std::optional<std::string_view> message_id, const std::vector<std::string>& urls) {
    json out = json::array();
    const fs::path files = data_dir / "files";
    const fs::path blobs = files / "work" / "blobs";
    for (const auto& url : urls) {
        const std::string ext = url_extension(url);
        std::string_view rel = url;
        if (is_media_extension(ext) || !rel.starts_with(files_route_prefix)) {
            out.push_back(url);
            continue;
        }
        rel.remove_prefix(files_route_prefix.size());
        const fs::path source = files / fs::path(rel);
        std::error_code ec;
        // The path is checked before the file system is touched. The error code makes an
        // unreadable or missing path count as "not a regular file" without an exception.
        auto hash = safe_relative(rel) && fs::is_regular_file(source, ec) ? hash_file(source) : std::nullopt;
        if (!hash) {
            out.push_back(url);
            continue;
        }
        auto slash = rel.rfind('/');
        // The folder is left out of the name: "reports/q1.csv" and "old/q1.csv" are both recorded
        // as "q1.csv".
        const std::string filename(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
        const auto kind = work_document_kind(ext);
        // Stores a changed content under its hash: copied to a name of its
        // own first, hashed while copied, then moved to the hash's name.
        auto write_blob = [&]() -> types::Result<db::WorkBlob> {
            std::error_code e;
            fs::create_directories(blobs, e);
            if (e) return std::unexpected(types::CoreError::internal("mkdir blobs dir: " + e.message()));
            // The random part keeps simultaneous runs from writing to the same file. It lies in
            // the blobs folder itself because a rename works only within one file system.
            const fs::path partial = blobs / (".partial-" + core::random_hex(16));
            auto copied = copy_hashing(source, partial);
            if (!copied) {
                fs::remove(partial, e);
                return std::unexpected(types::CoreError::internal("copy blob: " + copied.error()));
            }
            const std::string name = ext.empty() ? *copied : *copied + "." + ext;
            // Measured now, because the partial file is removed or renamed in the steps below.
            const auto size = fs::file_size(partial, e);
            if (fs::exists(blobs / name, e)) {
                fs::remove(partial, e);  // that content is stored already
            } else {
                fs::rename(partial, blobs / name, e);
                if (e) {
                    fs::remove(partial, e);
                    return std::unexpected(types::CoreError::internal("copy blob: " + e.message()));
                }
            }
            return db::WorkBlob{*copied, ext, static_cast<std::int64_t>(size),
                                std::string(files_route_prefix) + "work/blobs/" + name};
        };
        // The callback refers to this iteration's variables and must not be kept beyond the call.
        auto recorded = db::record_work_document_version(store, chat_id, filename, kind, *hash, message_id, write_blob);
        if (!recorded) {
            log().warn("failed to version work document; using bare url",
                       {{"error", recorded.error().to_string()}, {"url", url}});
            // The run's other documents are not affected; this one just appears without a version.
            out.push_back(url);
            continue;
        }
        out.push_back(document_value(recorded->document, kind, recorded->version));
    }
    return out;
}

}  // namespace orvo::server
