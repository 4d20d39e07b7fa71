// orvo-sandbox-init: the program bubblewrap starts inside a sandboxed
// command's namespaces. Before anything else it leaves the caller's
// process group and controlling terminal.
//
//   orvo-sandbox-init [--endpoint-fd FD] [--listen 127.0.0.1:PORT=SOCKET]...
//                     [--report SOCKET --tag TAG]
//                     [--deny-unix | --allow-unix PATH...] -- PROGRAM ARGS...
//
// With --endpoint-fd, FD is an open folder (the command's endpoint, which
// the sandbox does not mount) and a SOCKET named without a leading "/" is
// looked up in it. PROGRAM never gets FD: it closes at the exec, and the
// helper below, which alone keeps that folder as its working folder, cannot
// be reached from PROGRAM.
//
// Before PROGRAM starts it binds each 127.0.0.1:PORT inside the command's
// network namespace (so nothing can race it for the port) and forwards
// every connection there to the Unix socket SOCKET, the command's own
// filtering proxy endpoint. PROGRAM runs with at most 1024 processes and
// 8 GiB of address space, under a seccomp filter: Unix sockets refused
// with --deny-unix, terminal input injection (TIOCSTI, TIOCLINUX), ptrace and the
// other ways into another process refused, io_uring refused, and the
// calls that create, change or remove a path handed to this launcher
// first. A target on a read-only mount is answered EROFS and reported as
// one line "Sandbox: <prog>(<pid>) deny(1) file-write-create <path> <tag>"
// on the report socket; every other call goes on unchanged (the mounts
// decide). With --allow-unix, Unix sockets may only be connected to the
// listed paths: PROGRAM's connect calls are made by this launcher on the
// same socket, with the address it checked (so a change of the caller's
// memory after the check changes nothing), and datagram Unix sockets,
// which could send to any path, are refused. PROGRAM takes over the
// launcher's process (its exit status is bubblewrap's; 127 when PROGRAM is
// not found, 126 when it cannot be started); the listeners and
// the filter's notifications are served by a helper forked before the
// filter was loaded, which ends with the command's namespaces. The filters
// are finished programs, made when the launcher is built
// (seccomp_filters_gen.cpp): a start loads one and compiles nothing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "seccomp_filters.h"

namespace {

struct Listen {
    std::uint16_t port = 0;
    std::string socket;
    int fd = -1;
    int fd6 = -1;  // the same port on ::1, for clients that try "localhost" there first
};

struct Options {
    std::vector<Listen> listens;
    std::string report;
    std::string tag;
    bool deny_unix = false;
    std::vector<std::string> allow_unix;  // the only Unix sockets a connect may reach
    int endpoint_fd = -1;                 // the folder relative SOCKET names are in
    std::vector<std::string> program;
};

[[noreturn]] void die(const std::string& text, int code = 126) {
    std::fprintf(stderr, "orvo-sandbox-init: %s\n", text.c_str());
    std::exit(code);
}

// `text` as a decimal number from `lo` to `hi`; none when it is not one.
std::optional<long> number_in(const std::string& text, long lo, long hi) {
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || n < lo || n > hi) return std::nullopt;
    return n;
}

Options parse_options(int argc, char** argv) {
    Options o;
    int i = 1;
    for (; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a == "--deny-unix") {
            o.deny_unix = true;
        } else if ((a == "--listen" || a == "--report" || a == "--tag" || a == "--allow-unix" ||
                    a == "--endpoint-fd") &&
                   i + 1 < argc) {
            std::string_view v = argv[++i];
            if (a == "--endpoint-fd") {
                const auto fd = number_in(std::string(v), 3, INT_MAX);
                if (!fd) die("bad --endpoint-fd " + std::string(v), 2);
                o.endpoint_fd = static_cast<int>(*fd);
            } else if (a == "--allow-unix")
                o.allow_unix.emplace_back(v);
            else if (a == "--report")
                o.report = v;
            else if (a == "--tag")
                o.tag = v;
            else {
                constexpr std::string_view prefix = "127.0.0.1:";
                auto eq = v.find('=');
                if (v.substr(0, prefix.size()) != prefix || eq == std::string_view::npos)
                    die("bad --listen " + std::string(v), 2);
                const std::string port(v.substr(prefix.size(), eq - prefix.size()));
                const auto p = number_in(port, 1, 65535);
                if (!p) die("bad --listen port " + port, 2);
                o.listens.push_back(Listen{static_cast<std::uint16_t>(*p), std::string(v.substr(eq + 1)), -1});
            }
        } else {
            die("unknown option " + std::string(a), 2);
        }
    }
    for (; i < argc; ++i) o.program.emplace_back(argv[i]);
    if (o.program.empty()) die("no program given", 2);
    return o;
}

void relay(int a, int b) {
    bool a_open = true, b_open = true;
    char buf[16384];
    while (a_open || b_open) {
        // A side that has ended is left out (a negative descriptor), or its
        // hang-up would wake the loop again and again.
        pollfd p[2] = {{a_open ? a : -1, POLLIN, 0}, {b_open ? b : -1, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int k = 0; k < 2; ++k) {
            if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            int from = k == 0 ? a : b, to = k == 0 ? b : a;
            ssize_t n = ::recv(from, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ::shutdown(to, SHUT_WR);
                (k == 0 ? a_open : b_open) = false;
                if (n < 0) return;
                continue;
            }
            for (ssize_t off = 0; off < n;) {
                ssize_t w = ::send(to, buf + off, static_cast<std::size_t>(n - off), MSG_NOSIGNAL);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) return;
                off += w;
            }
        }
    }
}

int connect_unix(const std::string& path) {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (path.size() >= sizeof sa.sun_path) return -1;
    std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void bind_listeners(Options& o) {
    for (auto& l : o.listens) {
        l.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(l.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(l.port);
        if (l.fd < 0 || ::bind(l.fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(l.fd, 64) != 0) {
            die("listen 127.0.0.1:" + std::to_string(l.port) + ": " + std::strerror(errno));
        }
        l.fd6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 sa6{};
        sa6.sin6_family = AF_INET6;
        sa6.sin6_addr = in6addr_loopback;
        sa6.sin6_port = htons(l.port);
        if (l.fd6 >= 0) ::setsockopt(l.fd6, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        if (l.fd6 >= 0 &&
            (::bind(l.fd6, reinterpret_cast<sockaddr*>(&sa6), sizeof sa6) != 0 || ::listen(l.fd6, 64) != 0)) {
            ::close(l.fd6);
            l.fd6 = -1;
        }
    }
}

// Every listener on one thread; each connection is relayed on a thread of
// its own.
void serve_listeners(const std::vector<Listen>& listens) {
    std::vector<pollfd> fds;
    std::vector<const std::string*> paths;
    for (const auto& l : listens) {
        for (int fd : {l.fd, l.fd6}) {
            if (fd < 0) continue;
            fds.push_back({fd, POLLIN, 0});
            paths.push_back(&l.socket);
        }
    }
    while (!fds.empty()) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            int c = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::thread([c, path = *paths[i]] {
                int up = connect_unix(path);
                if (up >= 0) {
                    relay(c, up);
                    ::close(up);
                }
                ::close(c);
            }).detach();
        }
    }
}

// --- the write-intent filter -------------------------------------------------

struct PathArg {
    int dirfd_arg;  // index of the directory descriptor, -1 for none
    int path_arg;   // index of the path
};

// The path a refused call is about: the created, replaced or removed name.
bool path_args(long nr, PathArg& out) {
    switch (nr) {
#ifdef SYS_open
        case SYS_open:
            out = {-1, 0};
            return true;
#endif
#ifdef SYS_creat
        case SYS_creat:
            out = {-1, 0};
            return true;
#endif
        case SYS_openat:
            out = {0, 1};
            return true;
#ifdef SYS_openat2
        case SYS_openat2:
            out = {0, 1};
            return true;
#endif
#ifdef SYS_mkdir
        case SYS_mkdir:
            out = {-1, 0};
            return true;
#endif
        case SYS_mkdirat:
            out = {0, 1};
            return true;
#ifdef SYS_unlink
        case SYS_unlink:
            out = {-1, 0};
            return true;
#endif
#ifdef SYS_rmdir
        case SYS_rmdir:
            out = {-1, 0};
            return true;
#endif
        case SYS_unlinkat:
            out = {0, 1};
            return true;
#ifdef SYS_rename
        case SYS_rename:
            out = {-1, 1};
            return true;
#endif
        case SYS_renameat:
            out = {2, 3};
            return true;
#ifdef SYS_renameat2
        case SYS_renameat2:
            out = {2, 3};
            return true;
#endif
#ifdef SYS_link
        case SYS_link:
            out = {-1, 1};
            return true;
#endif
        case SYS_linkat:
            out = {2, 3};
            return true;
#ifdef SYS_symlink
        case SYS_symlink:
            out = {-1, 1};
            return true;
#endif
        case SYS_symlinkat:
            out = {1, 2};
            return true;
        case SYS_truncate:
            out = {-1, 0};
            return true;
        default:
            return false;
    }
}

bool read_remote_string(pid_t pid, std::uint64_t addr, std::string& out) {
    const std::string mem = "/proc/" + std::to_string(pid) + "/mem";
    int fd = ::open(mem.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[PATH_MAX];
    ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(addr));
    ::close(fd);
    if (n <= 0) return false;
    auto len = ::strnlen(buf, static_cast<std::size_t>(n));
    if (len == static_cast<std::size_t>(n)) return false;
    out.assign(buf, len);
    return true;
}

std::string read_link(const std::string& path) {
    char buf[PATH_MAX];
    ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

std::string comm_of(pid_t pid) {
    std::string name = read_link("/proc/" + std::to_string(pid) + "/exe");
    if (auto slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
    return name.empty() ? "process" : name;
}

bool on_read_only_mount(const std::string& path) {
    struct statvfs st;
    if (::statvfs(path.c_str(), &st) == 0) return (st.f_flag & ST_RDONLY) != 0;
    std::string parent = path;
    auto slash = parent.rfind('/');
    parent = slash == 0 ? "/" : slash == std::string::npos ? "." : parent.substr(0, slash);
    if (::statvfs(parent.c_str(), &st) == 0) return (st.f_flag & ST_RDONLY) != 0;
    return false;
}

bool only_reads(long nr, const seccomp_data& d, const std::string& path) {
    std::uint64_t flags = 0;
#ifdef SYS_open
    if (nr == SYS_open) flags = d.args[1];
#endif
    if (nr == SYS_openat) flags = d.args[2];
#ifdef SYS_openat2
    if (nr == SYS_openat2) return false;
#endif
    if (nr != SYS_openat
#ifdef SYS_open
        && nr != SYS_open
#endif
    )
        return false;
    const int acc = static_cast<int>(flags & O_ACCMODE);
    const bool writes = acc == O_WRONLY || acc == O_RDWR || (flags & O_TRUNC);
    // O_CREAT on a name that is there already opens it for reading.
    return !writes && ::access(path.c_str(), F_OK) == 0;
}

// --- the Unix-socket allow-list ------------------------------------------------

pid_t thread_group_of(pid_t tid) {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(tid) + "/status").c_str(), "re");
    if (!f) return -1;
    char line[256];
    pid_t tgid = -1;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "Tgid:", 5) == 0) {
            tgid = static_cast<pid_t>(std::atoi(line + 5));
            break;
        }
    }
    std::fclose(f);
    return tgid;
}

// The caller's socket itself (the same open file), or -errno.
int caller_socket(pid_t tid, int fd) {
    const pid_t tgid = thread_group_of(tid);
    if (tgid <= 0) return -EPERM;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, tgid, 0));
    if (pidfd < 0) return -EPERM;
    const int dup = static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, fd, 0));
    const int err = errno;
    ::close(pidfd);
    if (dup < 0) return err == EBADF ? -EBADF : -EPERM;
    return dup;
}

bool read_remote(pid_t pid, std::uint64_t addr, void* out, std::size_t size) {
    const std::string mem = "/proc/" + std::to_string(pid) + "/mem";
    int fd = ::open(mem.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t n = ::pread(fd, out, size, static_cast<off_t>(addr));
    ::close(fd);
    return n == static_cast<ssize_t>(size);
}

std::string canonical(const std::string& path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// Connects the caller's socket for it: a Unix address only when it names
// a listed path (after links), any other kind as asked. Gives 0 or -errno.
int connect_for_caller(const seccomp_notif& req, const std::vector<std::string>& allowed) {
    const int sock = caller_socket(req.pid, static_cast<int>(req.data.args[0]));
    if (sock < 0) return sock;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{sock};
    int domain = 0;
    socklen_t dlen = sizeof domain;
    if (::getsockopt(sock, SOL_SOCKET, SO_DOMAIN, &domain, &dlen) != 0) return -errno;
    const std::uint64_t len = req.data.args[2];
    sockaddr_storage ss{};
    if (len > sizeof ss) return -EINVAL;
    if (len > 0 && !read_remote(req.pid, req.data.args[1], &ss, static_cast<std::size_t>(len))) return -EFAULT;
    socklen_t addr_len = static_cast<socklen_t>(len);
    if (domain == AF_UNIX && ss.ss_family == AF_UNIX && len > offsetof(sockaddr_un, sun_path)) {
        auto* un = reinterpret_cast<sockaddr_un*>(&ss);
        const std::size_t max = static_cast<std::size_t>(len) - offsetof(sockaddr_un, sun_path);
        if (un->sun_path[0] == '\0') return -EACCES;  // the abstract names: none is listed
        std::string path(un->sun_path, ::strnlen(un->sun_path, max));
        if (path.front() != '/') {
            const std::string cwd = read_link("/proc/" + std::to_string(req.pid) + "/cwd");
            if (cwd.empty()) return -EACCES;
            path = cwd + (cwd == "/" ? "" : "/") + path;
        }
        const std::string real = canonical(path);
        if (real.empty()) return -ENOENT;
        if (std::find(allowed.begin(), allowed.end(), real) == allowed.end()) return -EACCES;
        // The checked path, absolute, is what this connect uses.
        if (real.size() >= sizeof un->sun_path) return -ENAMETOOLONG;
        std::memset(un->sun_path, 0, sizeof un->sun_path);
        std::memcpy(un->sun_path, real.c_str(), real.size());
        addr_len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + real.size() + 1);
    }
    if (::connect(sock, reinterpret_cast<sockaddr*>(&ss), addr_len) != 0) return -errno;
    return 0;
}

// The kernel's sizes of a notification and of its answer, asked once;
// zero when it tells none.
const seccomp_notif_sizes& notify_sizes() {
    static const seccomp_notif_sizes sizes = [] {
        seccomp_notif_sizes s{};
        if (::syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &s) != 0) s = {};
        return s;
    }();
    return sizes;
}

// A buffer for a `T` at the kernel's size of it, which may be larger than
// this build's headers know; none when the kernel told no size.
template <typename T>
class KernelSized {
public:
    explicit KernelSized(std::size_t kernel_size) {
        if (kernel_size > 0)
            words_.resize((std::max(kernel_size, sizeof(T)) + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
    }
    bool ok() const { return !words_.empty(); }
    // Cleared, as the kernel takes it.
    T* cleared() {
        std::fill(words_.begin(), words_.end(), 0);
        return reinterpret_cast<T*>(words_.data());
    }

private:
    std::vector<std::uint64_t> words_;
};

bool notify_id_valid(int notify_fd, std::uint64_t id) {
    return ::ioctl(notify_fd, SECCOMP_IOCTL_NOTIF_ID_VALID, &id) == 0;
}

void answer_connect(int notify_fd, seccomp_notif req, const std::vector<std::string>* allowed) {
    KernelSized<seccomp_notif_resp> answer(notify_sizes().seccomp_notif_resp);
    if (!answer.ok()) return;
    seccomp_notif_resp* resp = answer.cleared();
    resp->id = req.id;
    resp->error = connect_for_caller(req, *allowed);
    (void)::ioctl(notify_fd, SECCOMP_IOCTL_NOTIF_SEND, resp);
}

void supervise(int notify_fd, int report_fd, const std::string& tag, const std::vector<std::string>& allowed_unix) {
    KernelSized<seccomp_notif> notification(notify_sizes().seccomp_notif);
    KernelSized<seccomp_notif_resp> answer(notify_sizes().seccomp_notif_resp);
    if (!notification.ok() || !answer.ok()) return;
    while (true) {
        seccomp_notif* req = notification.cleared();
        if (::ioctl(notify_fd, SECCOMP_IOCTL_NOTIF_RECV, req) != 0) {
            if (errno == EINTR) continue;
            if (errno != ENOENT) break;
            // The caller went before its answer, or nobody is left under the
            // filter: then the descriptor hangs up, and there is nothing more
            // to answer.
            pollfd p{notify_fd, POLLIN, 0};
            if (::poll(&p, 1, -1) < 0 && errno != EINTR) break;
            if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) break;
            continue;
        }
        if (req->data.nr == SYS_connect) {
            // A connect can wait long (a full backlog, a slow peer); it is
            // answered on its own thread.
            std::thread(answer_connect, notify_fd, *req, &allowed_unix).detach();
            continue;
        }
        seccomp_notif_resp* resp = answer.cleared();
        resp->id = req->id;
        resp->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        PathArg pa{};
        std::string path;
        if (path_args(req->data.nr, pa) && read_remote_string(req->pid, req->data.args[pa.path_arg], path) &&
            notify_id_valid(notify_fd, req->id)) {
            if (path.empty() || path.front() != '/') {
                const int dirfd = pa.dirfd_arg >= 0 ? static_cast<int>(req->data.args[pa.dirfd_arg]) : AT_FDCWD;
                const std::string proc = "/proc/" + std::to_string(req->pid);
                const std::string base =
                    read_link(dirfd == AT_FDCWD ? proc + "/cwd" : proc + "/fd/" + std::to_string(dirfd));
                path = base + (base == "/" ? "" : "/") + path;
            }
            if (!only_reads(req->data.nr, req->data, path) && on_read_only_mount(path)) {
                resp->flags = 0;
                resp->error = -EROFS;
                if (report_fd >= 0) {
                    std::string line = "Sandbox: " + comm_of(req->pid) + "(" + std::to_string(req->pid) +
                                       ") deny(1) file-write-create " + path + " " + tag + "\n";
                    (void)!::send(report_fd, line.data(), line.size(), MSG_NOSIGNAL);
                }
            }
        }
        if (::ioctl(notify_fd, SECCOMP_IOCTL_NOTIF_SEND, resp) != 0 && errno != ENOENT) {
            if (errno != EINTR) break;
        }
    }
}

// Loads the child's filter, made when the launcher was built; gives the
// notification descriptor (or -1 when the filter has no notifications).
// `write_reports`: the write-intent calls go to the launcher.
int load_filter(const Options& o, bool write_reports) {
    using orvo_sandbox_init::k_filters;
    const auto& f = k_filters[(o.deny_unix ? 1 : 0) | (o.allow_unix.empty() ? 0 : 2) | (write_reports ? 4 : 0)];
    sock_fprog program{f.length, const_cast<sock_filter*>(f.code)};
    const long fd =
        ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, f.notifies ? SECCOMP_FILTER_FLAG_NEW_LISTENER : 0, &program);
    if (fd < 0) die("seccomp filter error: load: " + std::string(std::strerror(errno)));
    return f.notifies ? static_cast<int>(fd) : -1;
}

// Process and memory ceilings: enough for a python or node script and the
// helpers it starts (a node process alone reserves some hundred MiB of
// address space and a dozen threads), not for a fork bomb or a runaway
// allocation. A lower limit that is already set stays.
constexpr rlim_t kMaxProcesses = 1024;
constexpr rlim_t kMaxAddressSpace = rlim_t{8} << 30;

void lower_limit(int resource, rlim_t value, const char* name) {
    rlimit r{};
    if (::getrlimit(resource, &r) != 0) die(std::string("getrlimit ") + name + ": " + std::strerror(errno));
    if (r.rlim_max != RLIM_INFINITY && r.rlim_max < value) value = r.rlim_max;
    if (r.rlim_cur != RLIM_INFINITY && r.rlim_cur < value) return;
    r.rlim_cur = value;
    r.rlim_max = value;
    if (::setrlimit(resource, &r) != 0) die(std::string("setrlimit ") + name + ": " + std::strerror(errno));
}

void apply_limits() {
    lower_limit(RLIMIT_NPROC, kMaxProcesses, "RLIMIT_NPROC");
    lower_limit(RLIMIT_AS, kMaxAddressSpace, "RLIMIT_AS");
}

void send_fd(int sock, int fd) {
    char dummy = 0;
    iovec io{&dummy, 1};
    alignas(cmsghdr) char ctrl[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = ctrl;
    msg.msg_controllen = sizeof ctrl;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    (void)!::sendmsg(sock, &msg, 0);
}

int recv_fd(int sock) {
    char dummy = 0;
    iovec io{&dummy, 1};
    alignas(cmsghdr) char ctrl[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = ctrl;
    msg.msg_controllen = sizeof ctrl;
    if (::recvmsg(sock, &msg, MSG_CMSG_CLOEXEC) <= 0) return -1;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    if (!c || c->cmsg_type != SCM_RIGHTS) return -1;
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    return fd;
}

// A new session would do the same, but on a kernel with scheduler
// autogroups it also makes a scheduling group per command, which costs
// milliseconds at every start on a busy machine.
void leave_callers_terminal() {
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (tty < 0 && errno != ENXIO) {
        // Unsure whether there is a controlling terminal (ENXIO: there is
        // none): a session of its own settles it (before a group of its
        // own, whose leader could not start one).
        if (::setsid() < 0) die("setsid: " + std::string(std::strerror(errno)));
        return;
    }
    if (::setpgid(0, 0) != 0) die("setpgid: " + std::string(std::strerror(errno)));
    if (tty >= 0) {
        if (::ioctl(tty, TIOCNOTTY) != 0) die("TIOCNOTTY: " + std::string(std::strerror(errno)));
        ::close(tty);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // First of all out of the caller's reach: a process group of its own
    // (a signal to "the group" reaches the command alone) and no controlling
    // terminal (no reading or writing the user's terminal through /dev/tty,
    // no terminal signals); the filter refuses the input injection ioctls on
    // any terminal left open.
    leave_callers_terminal();
    Options o = parse_options(argc, argv);
    ::signal(SIGPIPE, SIG_IGN);
    // The listed sockets as they are found, links resolved.
    std::vector<std::string> allowed_unix;
    for (const auto& p : o.allow_unix) {
        if (auto real = canonical(p); !real.empty()) allowed_unix.push_back(real);
    }
    // In the endpoint's folder while its sockets are connected and the
    // helper is forked (it stays there, so that its connects find them);
    // back in the command's folder before anything of PROGRAM's runs.
    int command_folder = -1;
    if (o.endpoint_fd >= 0) {
        const std::string what = "endpoint descriptor " + std::to_string(o.endpoint_fd) + ": ";
        // Checked first: a descriptor not handed over would be the number
        // the working folder's opens under.
        struct stat st;
        if (::fstat(o.endpoint_fd, &st) != 0) die(what + std::strerror(errno));
        if (!S_ISDIR(st.st_mode)) die(what + "not a folder");
        command_folder = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (command_folder < 0) die("the working folder: " + std::string(std::strerror(errno)));
        if (::fchdir(o.endpoint_fd) != 0) die(what + std::strerror(errno));
        ::close(o.endpoint_fd);
    }
    const auto back_to_command_folder = [&command_folder] {
        if (command_folder < 0) return;
        if (::fchdir(command_folder) != 0) die("the working folder: " + std::string(std::strerror(errno)));
        ::close(command_folder);
        command_folder = -1;
    };
    bind_listeners(o);
    int report_fd = o.report.empty() ? -1 : connect_unix(o.report);
    const bool notify = report_fd >= 0 || !o.allow_unix.empty();
    std::vector<char*> args;
    for (auto& a : o.program) args.push_back(a.data());
    args.push_back(nullptr);
    // PROGRAM runs in this process, so that nothing stands between its start
    // and bubblewrap's; a helper forked first, outside the filter, serves the
    // listeners and answers the filter's notifications. It is PROGRAM's
    // child but never ends before it (it goes with the namespace), so
    // PROGRAM waits for nothing of ours. Whatever the helper does not need
    // to do, nobody does.
    if (notify || !o.listens.empty()) {
        int sp[2] = {-1, -1};
        if (notify && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp) != 0)
            die("socketpair: " + std::string(std::strerror(errno)));
        // Not dumpable from before the fork: PROGRAM runs as our user and
        // must not reach into the helper's memory through /proc, even before
        // the helper has run at all. PROGRAM's exec makes it dumpable again.
        ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
        const pid_t helper = ::fork();
        if (helper < 0) die("fork: " + std::string(std::strerror(errno)));
        if (helper == 0) {
            if (command_folder >= 0) ::close(command_folder);
            // The command's standard streams are not the helper's: a reader of
            // the command's output sees its end when the command's own
            // processes are gone.
            const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
            if (null_fd >= 0) {
                for (int std_fd = 0; std_fd < 3; ++std_fd) ::dup2(null_fd, std_fd);
                ::close(null_fd);
            }
            if (!o.listens.empty()) std::thread(serve_listeners, std::cref(o.listens)).detach();
            int nfd = -1;
            if (notify) {
                ::close(sp[0]);
                nfd = recv_fd(sp[1]);
                ::close(sp[1]);
            }
            if (nfd >= 0) supervise(nfd, report_fd, o.tag, allowed_unix);
            // Nothing more to answer (PROGRAM has gone, or a filter without
            // notifications): the listeners serve on until the namespace ends.
            while (true) ::pause();
        }
        back_to_command_folder();
        for (const auto& l : o.listens) {
            ::close(l.fd);
            if (l.fd6 >= 0) ::close(l.fd6);
        }
        if (report_fd >= 0) ::close(report_fd);
        if (notify) ::close(sp[1]);
        ::signal(SIGPIPE, SIG_DFL);
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) die("no_new_privs: " + std::string(std::strerror(errno)));
        int nfd = load_filter(o, report_fd >= 0);
        if (notify) {
            send_fd(sp[0], nfd);
            ::close(nfd);
            ::close(sp[0]);
        }
    } else {
        back_to_command_folder();
        ::signal(SIGPIPE, SIG_DFL);
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) die("no_new_privs: " + std::string(std::strerror(errno)));
        (void)load_filter(o, false);
    }
    // Last before the exec: nothing of ours allocates under the ceilings
    // (a sanitizer's runtime reserves far more address space than the
    // command may have).
    apply_limits();
    ::execvp(args[0], args.data());
    // As a shell answers: 127 for a program not found, 126 for one found
    // that could not be started.
    const int err = errno;
    std::fprintf(stderr, "orvo-sandbox-init: %s: %s\n", args[0], std::strerror(err));
    ::_exit(err == ENOENT || err == ENOTDIR ? 127 : 126);
}
