/*
 * Puts the VM's root filesystem image on disk and checks it against an expected SHA-256.
 * ensure_rootfs asks check_rootfs what the bundle folder holds, downloads the compressed image if
 * needed, decompresses it while hashing, and renames the result into place only when the digest
 * matches. A marker file written last records that digest, and later calls go by the marker
 * instead of hashing the image again. Unfinished data lives under .part names; these are fixed, so
 * calls on one folder must not overlap.
 */
#include "vm/rootfs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <zstd.h>

#include "core/env.h"
#include "core/log.h"
#include "core/process.h"
#include "net/http_client.h"

#ifndef ORVO_VM_IMAGE_BASE
#define ORVO_VM_IMAGE_BASE ""
#endif
#ifndef ORVO_VM_ROOTFS_SHA
#define ORVO_VM_ROOTFS_SHA ""
#endif

namespace orvo::vm {
namespace {

namespace fs = std::filesystem;

const core::Logger& log() {
    static const core::Logger l("orvo_vm::bundle");
    return l;
}

// The compressed file stays after a successful unpacking, so an image that goes missing later can
// be rebuilt without a download.
constexpr const char* kImage = "rootfs.img";
constexpr const char* kCompressed = "rootfs.img.zst";
// Holds the digest the image beside it was checked against, as text.
constexpr const char* kMarker = ".rootfs.img.origin";

VmError io_error(int err, const fs::path& path) {
    return VmError::of(VmError::Kind::Io, std::string(std::strerror(err)) + ": " + path.string());
}
VmError transfer(std::string text) { return VmError::of(VmError::Kind::FileTransfer, std::move(text)); }

// An error while looking, such as a folder that cannot be searched, counts as absent and does not
// throw.
bool entry_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

std::string trimmed(std::string s) {
    const auto b = s.find_first_not_of(" \t\r\n\v\f");
    if (b == std::string::npos) return {};
    // For " ab\n" the first kept character is at 1 and the last at 2, so the length is 2 - 1 + 1 =
    // 2.
    return s.substr(b, s.find_last_not_of(" \t\r\n\v\f") - b + 1);
}

bool is_lower_hex_digest(std::string_view s) {
    // SHA-256 has 32 bytes, so 64 hex digits. Upper case is refused because digests are compared
    // as text with the output of lower_hex.
    return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::expected<void, VmError> write_all(int fd, const char* data, std::size_t n, const fs::path& path) {
    while (n > 0) {
        // write may take fewer bytes than asked, so the pointer and the count move on by what it
        // took until nothing is left.
        ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return std::unexpected(io_error(errno, path));
        data += w;
        n -= std::size_t(w);
    }
    return {};
}

// --- download ---------------------------------------------------------

// A transfer slower than this for the configured time is abandoned.
constexpr std::size_t kLowSpeedBytesPerSecond = 1024;
// Of an error answer, only this much is read.
constexpr std::size_t kErrorBodyBytes = 64 * 1024;

// Streams the compressed image into a .part file and renames it when complete. The digest in the
// URL is that of the unpacked image, so the bytes fetched here are not checked until
// decompress_and_hash has run.
std::expected<void, VmError> download_rootfs(const BundleConfig& c) {
    const std::string url = c.base_url + "/vm/" + c.url_segment + "/" + c.expected_sha + "/rootfs.img.zst";
    log().info("downloading rootfs from CDN", {{"url", url}});
    const fs::path part = c.bundle_dir / (std::string(kCompressed) + ".part");
    core::OwnedFd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(io_error(errno, part));

    net::HttpRequest req = net::HttpRequest::get(url);
    req.follow_redirects = false;  // the image is fetched from its own address only
    req.connect_timeout = c.connect_timeout;
    req.low_speed = net::LowSpeedLimit{kLowSpeedBytesPerSecond, c.low_speed_time};
    req.max_body_bytes = kErrorBodyBytes;

    bool answered = false;  // a 2xx head came: failures from here on are the stream's
    // The callbacks can only stop the stream, not say why, so they leave the cause in these
    // variables for the checks after the transfer.
    std::optional<VmError> write_error;
    bool too_large = false;
    std::uint64_t bytes = 0;
    auto on_head = [&](const net::HttpResponse& head) {
        answered = true;
        const auto length = head.headers.get("content-length");
        // An early refusal only. A length that is no number parses as 0 and passes, and a missing
        // one is skipped; the running count in on_chunk sets the limit in those cases.
        if (length && std::strtoull(std::string(*length).c_str(), nullptr, 10) > c.max_image_bytes) too_large = true;
    };
    auto on_chunk = [&](std::string_view chunk) {
        // Tested before writing: with a limit of 100 and 90 bytes stored, a chunk of 20 would make
        // 110, so none of it is written.
        if (too_large || bytes + chunk.size() > c.max_image_bytes) {
            too_large = true;
            return false;
        }
        if (auto w = write_all(fd.get(), chunk.data(), chunk.size(), part); !w) {
            write_error = w.error();
            return false;
        }
        bytes += chunk.size();
        return true;
    };
    const net::HttpClient client;
    auto r = client.stream_chunks(req, on_chunk, on_head);
    // Every failure from here on goes through this, so no partial download stays behind.
    auto fail = [&](VmError e) -> std::expected<void, VmError> {
        remove_quietly(part);
        return std::unexpected(std::move(e));
    };
    // Our own reasons come before the client's result, since a stream stopped by on_chunk would
    // otherwise be reported as a transfer error.
    if (write_error) return fail(*write_error);
    if (too_large)
        return fail(transfer("download stream error: the download is larger than " + std::to_string(c.max_image_bytes) +
                             " bytes"));
    // No accepted head means the image could not be had at all; once one has come, the same
    // failure counts as a broken transfer.
    if (!r && !answered)
        return fail(VmError::of(VmError::Kind::ImageNotFound, "CDN download failed: " + r.error().message));
    if (!r) return fail(transfer("download stream error: " + r.error().message));
    if (!r->ok())
        return fail(VmError::of(VmError::Kind::ImageNotFound, "CDN returned HTTP " + std::to_string(r->status) +
                                                                  (r->reason.empty() ? "" : " " + r->reason)));
    // Flushed before the rename, so that after a crash the final name does not stand for data that
    // never reached the disk.
    if (::fsync(fd.get()) != 0) return fail(io_error(errno, part));
    fd.reset();
    std::error_code ec;
    fs::rename(part, c.bundle_dir / kCompressed, ec);
    if (ec) return fail(VmError::of(VmError::Kind::Io, ec.message()));
    log().info("cached compressed rootfs",
               {{"size_mb", bytes / 1048576}, {"path", (c.bundle_dir / kCompressed).string()}});
    return {};
}

// --- decompression and digest -------------------------------------------

std::string lower_hex(const unsigned char* bytes, unsigned n) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
        // High half first: the byte 0xa7 becomes "a7".
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 15];
    }
    return out;
}

// Decompresses rootfs.img.zst (every frame) into rootfs.img.part, hashing
// what it writes; gives the digest.
std::expected<std::string, VmError> decompress_and_hash(const BundleConfig& c) {
    const fs::path src = c.bundle_dir / kCompressed;
    const fs::path part = c.bundle_dir / (std::string(kImage) + ".part");
    core::OwnedFd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return std::unexpected(io_error(errno, src));
    core::OwnedFd out(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out) return std::unexpected(io_error(errno, part));
    std::unique_ptr<ZSTD_DStream, decltype(&ZSTD_freeDStream)> z(ZSTD_createDStream(), ZSTD_freeDStream);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!z || !md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1)
        return std::unexpected(transfer("zstd decompression failed: out of memory"));
    ZSTD_initDStream(z.get());
    std::vector<char> ibuf(ZSTD_DStreamInSize()), obuf(ZSTD_DStreamOutSize());
    std::uint64_t compressed = 0, decompressed = 0;
    // Keeps the last result of ZSTD_decompressStream: 0 when a frame is fully decoded and flushed,
    // otherwise a hint that more input is expected.
    std::size_t hint = 0;
    // Tells an empty file from a complete one: with no input `hint` stays 0 and would look like a
    // finished frame.
    bool any = false;
    for (;;) {
        ssize_t n = ::read(in.get(), ibuf.data(), ibuf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(io_error(errno, src));
        if (n == 0) break;
        compressed += std::uint64_t(n);
        ZSTD_inBuffer input{ibuf.data(), std::size_t(n), 0};
        // One input buffer can unpack to many output buffers, so this goes round until the input
        // is used up. After a finished frame the next call starts on the following one.
        while (input.pos < input.size) {
            ZSTD_outBuffer output{obuf.data(), obuf.size(), 0};
            hint = ZSTD_decompressStream(z.get(), &output, &input);
            if (ZSTD_isError(hint))
                return std::unexpected(transfer(std::string("zstd decompression failed: ") + ZSTD_getErrorName(hint)));
            any = true;
            decompressed += output.pos;
            // Counted before the write, so a small file that unpacks to a huge one stops with no
            // more than max_image_bytes on disk.
            if (decompressed > c.max_image_bytes)
                return std::unexpected(transfer("zstd decompression failed: the image is larger than " +
                                                std::to_string(c.max_image_bytes) + " bytes"));
            if (auto w = write_all(out.get(), obuf.data(), output.pos, part); !w) return std::unexpected(w.error());
            // Hashes the same buffer that was just written, so the image need not be read a second
            // time.
            EVP_DigestUpdate(md.get(), obuf.data(), output.pos);
        }
    }
    // A file cut off in the middle of a frame ends with a hint above 0 and is refused here, before
    // any digest is compared.
    if (!any || hint != 0) return std::unexpected(transfer("zstd decompression failed: incomplete frame"));
    if (::fsync(out.get()) != 0) return std::unexpected(io_error(errno, part));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(md.get(), digest, &len);
    log().info("decompressed rootfs",
               {{"compressed_mb", compressed / 1048576}, {"decompressed_mb", decompressed / 1048576}});
    return lower_hex(digest, len);
}

// Everything a failed preparation leaves is removed: the next one starts
// with a fresh download.
void discard_all(const BundleConfig& c) {
    for (const char* name : {kImage, kCompressed, kMarker}) remove_quietly(c.bundle_dir / name);
    remove_quietly(c.bundle_dir / (std::string(kImage) + ".part"));
}

}  // namespace

// Judges by names and the marker only and changes nothing. An image without a readable marker is
// Stale even when a compressed file lies beside it.
RootfsStatus check_rootfs(const BundleConfig& c) {
    if (!entry_exists(c.bundle_dir / kImage))
        return entry_exists(c.bundle_dir / kCompressed) ? RootfsStatus::CachedCompressed : RootfsStatus::Missing;
    std::FILE* f = std::fopen((c.bundle_dir / kMarker).c_str(), "rb");
    if (!f) return RootfsStatus::Stale;
    // 128 bytes leave room for the 64 digits and some white space, which is trimmed. A longer file
    // is cut there and only its start compared.
    std::string text(128, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), f));
    std::fclose(f);
    return trimmed(text) == c.expected_sha ? RootfsStatus::Ready : RootfsStatus::Stale;
}

std::expected<fs::path, VmError> ensure_rootfs(const BundleConfig& c) {
    std::error_code ec;
    fs::create_directories(c.bundle_dir, ec);
    if (ec) return std::unexpected(VmError::of(VmError::Kind::Io, ec.message()));
    const fs::path image = c.bundle_dir / kImage;
    // Comes before anything uses the digest, which becomes part of the download URL and of the
    // comparison with the marker.
    if (!is_lower_hex_digest(c.expected_sha))
        return std::unexpected(VmError::of(VmError::Kind::ImageNotFound, "the expected digest is not a SHA-256 in lower-case hex"));
    switch (check_rootfs(c)) {
        case RootfsStatus::Ready:
            log().info("rootfs ready", {{"path", image.string()}});
            return image;
        // Needs no network and no image base. If the cached file unpacks to another digest, this
        // call fails and clears the folder, and the next one downloads.
        case RootfsStatus::CachedCompressed:
            log().info("decompressing cached rootfs.img.zst");
            break;
        case RootfsStatus::Missing:
            log().info("rootfs not found, downloading from CDN");
            if (!acceptable_image_base(c.base_url))
                return std::unexpected(VmError::of(VmError::Kind::ImageNotFound,
                                                   "CDN download failed: images come over https, or http from this machine only"));
            // A failed download returns before the marker or an existing image is touched, so the
            // next call finds the folder in the same state and tries again.
            if (auto d = download_rootfs(c); !d) return std::unexpected(d.error());
            break;
        case RootfsStatus::Stale:
            log().info("rootfs SHA mismatch, re-downloading", {{"expected", c.expected_sha}});
            if (!acceptable_image_base(c.base_url))
                return std::unexpected(VmError::of(VmError::Kind::ImageNotFound,
                                                   "CDN download failed: images come over https, or http from this machine only"));
            if (auto d = download_rootfs(c); !d) return std::unexpected(d.error());
            break;
    }
    // The marker goes first, so a crash below never leaves a matching
    // marker beside a partial image.
    remove_quietly(c.bundle_dir / kMarker);
    auto sha = decompress_and_hash(c);
    if (!sha) {
        discard_all(c);
        return std::unexpected(sha.error());
    }
    if (*sha != c.expected_sha) {
        discard_all(c);
        return std::unexpected(transfer("SHA-256 mismatch: expected " + c.expected_sha + " got " + *sha));
    }
    // Until here the new data had only the .part name; the rename replaces an older image in one
    // step.
    fs::rename(c.bundle_dir / (std::string(kImage) + ".part"), image, ec);
    if (ec) return std::unexpected(VmError::of(VmError::Kind::Io, ec.message()));
    log().info("rootfs SHA-256 verified", {{"sha", *sha}});
    // Written after the rename: a crash between the two leaves an image without a marker, which
    // reads as Stale and is fetched again.
    std::FILE* f = std::fopen((c.bundle_dir / kMarker).c_str(), "wb");
    // The result of fclose counts because buffered bytes may reach the file only then, and a full
    // disk would show up there.
    if (!f || std::fwrite(c.expected_sha.data(), 1, c.expected_sha.size(), f) != c.expected_sha.size() || std::fclose(f) != 0)
        return std::unexpected(io_error(errno, c.bundle_dir / kMarker));
    return image;
}

bool acceptable_image_base(std::string_view base) {
    if (base.starts_with("https://")) return base.size() > 8;
    if (!base.starts_with("http://")) return false;
    auto host = base.substr(7);
    host = host.substr(0, host.find('/'));
    // Handled before the cut at the first colon, which would break an IPv6 address apart. After
    // the 5 characters of "[::1]" only the end or a port may follow.
    if (host.starts_with("[::1]")) return host.size() == 5 || host[5] == ':';
    host = host.substr(0, host.find(':'));
    if (host == "localhost") return true;
    in_addr addr{};
    return ::inet_pton(AF_INET, std::string(host).c_str(), &addr) == 1 && (ntohl(addr.s_addr) >> 24) == 127;
}

// Each value comes from the environment first and from the build's setting otherwise. The digest
// alone decides whether there is a source; the base is judged later, by ensure_rootfs.
std::optional<RootfsSource> rootfs_source_from_environment() {
    RootfsSource s{core::env::get("ORVO_VM_IMAGE_BASE").value_or(ORVO_VM_IMAGE_BASE),
                   core::env::get("ORVO_VM_ROOTFS_SHA").value_or(ORVO_VM_ROOTFS_SHA)};
    if (s.sha.empty()) return std::nullopt;
    return s;
}

}  // namespace orvo::vm
