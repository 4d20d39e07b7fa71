/*
 * Swaps an executable on disk and, as a separate step, enters the new one through execve in the
 * same process. The download is first copied in full under a unique name, and only a rename
 * touches the target.
 */
#include "updater/plain_replace.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/uuid.h"
#include "updater/launch_image.h"

namespace orvo::updater {

namespace fs = std::filesystem;

namespace {

std::string sys_text(int e) { return std::strerror(e); }

UpdateError replace_failed(const std::string& why) { return UpdateError::message("replace binary: IO error: " + why); }

std::expected<void, std::string> copy_to_new_file(const fs::path& from, const fs::path& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return std::unexpected(sys_text(errno));
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (out < 0) {
        // close may change errno, so the error of open is saved first.
        int e = errno;
        ::close(in);
        return std::unexpected(sys_text(e));
    }
    std::string err;
    char buf[64 * 1024];
    for (;;) {
        auto n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = sys_text(errno);
            break;
        }
        if (n == 0) break;
        // write may take fewer bytes than offered: if 40000 of 65536 are taken, the next call
        // offers the other 25536.
        for (ssize_t done = 0; done < n;) {
            auto w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                err = sys_text(errno);
                break;
            }
            done += w;
        }
        if (!err.empty()) break;
    }
    // The umask can narrow the mode given to open, so fchmod sets it exactly. fsync comes before
    // the caller's rename, so that the target never names data not yet flushed.
    if (err.empty() && (::fchmod(out, 0755) != 0 || ::fsync(out) != 0)) err = sys_text(errno);
    ::close(in);
    // close can report a late write error; it counts only if nothing failed earlier.
    if (::close(out) != 0 && err.empty()) err = sys_text(errno);
    if (!err.empty()) return std::unexpected(err);
    return {};
}

}  // namespace

fs::path backup_path_of(const fs::path& target) { return fs::path(target.string() + ".old"); }

std::expected<void, UpdateError> replace_executable(const fs::path& downloaded, const fs::path& target) {
    // The copy lies in the target's own folder because rename cannot cross file systems.
    const fs::path temp = target.parent_path() / (".orvo-update-" + core::new_uuid_v4());
    if (auto c = copy_to_new_file(downloaded, temp); !c) {
        ::unlink(temp.c_str());
        return std::unexpected(replace_failed(c.error()));
    }
    // The backup is a second name of the current file, made before the
    // target changes, so some whole program is always at the target.
    const auto backup = backup_path_of(target);
    ::unlink(backup.c_str());
    // link refuses an existing name, hence the unlink before it. Where hard links are not
    // possible, a full copy serves as the backup.
    if (::link(target.c_str(), backup.c_str()) != 0) {
        std::error_code ec;
        fs::copy_file(target, backup, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            ::unlink(temp.c_str());
            return std::unexpected(replace_failed(ec.message()));
        }
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int e = errno;
        ::unlink(temp.c_str());
        return std::unexpected(replace_failed(sys_text(e)));
    }
    return {};
}

std::expected<void, UpdateError> restart_in_place(const fs::path& target) {
    auto args = launch_arguments();
    auto env = launch_environment();
    if (args.empty()) args.push_back(target.string());
    // Taken only now, since the push_back above could have moved the strings.
    auto argv = as_pointers(args);
    auto envp = as_pointers(env);
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    // A blocked signal mask and ignored signals survive execve, so the new program would inherit
    // them.
    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(target.c_str(), argv.data(), envp.data());
    return std::unexpected(UpdateError::message("execve failed: " + sys_text(errno)));
}

}  // namespace orvo::updater
