/*
 * Installs a downloaded update in the way the install method calls for. apply_update turns away
 * package-managed installs, hashes the download again and then picks a strategy. A bundle is
 * unpacked beside the installed folder and handed to a helper process that waits for this one to
 * end; any other install has its executable probed, replaced and restarted. Steps that can fail
 * cheaply come first, and every failure returns as an UpdateError.
 */
#include "updater/apply_update.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include "core/uuid.h"
#include "qapp/package/package_files.h"
#include "updater/install_method.h"
#include "updater/plain_replace.h"
#include "updater/update_helper.h"
#include "updater/version_probe.h"

namespace orvo::updater {

namespace fs = std::filesystem;

namespace {

std::expected<fs::path, UpdateError> resolved_executable(const ApplyContext& ctx) {
    fs::path exe = ctx.executable.empty() ? running_executable() : ctx.executable;
    if (exe.empty()) return std::unexpected(UpdateError::message("resolve executable: not known"));
    std::error_code ec;
    // Following links here makes the update land on the real file and not on a link that points to
    // it. The path must exist, or canonical fails.
    auto target = fs::canonical(exe, ec);
    if (ec) return std::unexpected(UpdateError::message("resolve symlinks: " + ec.message()));
    return target;
}

// The download must still be what was verified.
std::expected<void, UpdateError> recheck(const DownloadedUpdate& u) {
    auto digest = file_sha256(u.path);
    if (!digest) return std::unexpected(digest.error());
    if (*digest != u.sha256)
        return std::unexpected(
            UpdateError::verification("checksum mismatch: expected " + u.sha256 + ", got " + *digest));
    return {};
}

std::expected<void, UpdateError> apply_plain(const DownloadedUpdate& u, const ApplyContext& ctx) {
    auto target = resolved_executable(ctx);
    if (!target) return std::unexpected(target.error());
    // The probe comes before the replacement, so a download that fails it leaves the installed
    // executable untouched.
    if (auto p = probe_version(u.path, u.version); !p) return p;
    if (auto r = replace_executable(u.path, *target); !r) return r;
    std::error_code ec;
    // The error is ignored on purpose: the new executable is in place, and a leftover download
    // must not stop the restart.
    fs::remove(u.path, ec);
    // Called only after the replacement succeeded, so a failed one does not stop the children.
    if (ctx.before_restart) ctx.before_restart();
    return restart_in_place(*target);
}

bool dir_writable(const fs::path& dir) {
    const auto probe = dir / (".orvo-write-test-" + core::new_uuid_v4());
    // Creating a file tests what will really be done in the folder. O_EXCL with a fresh UUID keeps
    // the test from opening a file that already exists.
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

std::expected<void, UpdateError> apply_bundle(const DownloadedUpdate& u, const ApplyContext& ctx) {
    auto exe = resolved_executable(ctx);
    if (!exe) return std::unexpected(exe.error());
    // For /opt/Orvo/orvo, dest is /opt/Orvo, the folder to be swapped, and folder is /opt, which
    // receives the staging folder.
    const fs::path dest = exe->parent_path();
    const fs::path folder = dest.parent_path();
    // The parent of "/" is "/" itself, so an executable directly in the root has no folder that
    // could be swapped.
    if (folder.empty() || folder == dest) return std::unexpected(UpdateError::message("install target has no parent dir"));
    if (!dir_writable(folder))
        return std::unexpected(UpdateError::message("install directory not writable: " + folder.string() +
                                                    " — move Orvo to a folder you own or run with permission"));
    auto staging = stage_bundle(u.path, folder);
    if (!staging) return std::unexpected(staging.error());
    std::error_code ec;
    // Staging now holds the contents; below, only the download's parent folder is still used.
    fs::remove(u.path, ec);
    HelperArgs args;
    args.dest = dest;
    args.staged = *staging / "Orvo";
    args.staging = *staging;
    args.old = fs::path(dest.string() + ".old-" + core::new_uuid_v4());
    args.marker = ctx.data_dir / "UPDATE_FAILED.json";
    args.log = ctx.data_dir / "logs" / "update.log";
    args.pid = ctx.helper_waits_for ? ctx.helper_waits_for : ::getpid();
    args.version = u.version;
    args.port = ctx.port;
    if (auto s = spawn_update_helper(args, u.path.parent_path()); !s) {
        // Without a helper nothing would pick up the staged files, so they go, and the installed
        // bundle stays as it was.
        fs::remove_all(*staging, ec);
        return s;
    }
    // Must follow the successful spawn, because the helper waits for a process to end, by default
    // this one.
    if (ctx.end_process) ctx.end_process();
    return {};
}

}  // namespace

std::expected<fs::path, UpdateError> stage_bundle(const fs::path& tarball, const fs::path& install_folder) {
    std::error_code ec;
    // ec may be clear here, for example when the path is a folder, so a fixed error supplies the
    // text.
    if (!fs::is_regular_file(tarball, ec))
        return std::unexpected(UpdateError::io((ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)).message()));
    const fs::path staging = install_folder / (".orvo-update-" + core::new_uuid_v4());
    // create_directory gives false without an error when the folder exists. Refusing that case
    // means `fail` only ever removes a folder made here.
    if (!fs::create_directory(staging, ec) || ec)
        return std::unexpected(UpdateError::message("create staging dir: " + (ec ? ec.message() : "exists")));
    auto fail = [&](std::string why) -> std::expected<fs::path, UpdateError> {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        return std::unexpected(UpdateError::message(std::move(why)));
    };
    qapp::ArchiveLimits limits;
    // The limits are 2 GiB in total and 1 GiB for one entry. The 64-bit type matters, as 2 << 30
    // does not fit a 32-bit int.
    limits.max_total_bytes = std::uint64_t{2} << 30;
    limits.max_entries = 20'000;
    limits.max_entry_bytes = std::size_t{1} << 30;
    limits.keep_links = true;
    auto names = qapp::extract_archive_file_into(tarball, staging, limits);
    if (!names) return fail("failed to stage the release bundle: " + names.error().display());
    // The slash in the prefix matters: "Orvo-extra/x" is refused although it begins with "Orvo".
    for (const auto& n : *names)
        if (n != "Orvo" && n != "Orvo/" && !n.starts_with("Orvo/"))
            return fail("failed to stage the release bundle: unexpected entry " + n);
    if (!fs::is_regular_file(staging / "Orvo" / "orvo", ec))
        return fail("Orvo not found in the release bundle at " + (staging / "Orvo").string());
    return staging;
}

std::expected<void, UpdateError> apply_update(const DownloadedUpdate& update, const ApplyContext& context) {
    if (context.install_method == "deb")
        return std::unexpected(UpdateError::message("Orvo was installed by the system package manager; update it with apt"));
    // Hashed again before either strategy runs, so a file changed since the download is neither
    // executed nor unpacked.
    if (auto r = recheck(update); !r) return r;
    if (context.install_method == "app_bundle") return apply_bundle(update, context);
    return apply_plain(update, context);
}

}  // namespace orvo::updater
