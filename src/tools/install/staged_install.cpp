/*
 * Builds an agent's folder out of sight and swaps it in with renames, so a half-written set of
 * files does not appear under the agent's own name. begin fixes both paths, the caller fills
 * dir(), and publish moves it into place. The done_ flag says whether the object still owns the
 * staging folder and must remove it when destroyed.
 */
#include "tools/install/staged_install.h"

#include <chrono>
#include <system_error>

#include "tools/install/install_paths.h"

namespace orvo::tools {
namespace fs = std::filesystem;

namespace {

// Makes folder names differ from one install to the next; a clock set before 1970 counts as 0,
// which keeps a minus sign out of the name.
std::string nanos_now() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return std::to_string(ns < 0 ? 0 : ns);
}

// A folder, or a link standing in its place (removed as a link).
void remove_entry(const fs::path& p) {
    std::error_code ec;
    // symlink_status looks at the link itself, so what a link points to is left alone. Errors are
    // dropped, as callers have nothing left to undo.
    if (fs::is_symlink(fs::symlink_status(p, ec))) {
        fs::remove(p, ec);
    } else {
        fs::remove_all(p, ec);
    }
}

}  // namespace

// Slug "helper" gives the target agents/helper and a staging folder .staging/agent-helper-{ns},
// both under `root`. The slug must pass child_path first because it also becomes part of the
// staging folder's name.
std::expected<StagedInstall, InstallError> StagedInstall::begin(const fs::path& root, std::string_view slug) {
    auto agents_root = child_path(root, "agents", "agents folder");
    if (!agents_root) return std::unexpected(agents_root.error());
    auto target = child_path(*agents_root, slug, "agent slug");
    if (!target) return std::unexpected(target.error());
    const fs::path staging = root / ".staging" / ("agent-" + std::string(slug) + "-" + nanos_now());
    std::error_code ec;
    fs::create_directories(staging, ec);
    if (ec) return std::unexpected(InstallError::io("create staging dir: " + ec.message()));
    return StagedInstall(staging, *target);
}

StagedInstall::StagedInstall(StagedInstall&& other) noexcept
    : staging_(std::move(other.staging_)), target_(std::move(other.target_)), done_(other.done_) {
    // Ownership moves along with the paths: the source counts as done, so its destructor leaves
    // the folder to the new object.
    other.done_ = true;
}

StagedInstall::~StagedInstall() {
    if (!done_) remove_entry(staging_);
}

std::expected<fs::path, InstallError> StagedInstall::publish() {
    std::error_code ec;
    fs::create_directories(target_.parent_path(), ec);
    if (ec) return std::unexpected(InstallError::io("create agents dir: " + ec.message()));
    fs::path aside;
    // Checking without following links makes a dangling link count as an earlier install too, so
    // it is moved aside like a folder.
    if (fs::exists(fs::symlink_status(target_, ec))) {
        aside = target_.parent_path() / ("." + target_.filename().string() + ".old-" + nanos_now());
        fs::rename(target_, aside, ec);
        if (ec) return std::unexpected(InstallError::io("replace previous install: " + ec.message()));
    }
    fs::rename(staging_, target_, ec);
    // done_ is still false on this path, so the destructor removes the staged files. The move back
    // uses its own error code to keep the first error for the message.
    if (ec) {
        if (!aside.empty()) {
            std::error_code back;
            fs::rename(aside, target_, back);
        }
        return std::unexpected(InstallError::io("publish staged install: " + ec.message()));
    }
    // The staging path no longer exists after the rename, so dir() must not be used from here on.
    done_ = true;
    if (!aside.empty()) remove_entry(aside);
    return target_;
}

}  // namespace orvo::tools
