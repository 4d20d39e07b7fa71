/*
 * Carries a marketplace package from its possible locations to an unpacked folder.
 * package_candidates orders the locations, fetch_signed_package downloads from them until one
 * answers, and store_signed_package writes the result to disk. Between download and disk stands
 * check_signed_package, the one function that can build a CheckedPackage, so storing cannot be
 * reached with bytes whose envelope was not verified.
 */
#include "tools/install/package_fetch.h"

#include "comm/cloud/cloud_path.h"
#include "comm/marketplace/package_download.h"
#include "core/fs.h"
#include "core/log.h"
#include "qapp/package/envelope.h"
#include "qapp/package/package_files.h"

namespace orvo::tools {

namespace {

const core::Logger& log() {
    static const core::Logger logger("orvo_tools");
    return logger;
}

// The archive inside a package file whose envelope holds under the built-in
// key, as a view into `file` (nothing is copied).
std::expected<std::string_view, InstallError> signed_package_archive(std::string_view file) {
    // A key that does not parse is reported as a verification error, just like a bad envelope, so
    // callers have one kind to handle.
    auto key = qapp::parse_embedded_public_key();
    if (!key) return std::unexpected(InstallError::verification(key.error().display()));
    auto archive = qapp::verify_qapp_envelope_view(file, *key);
    if (!archive) return std::unexpected(InstallError::verification(archive.error().display()));
    return *archive;
}

}  // namespace

std::expected<CheckedPackage, InstallError> check_signed_package(std::string bytes) {
    auto archive = signed_package_archive(bytes);
    if (!archive) return std::unexpected(archive.error());
    // The view points into `bytes`, and moving a string may change where its characters lie, so
    // the archive's place is kept as an offset and size taken before the move.
    const auto offset = static_cast<std::size_t>(archive->data() - bytes.data());
    const std::size_t size = archive->size();
    return CheckedPackage(std::move(bytes), offset, size);
}

std::expected<std::filesystem::path, InstallError> store_signed_package(const std::filesystem::path& package_path,
                                                                        const CheckedPackage& package) {
    if (auto written = core::write_file_atomic(package_path, package.bytes(), 0644); !written)
        return std::unexpected(InstallError::io("write .qapp: " + written.error().message()));
    // Only the last extension goes: "web/1.2.0.qapp" unpacks into "web/1.2.0".
    std::filesystem::path target = package_path;
    target.replace_extension();
    auto extracted = qapp::extract_checked_archive(package.archive(), target);
    if (!extracted) return std::unexpected(InstallError::failed(extracted.error().display()));
    return *extracted;
}

std::vector<std::string> package_candidates(std::string_view id, const std::optional<std::string>& download_url) {
    std::vector<std::string> candidates{
        comm::api_path({"apps", id, "download", std::string(qapp::current_platform_key()) + ".qapp"})};
    // A URL still holding the literal "{platform}" was not filled in and cannot be fetched as it
    // stands; one equal to the first candidate would only repeat the same request.
    if (download_url && !download_url->empty() && download_url->find("{platform}") == std::string::npos &&
        *download_url != candidates.front())
        candidates.push_back(*download_url);
    return candidates;
}

std::expected<CheckedPackage, InstallError> fetch_signed_package(const comm::CloudClient& client,
                                                                 const std::vector<std::string>& candidates,
                                                                 std::string_view name) {
    // This text is returned as it is only when `candidates` is empty; a failed download replaces
    // the text and leaves the kind Network.
    InstallError failure = InstallError::network("all qapp download candidates failed");
    for (const auto& url : candidates) {
        auto archive = comm::download_package_archive(client, url);
        if (!archive) {
            // The URL is logged only up to its '?', so query parameters stay out of the log;
            // without a '?' the whole URL is logged.
            log().debug("qapp download candidate failed, trying next",
                        {{"artifact", name}, {"url", url.substr(0, url.find('?'))}, {"error", archive.error()}});
            failure.text = archive.error();
            continue;
        }
        // From here on errors are final: a download that breaks off while being read, or that
        // fails its check, ends the search without trying the remaining candidates.
        auto bytes = archive->read_all();
        if (!bytes) return std::unexpected(InstallError::network(bytes.error()));
        // Nothing of a package is kept unless the envelope's signature holds.
        auto checked = check_signed_package(std::move(*bytes));
        if (!checked) return std::unexpected(checked.error().after("package check failed: "));
        return std::move(*checked);
    }
    return std::unexpected(failure);
}

}  // namespace orvo::tools
