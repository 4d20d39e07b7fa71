#include "comm/marketplace/package_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "comm/cloud/cloud_client.h"
#include "comm/cloud/cloud_decode.h"
#include "comm/cloud/cloud_path.h"
#include "core/json_record.h"
#include "core/log.h"
#include "net/http_client.h"
#include "net/url.h"

namespace orvo::comm {

namespace {

const core::Logger& download_log() {
    static const core::Logger log("orvo_comm::api");
    return log;
}

// Error bodies and {"downloadUrl"} records are small; more is cut.
constexpr std::size_t kSmallBody = 64 * 1024;

struct DownloadUrlResponse {
    std::string download_url;
};

const core::JsonRecord<DownloadUrlResponse>& json_record(core::JsonTag<DownloadUrlResponse>) {
    using R = DownloadUrlResponse;
    static const core::JsonRecord<R> record("DownloadUrlResponse",
                                            {core::json_required("downloadUrl", &R::download_url)});
    return record;
}

struct AttemptError {
    std::string text;
    bool permanent = false;
};

std::string size_text(std::uint64_t bytes) {
    if (bytes % (std::uint64_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// A fresh 0600 file in the folder; the descriptor is the caller's.
std::expected<std::pair<int, std::filesystem::path>, std::string> private_temp_file(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::path folder = dir.empty() ? std::filesystem::temp_directory_path(ec) : dir;
    if (ec) return std::unexpected("no temporary folder: " + ec.message());
    std::string pattern = (folder / "orvo-package-XXXXXX").string();
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::string("cannot create a temporary file: ") + std::strerror(errno));
    return std::pair{fd, std::filesystem::path(pattern)};
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool json_content_type(const net::HttpResponse& head) {
    auto type = head.headers.get("content-type");
    return type && type->find("application/json") != std::string_view::npos;
}

// One GET: a JSON answer's body in `json_body`, any other 2xx body into the
// file. `stage` names the request in the texts ("" or "cdn ").
struct Fetched {
    bool json = false;
    std::string json_body;
};

std::expected<Fetched, AttemptError> fetch(const CloudClient& client, const std::string& url,
                                           const std::optional<std::string>& token, int fd, std::uint64_t& written,
                                           const DownloadLimits& limits, bool cdn) {
    const std::string fetch_failed = cdn ? "cdn fetch failed: " : "fetch failed: ";
    const std::string read_failed = cdn ? "read cdn body: " : "read body: ";
    net::HttpRequest req = net::HttpRequest::get(url);
    if (token) req.headers.set("authorization", "Bearer " + *token);
    req.refuse_https_downgrade = true;
    req.connect_timeout = limits.connect_timeout;
    req.read_timeout = limits.stall_timeout;
    req.timeout = limits.total_timeout;
    req.max_body_bytes = kSmallBody;

    Fetched out;
    bool too_large = false, write_failed = false;
    std::optional<std::uint64_t> declared;
    auto on_head = [&](const net::HttpResponse& head) {
        out.json = !cdn && json_content_type(head);
        if (auto length = head.headers.get("content-length")) {
            std::uint64_t n = 0;
            if (std::sscanf(std::string(*length).c_str(), "%lu", &n) == 1) declared = n;
        }
    };
    auto on_chunk = [&](std::string_view chunk) {
        if (out.json) {
            if (out.json_body.size() + chunk.size() > kSmallBody) return false;
            out.json_body.append(chunk);
            return true;
        }
        if ((declared && *declared > limits.max_bytes) || written + chunk.size() > limits.max_bytes) {
            too_large = true;
            return false;
        }
        if (!write_all(fd, chunk)) {
            write_failed = true;
            return false;
        }
        written += chunk.size();
        return true;
    };
    auto resp = client.http().stream_chunks(req, on_chunk, on_head);
    if (!resp) return std::unexpected(AttemptError{fetch_failed + resp.error().message, false});
    if (!resp->ok()) {
        const bool permanent = resp->status >= 400 && resp->status < 500;
        return std::unexpected(AttemptError{std::string(cdn ? "CDN returned " : "OrvoAI returned ") +
                                                cloud_status_text(resp->status) + ": " + resp->body,
                                            permanent});
    }
    if (too_large)
        return std::unexpected(AttemptError{read_failed + "archive larger than " + size_text(limits.max_bytes), true});
    if (write_failed)
        return std::unexpected(AttemptError{read_failed + "cannot write the archive: " + std::strerror(errno), false});
    if (out.json && out.json_body.size() >= kSmallBody)
        return std::unexpected(AttemptError{read_failed + "download record too large", false});
    return out;
}

// Whether the cloud-named address may be fetched: https, or http on this
// machine when the API itself is there.
bool allowed_cdn_address(const CloudClient& client, const std::string& url) {
    auto parts = net::parse_url(url);
    if (!parts) return false;
    if (parts->scheme == "https") return true;
    return is_loopback_http(url) && is_loopback_http(client.api_base_url());
}

std::expected<std::uint64_t, AttemptError> attempt(const CloudClient& client, const std::string& url, int fd,
                                                   const DownloadLimits& limits) {
    std::uint64_t written = 0;
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
        return std::unexpected(AttemptError{std::string("read body: cannot reset the archive file"), true});
    std::optional<std::string> token;
    if (under_api_base(client.api_base_url(), url)) {
        if (auto refusal = cloud_token_refusal(url))
            return std::unexpected(AttemptError{"fetch failed: " + refusal->substr(16), true});
        token = client.token();  // read afresh each attempt: it may have rotated
    } else if (!allowed_cdn_address(client, url)) {
        return std::unexpected(AttemptError{"fetch failed: refusing an address that is not https", true});
    }
    auto first = fetch(client, url, token, fd, written, limits, false);
    if (!first) return std::unexpected(std::move(first.error()));
    if (!first->json) return written;
    auto record = core::read_json<DownloadUrlResponse>(first->json_body);
    if (!record)
        return std::unexpected(AttemptError{"parse download url: " + cloud_decode_detail(record.error()), false});
    const std::string& cdn = record->download_url;
    if (!allowed_cdn_address(client, cdn))
        return std::unexpected(
            AttemptError{std::string("cdn fetch failed: refusing an address that is not https"), true});
    download_log().debug("downloading .qapp archive from the cdn", {{"url", url_for_log(cdn)}});
    auto second = fetch(client, cdn, std::nullopt, fd, written, limits, true);
    if (!second) return std::unexpected(std::move(second.error()));
    return written;
}

}  // namespace

PackageArchive::PackageArchive(PackageArchive&& other) noexcept
    : path_(std::exchange(other.path_, {})), size_(other.size_) {}

PackageArchive& PackageArchive::operator=(PackageArchive&& other) noexcept {
    if (this != &other) {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove(path_, ec);
        path_ = std::exchange(other.path_, {});
        size_ = other.size_;
    }
    return *this;
}

PackageArchive::~PackageArchive() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove(path_, ec);
}

std::expected<std::string, std::string> PackageArchive::read_all() const {
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::string("read body: ") + std::strerror(errno));
    std::string out;
    out.resize(size_);
    std::size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got != out.size()) return std::unexpected(std::string("read body: the archive file is short"));
    return out;
}

std::expected<PackageArchive, std::string> download_package_archive(const CloudClient& client, std::string_view address,
                                                                    const DownloadLimits& limits) {
    const bool absolute = address.starts_with("http://") || address.starts_with("https://");
    const std::string url = absolute ? std::string(address) : client.api_base_url() + std::string(address);
    download_log().debug("downloading .qapp archive", {{"url", url_for_log(url)}});
    auto file = private_temp_file(limits.temp_dir);
    if (!file) return std::unexpected("read body: " + file.error());
    const auto& [fd, path] = *file;
    constexpr int kAttempts = 3;
    std::string last;
    for (int n = 1; n <= kAttempts; ++n) {
        if (n > 1) std::this_thread::sleep_for(std::chrono::milliseconds(500) * (n - 1));
        auto done = attempt(client, url, fd, limits);
        if (done) {
            ::close(fd);
            return PackageArchive(path, *done);
        }
        download_log().warn("qapp download attempt failed", {{"attempt", std::to_string(n)},
                                                             {"permanent", done.error().permanent ? "true" : "false"},
                                                             {"url", url_for_log(url)},
                                                             {"error", done.error().text}});
        last = std::move(done.error().text);
        if (done.error().permanent) break;
    }
    ::close(fd);
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return std::unexpected(std::move(last));
}

}  // namespace orvo::comm
