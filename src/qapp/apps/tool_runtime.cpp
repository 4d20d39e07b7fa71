/*
 * Starts a tool folder's executable as a child process and owns that child until it ends.
 * launch_tool reads the manifest, checks the executable, prepares data folder, log, environment
 * and pipes, then passes a SidecarPlan to SidecarSpawner, whose one thread forks; the child
 * reports a failed exec back over a pipe. From then on a ToolProcess holds the pid and
 * descriptors, and stop_tool or the destructor ends the process group. The pid file written at
 * launch is what kill_stale_tool_processes reads at a later start.
 */
#include "qapp/apps/tool_runtime.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "core/child_record.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/process.h"
#include "core/text.h"
#include "core/utf8.h"
#include "qapp/apps/manifest_check.h"
#include "qapp/apps/tool_binary.h"
#include "qapp/package/package_files.h"

extern char** environ;

namespace orvo::qapp {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const core::Logger log("orvo_qapp::runtime");

std::error_code last_error() { return {errno, std::generic_category()}; }
std::string os_error() { return std::strerror(errno); }

// What the child of a sidecar launch does between fork and exec: only
// async-signal-safe calls, on data prepared before the fork.
struct SidecarPlan {
    const char* program;
    char* const* argv;
    char* const* envp;
    const char* cwd;
    // out_fd and err_fd are two descriptors of the same log file.
    int in_fd, out_fd, err_fd;
    pid_t parent;
    int report_fd;  // close-on-exec: an exec that worked closes it empty, else it carries errno
};

// Never returns: it becomes the tool, or exits with 127. Each failing step first sends its errno
// through report_fd, which the launching side is reading.
[[noreturn]] void sidecar_child(const SidecarPlan& p) {
    auto fail = [&p]() {
        // The reader takes 0 as success, so a failure without an errno still needs some nonzero
        // number.
        int err = errno != 0 ? errno : ECHILD;
        ssize_t ignored = ::write(p.report_fd, &err, sizeof err);
        (void)ignored;
        ::_exit(127);
    };
    // A group of its own lets a signal to -pid reach the tool and the helpers that stay in its
    // group, without touching the program.
    if (::setpgid(0, 0) != 0) fail();
    // The sidecar ends with the program however the program ends (a crash,
    // kill -9): no old sidecar serves its socket beside the next one.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail();
    // A parent that died before prctl sends no signal, so the pid noted before the fork is
    // compared with the present parent.
    if (::getppid() != p.parent) ::_exit(127);  // the program ended before the signal was set
    core::reset_child_signals();
    // The copies made by dup2 are not close-on-exec, so they survive execve while the descriptors
    // they came from close.
    if (::dup2(p.in_fd, 0) < 0 || ::dup2(p.out_fd, 1) < 0 || ::dup2(p.err_fd, 2) < 0) fail();
    if (::chdir(p.cwd) != 0) fail();
    ::execve(p.program, p.argv, p.envp);
    // execve returns only on failure, with errno telling why.
    fail();
    ::_exit(127);
}

// The one thread that forks sidecars. A child's parent-death signal follows
// the thread that forked it, not the process: sidecars are started from
// start-up and restart threads that end, so they are forked here, on a
// thread that lasts as long as the program.
class SidecarSpawner {
public:
    struct Forked {
        pid_t pid = -1;
        int error = 0;  // errno of a failed fork
    };
    static SidecarSpawner& instance() {
        static auto* spawner = new SidecarSpawner;  // never destroyed: its thread runs to the end
        return *spawner;
    }
    // Queues the fork for the spawner's thread and blocks until it has happened. The wait is what
    // lets the task hold `plan` by reference, and lets the plan point at the caller's locals.
    Forked fork_child(const SidecarPlan& plan) {
        std::packaged_task<Forked()> task([&plan] {
            Forked out;
            out.pid = ::fork();
            // The child does not come back from this call, so only the parent's side goes on to
            // fill the result.
            if (out.pid == 0) sidecar_child(plan);
            if (out.pid < 0) out.error = errno;
            return out;
        });
        auto forked = task.get_future();
        {
            std::lock_guard lk(mu_);
            tasks_.push_back(std::move(task));
        }
        cv_.notify_one();
        return forked.get();
    }

private:
    SidecarSpawner() {
        std::thread([this] { run(); }).detach();
    }
    [[noreturn]] void run() {
        for (;;) {
            std::packaged_task<Forked()> task;
            {
                std::unique_lock lk(mu_);
                // The condition covers both a wakeup without cause and a task queued before this
                // thread began waiting.
                cv_.wait(lk, [this] { return !tasks_.empty(); });
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            // Run with the lock released, so other callers can queue while a fork is under way.
            task();
        }
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::packaged_task<Forked()>> tasks_;
};

// The manifest id names the socket and pid files in the tool folder: a
// plain file name only.
bool plain_name(std::string_view s) {
    if (s.empty() || s == "." || s == ".." || s.size() > 200) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.' || c == '@';
    });
}

fs::path pid_path_of(const fs::path& socket) {
    // Only the last extension is replaced: "my.tool.sock" gives "my.tool.pid", so ids with dots
    // keep their own files.
    fs::path p = socket;
    p.replace_extension("pid");
    return p;
}

// Connects to the socket within 5 s.
std::optional<std::string> health_check(const fs::path& socket) {
    // Non-blocking, so that connect returns at once and the poll below sets the time limit.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return "socket connect failed: " + os_error();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The zeroed address and the byte held back keep the path terminated. A longer path would be
    // cut short, which launch_tool rules out beforehand.
    std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
    std::optional<std::string> err;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno == EINPROGRESS || errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            int n = ::poll(&p, 1, 5000);
            int so = 0;
            socklen_t len = sizeof so;
            // poll also wakes when the connect failed, so readiness alone proves nothing; SO_ERROR
            // holds the outcome.
            if (n == 0)
                err = "socket connect timed out after 5s";
            else if (n < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so, &len) != 0 || so != 0)
                err = "socket connect failed: " + std::string(std::strerror(so ? so : errno));
        } else {
            err = "socket connect failed: " + os_error();
        }
    }
    ::close(fd);
    return err;
}

// Compares the files themselves, not their paths, so a /proc/<pid>/exe link matches the file it
// leads to. A path that cannot be examined counts as different.
bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

}  // namespace

QappStatus check_tool_manifest(const Manifest& m) {
    if (auto ok = validate_manifest(m); !ok) return std::unexpected(QappError::manifest(ok.error().message));
    if (!plain_name(m.id)) return std::unexpected(QappError::manifest("invalid tool id: '" + m.id + "'"));
    return {};
}

QappResult<Manifest> read_tool_manifest(const fs::path& folder) {
    auto text = core::read_file(folder / "manifest.json");
    if (!text) return std::unexpected(QappError::io_error(text.error()));
    auto m = read_manifest(*text);
    if (!m) return std::unexpected(QappError::json(m.error().text()));
    if (auto c = check_tool_manifest(*m); !c) return std::unexpected(c.error());
    return std::move(*m);
}

// Takes ownership of both descriptors, which the destructor closes. A pidfd of -1 is allowed and
// makes wait_exit sleep instead of poll.
ToolProcess::ToolProcess(pid_t pid, int pidfd, int stdin_fd) : pid_(pid), pidfd_(pidfd), stdin_fd_(stdin_fd) {}

// The source is left with pid -1, no descriptors and reaped_ set, so its destructor neither
// signals the tool nor closes what the new handle now owns.
ToolProcess::ToolProcess(ToolProcess&& o) noexcept
    : id(std::move(o.id)),
      manifest(std::move(o.manifest)),
      socket_path(std::move(o.socket_path)),
      executable_path(std::move(o.executable_path)),
      token(std::move(o.token)),
      executable_modified(o.executable_modified),
      pid_(std::exchange(o.pid_, -1)),
      pidfd_(std::exchange(o.pidfd_, -1)),
      stdin_fd_(std::exchange(o.stdin_fd_, -1)),
      reaped_(std::exchange(o.reaped_, true)) {}

ToolProcess::~ToolProcess() {
    if (pid_ > 0 && !reaped_) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        // Collecting the exit status keeps the killed child from staying behind as a zombie.
        reap_blocking();
        remove_files();
    }
    if (pidfd_ >= 0) ::close(pidfd_);
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
}

fs::path ToolProcess::pid_file() const { return pid_path_of(socket_path); }

void ToolProcess::signal_group(int sig) const {
    // Once reaped, the number may belong to another process, so nothing is sent.
    if (pid_ > 0 && !reaped_) ::kill(-pid_, sig);
}

bool ToolProcess::wait_exit(std::chrono::milliseconds timeout) {
    if (reaped_) return true;
    // A pidfd becomes readable when its process ends, so the wait can finish early. Without one
    // the full timeout is slept: an exit after 100 ms of a 2 s wait is seen only at 2 s.
    if (pidfd_ >= 0) {
        pollfd p{pidfd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    } else {
        std::this_thread::sleep_for(timeout);
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_ || errno == ECHILD) {
        reaped_ = true;
        core::note_child_ended(pid_);
    }
    return reaped_;
}

void ToolProcess::reap_blocking() {
    int status = 0;
    while (!reaped_) {
        pid_t r = ::waitpid(pid_, &status, 0);
        // Only an interrupted wait is repeated. Another error, such as the child having been
        // collected elsewhere, counts as ended, or the loop would not finish.
        if (r == pid_ || (r < 0 && errno != EINTR)) {
            reaped_ = true;
            core::note_child_ended(pid_);
        }
    }
}

void ToolProcess::remove_files() const {
    std::error_code ec;
    // With an empty socket path, pid_file() would be ".pid" relative to the program's working
    // folder.
    if (!socket_path.empty()) {
        fs::remove(socket_path, ec);
        fs::remove(pid_file(), ec);
    }
}

void stop_tool(ToolProcess&& tool) {
    // The caller's handle is emptied at once, so its later destruction does nothing.
    ToolProcess t(std::move(tool));
    t.signal_group(SIGTERM);
    // The tool gets up to 2 s to finish by itself; only a timeout leads to the forced kill and the
    // blocking wait.
    if (!t.wait_exit(2s)) {
        ::kill(t.pid_, SIGKILL);
        t.reap_blocking();
        log.warn("force killed tool", {{"tool", t.id}});
    }
    // The rest of the group goes with its leader.
    ::kill(-t.pid_, SIGKILL);
    // With this set, the destructor of t only closes the descriptors.
    t.reaped_ = true;
    t.remove_files();
    log.info("tool stopped", {{"tool", t.id}});
}

void kill_stale_tool_processes(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    // Looked up once for the whole folder. If there is no executable, no process is signalled, yet
    // the pid files are still deleted.
    auto exe = find_tool_executable(folder);
    for (auto end = fs::directory_iterator(); it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path p = it->path();
        if (p.extension() != ".pid") continue;
        auto text = core::read_file(p);
        if (text) {
            std::string t(core::trim_unicode(*text));
            char* endp = nullptr;
            long pid = std::strtol(t.c_str(), &endp, 10);
            // The whole trimmed text must be a number: "412" with a line break is accepted, "412x"
            // and an empty file are not.
            bool parsed = !t.empty() && endp && *endp == '\0';
            // Only a process that runs this tool's executable: a recycled
            // or planted pid names someone else's.
            if (parsed && pid > 0 && exe && ::kill(static_cast<pid_t>(pid), 0) == 0 &&
                same_file("/proc/" + std::to_string(pid) + "/exe", *exe)) {
                ::kill(static_cast<pid_t>(pid), SIGTERM);
                log.info("killed stale tool process", {{"pid", pid}});
            }
        }
        std::error_code rm;
        // Deleted whatever came of the check, so an unreadable or outdated pid file is not met
        // again at the next start.
        fs::remove(p, rm);
    }
}

QappResult<fs::path> resolve_tool_binary(const fs::path& folder) {
    auto exe = find_tool_executable(folder);
    if (!exe) return std::unexpected(QappError::not_found("no binary found"));
    return *exe;
}

QappStatus validate_tool_binary(const fs::path& path) {
    struct stat st {};
    // lstat examines the path itself, so a link is refused here even when it leads to a good
    // executable.
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(QappError::sandbox("stat binary: " + os_error()));
    if (S_ISLNK(st.st_mode)) return std::unexpected(QappError::sandbox("binary is a symlink"));
    if (!S_ISREG(st.st_mode)) return std::unexpected(QappError::sandbox("binary is not a regular file"));
    auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > max_tool_binary_bytes)
        return std::unexpected(QappError::sandbox("binary exceeds size limit (" + std::to_string(size) + " > " +
                                                  std::to_string(max_tool_binary_bytes) + ")"));
    // One execute bit of owner, group or others is enough, the same test the folder lookup
    // applies.
    if ((st.st_mode & 0111) == 0) return std::unexpected(QappError::sandbox("binary is not executable"));
    // O_NOFOLLOW makes the open fail if the path has become a link since the lstat.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::unexpected(QappError::io_error(last_error()));
    unsigned char head[4];
    std::size_t got = 0;
    // A read may return fewer bytes than asked, so it is repeated until four are there. A file of
    // three bytes ends the loop early and gives an I/O error, not "not a native binary".
    while (got < 4) {
        ssize_t n = ::read(fd, head + got, 4 - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    int read_errno = errno;
    ::close(fd);
    if (got < 4)
        return std::unexpected(QappError::io_error(got == 0 && read_errno
                                                       ? std::error_code(read_errno, std::generic_category())
                                                       : std::make_error_code(std::errc::io_error)));
    static constexpr unsigned char magics[][4] = {{0x7f, 'E', 'L', 'F'},    {0xca, 0xfe, 0xba, 0xbe},
                                                  {0xfe, 0xed, 0xfa, 0xce}, {0xfe, 0xed, 0xfa, 0xcf},
                                                  {0xce, 0xfa, 0xed, 0xfe}, {0xcf, 0xfa, 0xed, 0xfe}};
    for (const auto& m : magics)
        if (std::memcmp(head, m, 4) == 0) return {};
    // A script would be refused by the last line as well; this test only gives it a clearer
    // message.
    if (head[0] == '#' && head[1] == '!') return std::unexpected(QappError::sandbox("scripts not allowed"));
    if (head[0] == 'M' && head[1] == 'Z') return {};
    return std::unexpected(QappError::sandbox("not a native binary"));
}

// Picks the first usable name: the folder's, then the manifest's, then the id. A folder "notes" of
// a non-agent tool gives appdata/tools/notes. "my notes" has a space, so the id is used, which is
// known to be a plain name once check_tool_manifest has passed.
fs::path tool_data_folder(const fs::path& folder, const Manifest& manifest, const fs::path& data_dir) {
    if (data_dir.empty()) return folder / "data";
    std::string name = folder.filename().string();
    if (name.empty() || name == "." || name == ".." || !core::is_valid_utf8(name)) name = manifest.name;
    if (!plain_name(name)) name = manifest.id;
    return data_dir / "appdata" / (manifest.type == "agent" ? "agents" : "tools") / name;
}

std::vector<std::pair<std::string, std::string>> sidecar_environment(const Manifest& m, const fs::path& folder,
                                                                     const fs::path& socket_path,
                                                                     const fs::path& data_folder, std::uint16_t port) {
    std::vector<std::pair<std::string, std::string>> env{
        {"ORVO_APP_ID", m.id},
        {"ORVO_APP_NAME", m.name},
        {"ORVO_APP_VERSION", m.version},
        {"ORVO_APP_DIR", core::to_utf8_lossy(folder.string())},
        {"ORVO_APP_SOCK", core::to_utf8_lossy(socket_path.string())},
        {"ORVO_DATA_DIR", core::to_utf8_lossy(data_folder.string())},
        {"ORVO_API_URL", "http://127.0.0.1:" + std::to_string(port)},
    };
    // Only these variables are taken over from the program, and an unset one is left out, not
    // passed as empty. A tool that needs another variable will not see it unless it is added here.
    for (const char* name : {"PATH", "HOME", "TMPDIR", "LANG", "LC_ALL", "TZ"})
        if (const char* v = std::getenv(name)) env.emplace_back(name, v);
    return env;
}

// Checks come first, then files and descriptors, then the fork. Until the ToolProcess exists each
// error path must close by hand what it has opened; after that the handle cleans up.
QappResult<ToolProcess> launch_tool(const fs::path& folder, const LaunchOptions& options) {
    auto manifest = read_tool_manifest(folder);
    if (!manifest) return std::unexpected(manifest.error());
    auto exe = resolve_tool_binary(folder);
    if (!exe) return std::unexpected(exe.error());
    std::error_code ec;
    // The modification time is read from the resolved file; if resolving fails, from the path as
    // found. An unreadable time becomes the default value and does not stop the launch.
    fs::path real = fs::canonical(*exe, ec);
    if (ec) real = *exe;
    auto modified = fs::last_write_time(real, ec);
    if (ec) modified = fs::file_time_type{};
    // The unresolved path is checked, since that is the one executed; checking `real` would hide a
    // link.
    if (auto v = validate_tool_binary(*exe); !v) return std::unexpected(v.error());

    fs::path socket = folder / (manifest->id + ".sock");
    // On Linux sun_path has 108 bytes, so 107 characters fit beside the terminating zero.
    if (socket.string().size() > sizeof(sockaddr_un::sun_path) - 1)
        return std::unexpected(QappError::runtime("socket path too long: " + socket.string()));
    // A socket left by an earlier run would satisfy the wait loop below before the new tool had
    // made its own.
    fs::remove(socket, ec);

    fs::path data = tool_data_folder(folder, *manifest, options.data_dir);
    fs::create_directories(data, ec);
    if (ec) return std::unexpected(QappError::io_error(ec));
    fs::permissions(data, fs::perms::owner_all, ec);

    auto env = sidecar_environment(*manifest, folder, socket, data, options.port);
    // A new token for each launch: the tool gets it in its environment, the program keeps it in
    // the handle.
    std::string token = random_hex_token();
    env.emplace_back("ORVO_APP_TOKEN", token);
    std::vector<std::string> env_text;
    for (auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    // Pointers are taken only when env_text is complete, since growing the vector could move the
    // strings they point into.
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);

    // Opened for appending, so output from earlier runs is kept.
    int log_fd = ::open((data / "sidecar.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (log_fd < 0) return std::unexpected(QappError::runtime("open sidecar log: " + os_error()));
    int log_dup = ::fcntl(log_fd, F_DUPFD_CLOEXEC, 0);
    if (log_dup < 0) {
        ::close(log_fd);
        return std::unexpected(QappError::runtime("clone log fd: " + os_error()));
    }
    // The tool's standard input. The write end stays open in the handle, so the tool does not read
    // end-of-file while the handle holds it.
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) {
        ::close(log_fd);
        ::close(log_dup);
        return std::unexpected(QappError::runtime("spawn tool: " + os_error()));
    }

    // Called before the fork, so a hook that ends processes of this executable cannot hit the new
    // one.
    if (options.before_spawn) options.before_spawn(*exe);

    std::string program = exe->string();
    const std::string cwd = data.string();
    char* argv[] = {program.data(), nullptr};
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        // The text is saved first because the close calls may change errno.
        const std::string err = os_error();
        ::close(in[0]);
        ::close(in[1]);
        ::close(log_fd);
        ::close(log_dup);
        return std::unexpected(QappError::runtime("spawn tool: " + err));
    }
    const SidecarPlan plan{program.c_str(), argv,   envp.data(), cwd.c_str(), in[0],
                           log_dup,         log_fd, ::getpid(),  report[1]};
    const auto forked = SidecarSpawner::instance().fork_child(plan);
    const pid_t pid = forked.pid;
    ::close(report[1]);
    ::close(in[0]);
    ::close(log_fd);
    ::close(log_dup);
    int rc = forked.error;
    if (pid > 0) {
        ::setpgid(pid, pid);  // both sides set it: no race with a kill of the group
        // Waits for the outcome of the exec. Success closes the child's write end and the read
        // returns 0 bytes; failure delivers an errno, for example ENOENT. The program's own write
        // end had to be closed above, or the end-of-file would not come.
        int exec_errno = 0;
        for (;;) {
            ssize_t n = ::read(report[0], &exec_errno, sizeof exec_errno);
            if (n < 0 && errno == EINTR) continue;
            if (n != static_cast<ssize_t>(sizeof exec_errno)) exec_errno = 0;
            break;
        }
        if (exec_errno != 0) {
            int status = 0;
            // No handle owns this child yet, so the one that failed to exec is collected here.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            rc = exec_errno;
        }
    }
    ::close(report[0]);
    // Covers both a failed fork (pid -1, errno in rc) and a failed exec; the stdin write end is
    // the last descriptor still open.
    if (pid < 0 || rc != 0) {
        ::close(in[1]);
        return std::unexpected(QappError::runtime("spawn tool: " + std::string(std::strerror(rc))));
    }
    // Recorded with the other children: a start after a crash ends it too.
    core::note_child_started(pid, true);
    // On a kernel without this call the result is -1, which ToolProcess accepts.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // From here on a return with an error destroys `tool`, whose destructor kills the group if it
    // is still running.
    ToolProcess tool(pid, pidfd, in[1]);
    tool.id = manifest->id;
    tool.socket_path = socket;
    tool.executable_path = *exe;
    tool.token = token;
    tool.executable_modified = modified;
    tool.manifest = std::move(*manifest);
    if (options.on_spawned) options.on_spawned(pid);
    {
        std::string pid_text = std::to_string(pid);
        // Only the next start's reaping of a stale copy reads it.
        if (auto w = core::write_file_atomic(tool.pid_file(), pid_text, 0600); !w)
            log.warn("could not record the tool's process",
                     {{"path", tool.pid_file().string()}, {"error", w.error().message()}});
    }

    // 0 means the default of 10 s, 45 stays 45, and 300 is cut to 120.
    unsigned limit = tool.manifest.startup_timeout == 0 ? 10u : std::min(tool.manifest.startup_timeout, 120u);
    auto start = std::chrono::steady_clock::now();
    auto interval = 100ms;
    for (;;) {
        // Tested before each wait, so the last wait can run past the limit by up to one interval.
        if (std::chrono::steady_clock::now() - start >= std::chrono::seconds(limit))
            return std::unexpected(
                QappError::runtime("socket " + socket.string() + " not created within " + std::to_string(limit) + "s"));
        // The file's existence alone ends the wait; whether the tool accepts connections is tried
        // afterwards.
        struct stat st {};
        if (::stat(socket.c_str(), &st) == 0) break;
        // A tool that ended before making its socket will not make it.
        if (tool.wait_exit(interval))
            return std::unexpected(QappError::runtime("tool exited before creating socket " + socket.string()));
        // The pauses run 100, 200, 400, 800 and then 1000 ms: quick tools are noticed soon and
        // slow ones are not polled often.
        interval = std::min<std::chrono::milliseconds>(interval * 2, 1000ms);
    }
    // A failed connect is only logged and the launch still succeeds, so a caller may get a handle
    // whose socket does not answer yet.
    if (auto err = health_check(socket))
        log.warn("health check failed after socket appeared (tool may use lazy init)",
                 {{"tool", tool.id}, {"error", QappError::runtime(*err).display()}});
    ::chmod(socket.c_str(), 0600);
    log.info("tool launched", {{"tool", tool.id}, {"pid", static_cast<int>(pid)}});
    // Moved into the result, so the local's destructor leaves the running tool alone.
    return tool;
}

}  // namespace orvo::qapp
