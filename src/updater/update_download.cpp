/*
 * Downloads a release asset against a digest taken from a signed list. download_update names the
 * asset, gets its digest through fetch_verified_digest, prepares the folder, then streams into a
 * new file. Each chunk is written, hashed and counted in one callback, so the file need not be
 * read again for the final comparison. Once the file exists, each error return goes through fail,
 * which removes it.
 */
#include "updater/update_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "core/hash.h"
#include "core/uuid.h"
#include "updater/checksums.h"
#include "updater/release_fetch.h"
#include "updater/release_signature.h"
#include "updater/release_version.h"
#include "updater/updater_identity.h"

namespace orvo::updater {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int e) { return std::strerror(e); }

net::HttpClient::Options client_options(std::chrono::seconds timeout) {
    net::HttpClient::Options o;
    o.timeout = timeout;
    return with_updater_user_agent(std::move(o));
}

// A descriptor closed when it goes out of scope.
struct Fd {
    // One Fd owns one descriptor, and a copy would close it twice; -1, as from a failed open, owns
    // nothing.
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::expected<void, UpdateError> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        auto n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(UpdateError::io(errno_text(errno)));
        // After a short write only the accepted bytes are dropped, and the loop offers the rest.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// <base>/<version without leading v's>/
std::string release_folder(const DownloadRequest& req) {
    return req.base_url + "/" + normalize_version(req.version) + "/";
}

std::expected<std::string, UpdateError> fetch_verified_digest(const DownloadRequest& req, std::string_view asset,
                                                              std::string_view public_key) {
    const auto folder = release_folder(req);
    auto opts = client_options(std::chrono::seconds(30));
    auto checksums = fetch_release_text(opts, folder + "checksums.txt", "checksums download returned ");
    if (!checksums) return std::unexpected(checksums.error());
    // A 64-byte signature is 88 characters of base64, so a small limit replaces the default of 1
    // MiB.
    auto sig = fetch_release_text(opts, folder + "checksums.txt.sig", "signature download returned ", 4096);
    const std::string key = public_key.empty() ? std::string(release_public_key_base64()) : std::string(public_key);
    // A signature that cannot be fetched counts the same as a wrong one. No digest is looked up in
    // the list before this test passes.
    if (!sig || !release_signature_valid(*checksums, *sig, key))
        return std::unexpected(UpdateError::verification("release signature verification failed"));
    auto digest = digest_for_asset(*checksums, asset);
    if (!digest) return std::unexpected(UpdateError::message("checksum not found for " + std::string(asset)));
    return *digest;
}

std::expected<void, UpdateError> ensure_private_dir(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(UpdateError::io(ec.message()));
    struct stat st{};
    // lstat looks at the name itself, so a link in the folder's place fails the S_ISDIR test even
    // if it leads to a folder.
    if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(UpdateError::io(errno_text(errno)));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(UpdateError::io(dir.string() + " is not a folder"));
    // The folder may have existed with wider rights, such as 0755. The mask leaves out the file
    // type bits, which would make the comparison fail each time.
    if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
        return std::unexpected(UpdateError::io(errno_text(errno)));
    return {};
}

// Tells the progress at most once per whole percent (or, without a length,
// once per MiB), and always at the end.
class ProgressGate {
public:
    explicit ProgressGate(const ProgressCallback& cb) : cb_(cb) {}
    void total(std::uint64_t t) { total_ = t; }
    void advance(std::uint64_t n) {
        done_ += n;
        if (!cb_) return;
        // With a length this is the percent: 500 of 2000 bytes gives 25. Without one it counts
        // whole MiB: 3145728 >> 20 is 3.
        const std::uint64_t step = total_ ? done_ * 100 / total_ : done_ >> 20;
        // last_ starts empty rather than 0, so step 0 is reported too.
        if (last_ && *last_ == step) return;
        last_ = step;
        // The call for the full length is left to finish, which runs after the digest check, so a
        // caller does not see 100 percent for a file that is then rejected.
        if (total_ == 0 || done_ < total_) cb_(done_, total_);
    }
    void finish() {
        // Without an announced length the final count also serves as the total.
        if (cb_) cb_(done_, total_ ? total_ : done_);
    }

private:
    // Only a reference, so the callback must outlive the gate.
    const ProgressCallback& cb_;
    std::uint64_t total_ = 0, done_ = 0;
    std::optional<std::uint64_t> last_;
};

}  // namespace

std::string_view build_arch() {
#if defined(__aarch64__)
    return "arm64";
#else
    return "amd64";
#endif
}

std::string plain_asset_name() { return "orvo-linux-" + std::string(build_arch()); }

std::string bundle_asset_name(std::string_view version) {
    while (version.starts_with('v')) version.remove_prefix(1);
    return "Orvo-" + std::string(version) + "-" + std::string(build_arch()) + ".tar.gz";
}

std::string asset_name_for(std::string_view install_method, std::string_view version) {
    // Any method other than "app_bundle" gets the plain executable, including "deb" and unknown
    // words.
    return install_method == "app_bundle" ? bundle_asset_name(version) : plain_asset_name();
}

std::expected<std::string, UpdateError> file_sha256(const fs::path& path) {
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    if (f.fd < 0) return std::unexpected(UpdateError::io(errno_text(errno)));
    core::Sha256Stream hash;
    char buf[64 * 1024];
    for (;;) {
        auto n = ::read(f.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(UpdateError::io(errno_text(errno)));
        if (n == 0) break;
        hash.update(std::string_view(buf, static_cast<std::size_t>(n)));
    }
    return hash.finish_hex();
}

std::expected<DownloadedUpdate, UpdateError> download_update(const DownloadRequest& req,
                                                             const ProgressCallback& progress,
                                                             std::string_view public_key) {
    const auto asset = asset_name_for(req.install_method, req.version);
    auto expected_digest = fetch_verified_digest(req, asset, public_key);
    if (!expected_digest) return std::unexpected(expected_digest.error());
    // Comes after the digest is known, so a failed signature or a missing entry leaves nothing on
    // disk.
    if (auto dir = ensure_private_dir(req.dir); !dir) return std::unexpected(dir.error());

    const fs::path path = req.dir / ("orvo-update-" + core::new_uuid_v4());
    // O_EXCL fails if the name exists, so the bytes go only into a file made here. It is not
    // executable until the body has arrived.
    Fd out{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (out.fd < 0) return std::unexpected(UpdateError::io(errno_text(errno)));
    auto fail = [&](UpdateError e) -> std::expected<DownloadedUpdate, UpdateError> {
        std::error_code ec;
        // The descriptor is still open here; removing the name is enough, and out closes the file
        // on return.
        fs::remove(path, ec);
        return std::unexpected(std::move(e));
    };

    core::Sha256Stream hash;
    ProgressGate gate(progress);
    // The chunk callback can only answer false, so the real cause of a failed write is kept here.
    std::optional<UpdateError> write_error;
    ReleaseStream stream;
    stream.on_length = [&](std::uint64_t total) { gate.total(total); };
    stream.on_chunk = [&](std::string_view chunk) {
        if (auto w = write_all(out.fd, chunk); !w) {
            write_error = w.error();
            return false;
        }
        hash.update(chunk);
        gate.advance(chunk.size());
        return true;
    };
    // The 600 seconds cover the redirects and the whole body together.
    auto fetched = fetch_release_stream(client_options(std::chrono::seconds(600)),
                                        release_folder(req) + asset, "download returned ", stream);
    // Tested before fetched, which after a failed write would only say that the download stopped.
    if (write_error) return fail(*write_error);
    if (!fetched) return fail(fetched.error());
    if (::fsync(out.fd) != 0 || ::fchmod(out.fd, 0755) != 0) return fail(UpdateError::io(errno_text(errno)));
    const auto got = hash.finish_hex();
    // Compares what was received with the signed list's digest; a file cut short or altered on the
    // way fails here even when the transfer itself reported success.
    if (got != *expected_digest)
        return fail(UpdateError::verification("checksum mismatch: expected " + *expected_digest + ", got " + got));
    gate.finish();
    return DownloadedUpdate{path, normalize_version(req.version), got};
}

}  // namespace orvo::updater
