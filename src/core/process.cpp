#include "core/process.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <pthread.h>
#include <utility>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/child_record.h"
#include "core/env.h"
#include "core/utf8.h"

namespace orvo::core {
namespace {

constexpr std::string_view kDefaultAllowlist[] = {
    "PATH", "HOME", "USER", "LOGNAME", "SHELL", "LANG", "LANGUAGE", "LC_*", "TERM", "TMPDIR", "TZ", "XDG_RUNTIME_DIR",
};

std::error_code last_error() { return {errno, std::system_category()}; }

// The mask for children; -1: theirs is ours.
std::atomic<int> g_child_umask{-1};

// A descriptor closed when it goes out of scope.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

std::expected<std::pair<Fd, Fd>, std::error_code> make_pipe() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return std::unexpected(last_error());
    return std::pair<Fd, Fd>{Fd(p[0]), Fd(p[1])};
}

void set_nonblocking(int fd) {
    int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

bool is_executable_file(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return false;
    return S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// Everything the child does between its start and exec: only
// async-signal-safe calls, on data prepared before it started. The child
// either is a fork or shares our memory (a vfork-style clone, the caller's
// thread suspended until exec): it writes nothing of ours but the errno
// slot and allocates nothing.
struct ChildPlan {
    const char* path;
    char* const* argv;
    char* const* envp;
    const char* cwd;  // null: ours
    int in_fd, out_fd, err_fd;
    bool own_group;
    int max_fd;
    int mask;  // -1: ours
    const int* extra;
    int n_extra;
    // Where a failure's errno goes: the report pipe of a fork (close-on-exec,
    // so an exec that worked closes it empty), or, for a child that shares
    // our memory, this slot, which the caller reads once the child has
    // exec'd or exited.
    int report_fd;
    volatile int* error_slot;
};

// Closes every descriptor from `first` on except `keep` (-1: none).
void close_from(int first, int keep, int max_fd) {
    auto close_range = [max_fd](int lo, int hi) {
        if (lo > hi) return;
        if (::syscall(SYS_close_range, static_cast<unsigned>(lo), static_cast<unsigned>(hi), 0U) == 0) return;
        for (int fd = lo; fd <= hi && fd < max_fd; ++fd) ::close(fd);
    };
    if (keep < first) {
        close_range(first, INT_MAX);
        return;
    }
    close_range(first, keep - 1);
    close_range(keep + 1, INT_MAX);
}

[[noreturn]] void child_exec(const ChildPlan& c) {
    int report_fd = c.report_fd;
    auto fail = [&report_fd, &c]() {
        int err = errno;
        if (c.error_slot) {
            *c.error_slot = err != 0 ? err : ECHILD;
        } else {
            ssize_t ignored = ::write(report_fd, &err, sizeof err);
            (void)ignored;
        }
        ::_exit(127);
    };
    if (c.own_group && ::setpgid(0, 0) != 0) fail();
    // Default dispositions first, then the empty mask: no handler of ours
    // runs in the child (the caller blocked every signal before a child
    // that shares its memory started).
    reset_child_signals();
    // The three standard descriptors; dup2 clears close-on-exec on the copy.
    if (::dup2(c.in_fd, 0) < 0 || ::dup2(c.out_fd, 1) < 0 || ::dup2(c.err_fd, 2) < 0) fail();
    // The extra descriptors become 3, 4, ...: first the report pipe and
    // every extra move above that range, so no copy overwrites another.
    const int first_free = 3 + c.n_extra;
    if (c.n_extra > 0) {
        if (report_fd >= 0) {
            report_fd = ::fcntl(report_fd, F_DUPFD_CLOEXEC, first_free);
            if (report_fd < 0) ::_exit(127);
        }
        int moved[16];
        for (int i = 0; i < c.n_extra; ++i) {
            moved[i] = ::fcntl(c.extra[i], F_DUPFD_CLOEXEC, first_free);
            if (moved[i] < 0) fail();
        }
        for (int i = 0; i < c.n_extra; ++i) {
            if (::dup2(moved[i], 3 + i) < 0) fail();
        }
    }
    // Nothing else of ours survives exec but the report pipe, which is
    // close-on-exec itself.
    close_from(first_free, report_fd, c.max_fd);
    if (c.cwd && ::chdir(c.cwd) != 0) fail();
    if (c.mask >= 0) ::umask(static_cast<mode_t>(c.mask));
    ::execve(c.path, c.argv, c.envp);
    fail();
    ::_exit(127);
}

// A child that shares our memory is not for a sanitizer's runtime, which
// keeps per-thread state the child would change under the caller: those
// builds fork.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSharedMemoryChild = false;
#else
constexpr bool kSharedMemoryChild = true;
#endif

int run_child(void* plan) { child_exec(*static_cast<const ChildPlan*>(plan)); }

// Starts the child without copying our address space: a clone sharing our
// memory on a stack of its own, this thread suspended until the child
// exec'd or exited (what posix_spawn does, with the steps above, which
// posix_spawn cannot all take). A fork of a large process with many
// threads copies its page tables, which costs milliseconds. Gives the pid
// (the failure's errno is in the plan's slot) or -1 with errno set.
pid_t start_shared_memory_child(ChildPlan& plan) {
    constexpr std::size_t kStack = 64 * 1024;
    void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return -1;
    // No handler of ours may run on the child's side before it has reset
    // them; other threads go on taking their signals.
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t pid = ::clone(run_child, static_cast<char*>(stack) + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
    const int err = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::munmap(stack, kStack);
    errno = err;
    return pid;
}

struct Stream {
    Fd fd;
    std::string* out = nullptr;
    bool* truncated = nullptr;
};

// Reads what is there; false at end of file or on error.
bool drain(Stream& s, std::size_t cap) {
    char buf[16384];
    while (true) {
        ssize_t n = ::read(s.fd.get(), buf, sizeof buf);
        if (n > 0) {
            std::size_t room = s.out->size() < cap ? cap - s.out->size() : 0;
            std::size_t take = std::min(room, static_cast<std::size_t>(n));
            s.out->append(buf, take);
            if (take < static_cast<std::size_t>(n)) *s.truncated = true;
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

// A write to a pipe whose reader is gone fails with EPIPE here instead of
// raising SIGPIPE in our process.
ssize_t write_no_sigpipe(int fd, std::string_view data) {
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &block, &old);
    ssize_t n = ::write(fd, data.data(), data.size());
    int saved = errno;
    if (n < 0 && saved == EPIPE) {
        timespec zero{0, 0};
        while (::sigtimedwait(&block, nullptr, &zero) == SIGPIPE) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = saved;
    return n;
}

}  // namespace

void set_child_umask(mode_t mask) { g_child_umask.store(static_cast<int>(mask & 0777), std::memory_order_relaxed); }

std::span<const std::string_view> default_env_allowlist() { return kDefaultAllowlist; }

namespace {

std::map<std::string, std::string> reduced(std::map<std::string, std::string> all,
                                           std::span<const std::string_view> names) {
    std::map<std::string, std::string> out;
    bool lc = std::find(names.begin(), names.end(), std::string_view("LC_*")) != names.end();
    for (auto& [k, v] : all) {
        bool keep = std::find(names.begin(), names.end(), std::string_view(k)) != names.end() ||
                    (lc && k.starts_with("LC_"));
        if (keep) out.emplace(k, std::move(v));
    }
    return out;
}

}  // namespace

std::map<std::string, std::string> allowlisted_environment(std::span<const std::string_view> names) {
    return reduced(env::snapshot(), names);
}

std::map<std::string, std::string> allowlisted_known_environment(std::span<const std::string_view> names) {
    return reduced(env::snapshot_known(), names);
}

namespace {

constexpr std::string_view kBlockedEnv[] = {
    "LD_PRELOAD", "LD_LIBRARY_PATH", "LD_AUDIT", "DYLD_INSERT_LIBRARIES", "DYLD_LIBRARY_PATH", "DYLD_FRAMEWORK_PATH",
    "IFS", "CDPATH", "BASH_ENV", "ENV", "PROMPT_COMMAND", "SHELLOPTS", "BASHOPTS", "GLOBIGNORE", "PYTHONSTARTUP",
    "PYTHONPATH", "RUBYOPT", "RUBYLIB", "PERL5OPT", "PERL5LIB", "PERL5DB", "NODE_OPTIONS",
};

}  // namespace

std::span<const std::string_view> blocked_env_names() { return kBlockedEnv; }

// The Unicode upper-case form as far as it can reach ASCII: a-z, and the
// few characters whose upper case is all ASCII letters (dotless i, long s,
// sharp s and the Latin ligatures); any other character stays itself, so it
// can never make a name equal to an ASCII one.
static std::string upper_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    std::size_t i = 0;
    while (i < name.size()) {
        char32_t cp = 0;
        const std::size_t len = decode_utf8_char(name, i, cp);
        if (len == 0) {
            out.push_back(name[i++]);
            continue;
        }
        switch (cp) {
            case 0x131: out += 'I'; break;
            case 0x17F: out += 'S'; break;
            case 0xDF: out += "SS"; break;
            case 0xFB00: out += "FF"; break;
            case 0xFB01: out += "FI"; break;
            case 0xFB02: out += "FL"; break;
            case 0xFB03: out += "FFI"; break;
            case 0xFB04: out += "FFL"; break;
            case 0xFB05:
            case 0xFB06: out += "ST"; break;
            default:
                if (cp >= 'a' && cp <= 'z')
                    out += static_cast<char>(cp - 32);
                else
                    out.append(name.substr(i, len));
        }
        i += len;
    }
    return out;
}

bool is_blocked_env_name(std::string_view name) {
    const std::string upper = upper_name(name);
    if (std::find(std::begin(kBlockedEnv), std::end(kBlockedEnv), std::string_view(upper)) != std::end(kBlockedEnv))
        return true;
    return upper.starts_with("LD_") || upper.starts_with("DYLD_") || upper.starts_with("BASH_FUNC_");
}

std::vector<std::pair<std::string, std::string>> build_child_env() {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& [name, value] : env::entries()) {
        if (!is_valid_utf8(name) || !is_valid_utf8(value) || is_blocked_env_name(name)) continue;
        out.emplace_back(std::move(name), std::move(value));
    }
    return out;
}

std::optional<std::filesystem::path> find_executable(std::string_view name, std::string_view path_value) {
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string_view::npos) {
        std::filesystem::path p(name);
        if (is_executable_file(p)) return p;
        return std::nullopt;
    }
    std::size_t start = 0;
    while (start <= path_value.size()) {
        std::size_t end = path_value.find(':', start);
        if (end == std::string_view::npos) end = path_value.size();
        std::string_view dir = path_value.substr(start, end - start);
        if (!dir.empty()) {
            std::filesystem::path p = std::filesystem::path(dir) / name;
            if (is_executable_file(p)) return p;
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> find_executable_on_path(std::string_view name) {
    const bool was_pending = env::pending("PATH");
    if (auto found = find_executable(name, env::get_known("PATH").value_or(""))) return found;
    if (!was_pending) return std::nullopt;
    return find_executable(name, env::get_or("PATH", ""));
}

void reset_child_signals() noexcept {
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        ::signal(sig, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

std::expected<void, std::error_code> set_cloexec(int fd) {
    int fl = ::fcntl(fd, F_GETFD);
    if (fl < 0 || ::fcntl(fd, F_SETFD, fl | FD_CLOEXEC) != 0) return std::unexpected(last_error());
    return {};
}

// Resolves the program, starts a child and executes it with the given descriptors
// as its standard streams; gives the pid once the program runs.
static std::expected<pid_t, std::error_code> launch(const std::filesystem::path& program, const std::vector<std::string>& args,
                                             const std::map<std::string, std::string>& env_map,
                                             const std::filesystem::path& cwd_path, int child_in, int child_out,
                                             int child_err, bool own_group, std::span<const int> extra = {}) {
    if (extra.size() > 16) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    // Resolve the program before the child starts.
    std::filesystem::path path = program;
    if (program.native().find('/') == std::string::npos) {
        auto it = env_map.find("PATH");
        std::string path_value = it != env_map.end() ? it->second : env::get_or("PATH", "");
        auto found = find_executable(program.native(), path_value);
        if (!found) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
        path = *found;
    }

    // argv and envp, owned here, pointed to from the child.
    std::vector<std::string> argv_s;
    argv_s.push_back(program.native());
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envp_s;
    for (auto& [k, v] : env_map) envp_s.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : envp_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string cwd = cwd_path.native();

    long open_max = ::sysconf(_SC_OPEN_MAX);
    int max_fd = open_max > 0 && open_max < (1L << 20) ? static_cast<int>(open_max) : (1 << 20);

    volatile int exec_error = 0;
    ChildPlan plan{path.c_str(),
                   argv.data(),
                   envp.data(),
                   cwd.empty() ? nullptr : cwd.c_str(),
                   child_in,
                   child_out,
                   child_err,
                   own_group,
                   max_fd,
                   g_child_umask.load(std::memory_order_relaxed),
                   extra.data(),
                   static_cast<int>(extra.size()),
                   -1,
                   nullptr};
    pid_t pid = -1;
    int exec_errno = 0;
    if (kSharedMemoryChild) {
        plan.error_slot = &exec_error;
        pid = start_shared_memory_child(plan);
        if (pid < 0) return std::unexpected(last_error());
        exec_errno = exec_error;
    } else {
        auto report = make_pipe();
        if (!report) return std::unexpected(report.error());
        plan.report_fd = report->second.get();
        pid = ::fork();
        if (pid < 0) return std::unexpected(last_error());
        if (pid == 0) child_exec(plan);
        if (own_group) ::setpgid(pid, pid);  // both sides set it: no race with a kill below
        report->second.reset();
        // Did exec succeed? The report pipe closes on exec, or carries errno.
        while (true) {
            ssize_t n = ::read(report->first.get(), &exec_errno, sizeof exec_errno);
            if (n < 0 && errno == EINTR) continue;
            if (n != static_cast<ssize_t>(sizeof exec_errno)) exec_errno = 0;
            break;
        }
    }
    if (exec_errno != 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(std::error_code(exec_errno, std::system_category()));
    }
    note_child_started(pid, own_group);
    return pid;
}

std::expected<ProcessResult, std::error_code> run_process(const ProcessOptions& opts) {
    std::map<std::string, std::string> env_map = opts.env ? *opts.env : allowlisted_environment();

    Fd devnull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!devnull) return std::unexpected(last_error());

    Fd in_read, in_write, out_read, out_write, err_read, err_write;
    if (opts.stdin_data) {
        auto p = make_pipe();
        if (!p) return std::unexpected(p.error());
        in_read = std::move(p->first);
        in_write = std::move(p->second);
    }
    if (opts.capture_stdout) {
        auto p = make_pipe();
        if (!p) return std::unexpected(p.error());
        out_read = std::move(p->first);
        out_write = std::move(p->second);
    }
    if (opts.capture_stderr) {
        auto p = make_pipe();
        if (!p) return std::unexpected(p.error());
        err_read = std::move(p->first);
        err_write = std::move(p->second);
    }

    int child_in = in_read ? in_read.get() : devnull.get();
    int child_out = out_write ? out_write.get() : devnull.get();
    int child_err = err_write ? err_write.get() : devnull.get();

    auto launched = launch(opts.program, opts.args, env_map, opts.cwd, child_in, child_out, child_err,
                           opts.own_process_group, opts.extra_fds);
    if (!launched) return std::unexpected(launched.error());
    const pid_t pid = *launched;
    if (opts.on_spawned) opts.on_spawned(pid);
    struct ExitNotice {
        const std::function<void(pid_t)>& notify;
        pid_t pid;
        ~ExitNotice() {
            if (notify) notify(pid);
        }
    } exit_notice{opts.on_exited, pid};

    // The parent keeps only its own ends.
    in_read.reset();
    out_write.reset();
    err_write.reset();

    ProcessResult result;
    Stream out{std::move(out_read), &result.stdout_text, &result.stdout_truncated};
    Stream err{std::move(err_read), &result.stderr_text, &result.stderr_truncated};
    if (out.fd) set_nonblocking(out.fd.get());
    if (err.fd) set_nonblocking(err.fd.get());
    std::string_view pending_in = opts.stdin_data ? std::string_view(*opts.stdin_data) : std::string_view{};
    if (in_write) {
        set_nonblocking(in_write.get());
        if (pending_in.empty()) in_write.reset();
    }

    auto kill_child = [&]() {
        if (opts.own_process_group) ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    };

    // A pidfd wakes the wait the moment the child ends (Linux 5.3 and
    // later); without one the loop notices at the next poll interval.
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

    const auto start = std::chrono::steady_clock::now();
    bool exited = false;
    int status = 0;
    // After the child is gone its descendants may still hold the pipes;
    // what they write within this grace is kept, then we stop listening.
    std::optional<std::chrono::steady_clock::time_point> drain_until;
    while (true) {
        if (!exited) {
            pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                exited = true;
                drain_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
            } else if (r < 0 && errno != EINTR) {
                return std::unexpected(last_error());
            }
        }
        if (exited && !out.fd && !err.fd) break;
        if (exited && std::chrono::steady_clock::now() >= *drain_until) break;

        if (!exited) {
            auto now = std::chrono::steady_clock::now();
            bool cancelled = opts.cancel && opts.cancel->is_cancelled();
            bool late = opts.timeout && now - start >= *opts.timeout;
            if (cancelled || late) {
                kill_child();
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
                result.timed_out = late && !cancelled;
                result.cancelled = cancelled;
                exited = true;
                // Whatever is already in the pipes is kept.
                if (out.fd) drain(out, opts.max_output_bytes);
                if (err.fd) drain(err, opts.max_output_bytes);
                break;
            }
        }

        pollfd fds[4];
        int nfds = 0;
        if (pidfd && !exited) fds[nfds++] = {pidfd.get(), POLLIN, 0};
        int out_i = -1, err_i = -1, in_i = -1;
        if (out.fd) {
            out_i = nfds;
            fds[nfds++] = {out.fd.get(), POLLIN, 0};
        }
        if (err.fd) {
            err_i = nfds;
            fds[nfds++] = {err.fd.get(), POLLIN, 0};
        }
        if (in_write) {
            in_i = nfds;
            fds[nfds++] = {in_write.get(), POLLOUT, 0};
        }
        auto wait = opts.poll_interval;
        if (opts.timeout && !exited) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *opts.timeout - (std::chrono::steady_clock::now() - start));
            wait = std::clamp(left, std::chrono::milliseconds(0), wait);
        }
        int pr = nfds > 0 ? ::poll(fds, static_cast<nfds_t>(nfds), static_cast<int>(wait.count()))
                          : ::poll(nullptr, 0, static_cast<int>(wait.count()));
        if (pr < 0 && errno != EINTR) return std::unexpected(last_error());
        if (pr <= 0) continue;
        if (out_i >= 0 && (fds[out_i].revents & (POLLIN | POLLHUP | POLLERR))) {
            if (!drain(out, opts.max_output_bytes)) out.fd.reset();
        }
        if (err_i >= 0 && (fds[err_i].revents & (POLLIN | POLLHUP | POLLERR))) {
            if (!drain(err, opts.max_output_bytes)) err.fd.reset();
        }
        if (in_i >= 0) {
            if (fds[in_i].revents & (POLLERR | POLLHUP)) {
                in_write.reset();
            } else if (fds[in_i].revents & POLLOUT) {
                ssize_t n = write_no_sigpipe(in_write.get(), pending_in);
                if (n > 0) pending_in.remove_prefix(static_cast<std::size_t>(n));
                if ((n < 0 && errno != EAGAIN && errno != EINTR) || pending_in.empty()) in_write.reset();
            }
        }
    }

    note_child_ended(pid);
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
    return result;
}

// ---- streamed children ----

OwnedFd& OwnedFd::operator=(OwnedFd&& o) noexcept {
    if (this != &o) {
        reset();
        fd_ = o.release();
    }
    return *this;
}

void OwnedFd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      reaped_(std::exchange(o.reaped_, true)),
      stdin_(std::move(o.stdin_)),
      stdout_(std::move(o.stdout_)),
      stderr_(std::move(o.stderr_)) {}

ChildProcess::~ChildProcess() {
    if (pid_ <= 0 || reaped_) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    note_child_ended(pid_);
}

void ChildProcess::signal_group(int sig) const {
    if (pid_ > 0) ::kill(-pid_, sig);
}

std::expected<std::optional<ExitStatus>, std::error_code> ChildProcess::wait(
    std::optional<std::chrono::milliseconds> timeout) {
    if (pid_ <= 0 || reaped_) return std::unexpected(std::make_error_code(std::errc::no_child_process));
    const auto deadline = timeout ? std::optional(std::chrono::steady_clock::now() + *timeout) : std::nullopt;
    while (true) {
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, deadline ? WNOHANG : 0);
        if (r == pid_) {
            reaped_ = true;
            note_child_ended(pid_);
            ExitStatus out;
            if (WIFEXITED(status)) out.exit_code = WEXITSTATUS(status);
            else if (WIFSIGNALED(status)) out.term_signal = WTERMSIG(status);
            return out;
        }
        if (r < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (std::chrono::steady_clock::now() >= *deadline) return std::optional<ExitStatus>{};
        ::poll(nullptr, 0, 10);
    }
}

std::expected<ChildProcess, std::error_code> spawn_process(const SpawnOptions& opts) {
    auto in = make_pipe();
    if (!in) return std::unexpected(in.error());
    auto out = make_pipe();
    if (!out) return std::unexpected(out.error());
    auto err = make_pipe();
    if (!err) return std::unexpected(err.error());
    int child_out = opts.stdout_fd ? *opts.stdout_fd : out->second.get();
    int child_err = opts.stderr_fd ? *opts.stderr_fd : err->second.get();
    auto launched = launch(opts.program, opts.args, opts.env, opts.cwd, in->first.get(), child_out, child_err, true,
                           opts.extra_fds);
    if (!launched) return std::unexpected(launched.error());
    return ChildProcess(*launched, OwnedFd(in->second.release()),
                        opts.stdout_fd ? OwnedFd() : OwnedFd(out->first.release()),
                        opts.stderr_fd ? OwnedFd() : OwnedFd(err->first.release()));
}

bool write_all_and_close(OwnedFd fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = write_no_sigpipe(fd.get(), data);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

long read_some(int fd, std::string& out, std::chrono::milliseconds timeout) {
    pollfd p{fd, POLLIN, 0};
    int pr = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (pr < 0) return errno == EINTR ? -2 : -1;
    if (pr == 0) return -2;
    char buf[8192];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        out.append(buf, static_cast<std::size_t>(n));
        return static_cast<long>(n);
    }
}

}  // namespace orvo::core
