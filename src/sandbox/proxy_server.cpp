/*
 * Runs one filtering proxy, HTTP or SOCKS5, on a loopback TCP port or a Unix socket. An accept
 * thread waits for clients and gives each a detached thread, which reads the request, asks the
 * filter about the name, resolves it, checks and connects to an address, and then copies bytes
 * both ways until the connection ends. The connection threads share the filter, hook, timeouts and
 * a counter through one reference-counted object, so they may outlive the server. Stopping it ends
 * the accepting, not the connections being served.
 */
#include "sandbox/proxy_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <expected>

#include "core/ip_address.h"
#include "core/thread_name.h"
#include "sandbox/proxy_heads.h"

namespace orvo::sandbox {

// Held by the server and by each connection thread, and freed when the last of them lets go.
struct ProxyServer::Shared {
    ProxyKind kind;
    NetworkFilter filter;
    RefusalHook on_refused;
    ProxyTimeouts timeouts;
    // Connections being served; past kMaxConnections new ones are closed at
    // once, so a command cannot exhaust our threads.
    std::atomic<int> active{0};
};

namespace {

constexpr int kMaxConnections = 256;

std::string errno_text(int err) { return std::strerror(err); }

// Needs a blocking descriptor, as a full send buffer would otherwise count as an error and drop
// the rest. Errors are not reported to the caller. MSG_NOSIGNAL makes a closed peer an error here
// instead of a SIGPIPE, which by default ends the process.
void write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

bool wait_readable(int fd, std::chrono::milliseconds timeout) {
    pollfd p{fd, POLLIN, 0};
    while (true) {
        int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
        if (r < 0 && errno == EINTR) continue;
        // Hang-up and error also count as readable, so that the recv that follows reports them.
        return r > 0;
    }
}

// One read, after waiting at most `timeout` for the client to send.
ssize_t read_once(int fd, char* buf, std::size_t size, std::chrono::milliseconds timeout) {
    // A timeout gives -1 like a failed read, and the end of input gives 0; the callers treat all
    // three as the client being gone.
    if (!wait_readable(fd, timeout)) return -1;
    while (true) {
        ssize_t n = ::recv(fd, buf, size, 0);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

// Non-blocking connect to one address, waiting at most `timeout`.
int connect_one(const addrinfo* ai, std::chrono::milliseconds timeout, std::string& error) {
    // Gives a connected blocking descriptor that the caller must close, or -1 with `error` set and
    // nothing left open.
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) {
        error = errno_text(errno);
        return -1;
    }
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            error = errno_text(errno);
            ::close(fd);
            return -1;
        }
        pollfd p{fd, POLLOUT, 0};
        int r;
        do r = ::poll(&p, 1, static_cast<int>(timeout.count()));
        while (r < 0 && errno == EINTR);
        if (r == 0) {
            error = "connection timed out";
            ::close(fd);
            return -1;
        }
        // poll also reports the socket writable when the connect failed; SO_ERROR tells the two
        // apart.
        int soerr = 0;
        socklen_t len = sizeof soerr;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
        if (r < 0 || soerr != 0) {
            error = errno_text(r < 0 ? errno : soerr);
            ::close(fd);
            return -1;
        }
    }
    // Back to blocking, which write_all and relay count on.
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// Why no upstream connection was made.
enum class UpstreamFailure { Refused, Failed };

// Resolves once and connects to an address that passed the check: never
// one of this program's own listeners, and a loopback, private or
// link-local answer only when the user's configuration names that address
// literally. A name whose every answer is refused is Refused.
std::expected<int, UpstreamFailure> connect_upstream(const std::string& host, std::uint16_t port,
                                                     const NetworkFilter& filter, std::chrono::milliseconds timeout,
                                                     std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    // Passing the port as the service puts it into each returned address, so connect and the
    // own-listener check see the full address.
    const std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
    if (rc != 0) {
        error = ::gai_strerror(rc);
        return std::unexpected(UpstreamFailure::Failed);
    }
    error = "no address";
    int fd = -1;
    bool tried = false;
    for (const addrinfo* ai = res; ai && fd < 0; ai = ai->ai_next) {
        const std::string text = core::socket_address_text(ai->ai_addr);
        if (core::is_own_listener(ai->ai_addr)) {
            error = "address " + text + " is one of this program's own listeners";
            continue;
        }
        if (is_restricted_address(ai->ai_addr) && !filter.names_address(text)) {
            error = "address " + text + " is not allowed";
            continue;
        }
        tried = true;
        // The very address that passed the checks is used; a second lookup of the name could
        // return another one. The timeout counts per address, so a name with three dead addresses
        // may take three times as long.
        fd = connect_one(ai, timeout, error);
    }
    // One attempt is enough to make the outcome Failed: a skipped private answer plus a public one
    // that times out is a failed connection, not a refusal. The callers then report a connection
    // failure and do not call the refusal hook.
    const bool refused = res && !tried;
    ::freeaddrinfo(res);
    if (fd >= 0) return fd;
    return std::unexpected(refused ? UpstreamFailure::Refused : UpstreamFailure::Failed);
}

// Copies both ways until each direction has ended or an error comes.
void relay(int a, int b) {
    bool a_open = true, b_open = true;
    char buf[16384];
    while (a_open || b_open) {
        // A side that has ended is left out (a negative descriptor), or its
        // hang-up would wake the loop again and again.
        pollfd p[2] = {{a_open ? a : -1, POLLIN, 0}, {b_open ? b : -1, POLLIN, 0}};
        // No timeout: an idle tunnel stays until a side ends, and keeps its place in the
        // connection count.
        int r = ::poll(p, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        bool failed = false;
        for (int i = 0; i < 2 && !failed; ++i) {
            // A hang-up or error may come without POLLIN; reading then yields 0 or the error, and
            // the branch below ends that direction.
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            int from = i == 0 ? a : b, to = i == 0 ? b : a;
            ssize_t n = ::recv(from, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // The end of one side is passed on as a half-close and the other direction goes
                // on: a client that has finished sending its request still gets the whole answer.
                // An error ends both directions.
                if (n < 0) failed = true;
                ::shutdown(to, SHUT_WR);
                (i == 0 ? a_open : b_open) = false;
                continue;
            }
            std::string_view chunk(buf, static_cast<std::size_t>(n));
            while (!chunk.empty()) {
                ssize_t w = ::send(to, chunk.data(), chunk.size(), MSG_NOSIGNAL);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) {
                    failed = true;
                    break;
                }
                chunk.remove_prefix(static_cast<std::size_t>(w));
            }
        }
        if (failed) break;
    }
}

void refused(const RefusalHook& hook, const std::string& host, std::uint16_t port) {
    // Calling an empty std::function would throw. The hook runs on the connection's thread, so it
    // must bear calls from several threads at once.
    if (hook) hook(host, port);
}

}  // namespace

// Owns `client` and closes it on each way out. Just one read is parsed, at most 8192 bytes, so the
// request line and, for a plain request without an absolute URI, the Host header must come in it.
void handle_http_proxy_connection(int client, const NetworkFilter& filter, const RefusalHook& on_refused,
                                  const ProxyTimeouts& timeouts) {
    char buf[8192];
    ssize_t n = read_once(client, buf, sizeof buf, timeouts.first_bytes);
    if (n <= 0) {
        ::close(client);
        return;
    }
    const std::string_view first(buf, static_cast<std::size_t>(n));
    const HttpProxyHead head = parse_http_proxy_head(first);
    if (head.kind == HttpHeadKind::BadRequest) {
        write_all(client, kHttpBadRequest);
        ::close(client);
        return;
    }
    const std::string hp = head.host + ":" + std::to_string(head.port);
    const bool connect = head.kind == HttpHeadKind::Connect;
    // The name is judged before it is looked up, so a denied host causes no DNS query.
    if (!filter(head.host, head.port)) {
        sandbox_debug_log((connect ? "CONNECT blocked to " : "HTTP request blocked to ") + hp, "error");
        refused(on_refused, head.host, head.port);
        write_all(client, kHttpBlocked);
        ::close(client);
        return;
    }
    std::string error;
    auto connected = connect_upstream(head.host, head.port, filter, timeouts.connect, error);
    if (!connected && connected.error() == UpstreamFailure::Refused) {
        sandbox_debug_log((connect ? "CONNECT blocked to " : "HTTP request blocked to ") + hp + ": " + error, "error");
        refused(on_refused, head.host, head.port);
        write_all(client, kHttpBlocked);
        ::close(client);
        return;
    }
    if (!connected) {
        sandbox_debug_log((connect ? "CONNECT tunnel failed to " : "HTTP proxy connect failed to ") + hp + ": " + error,
                          "error");
        write_all(client, kHttpBadGateway);
        ::close(client);
        return;
    }
    const int upstream = *connected;
    if (connect) {
        write_all(client, kHttpTunnelReady);
        // What the client sent behind the head (pipelined TLS data) goes on.
        if (head.body_offset < first.size()) write_all(upstream, first.substr(head.body_offset));
    } else {
        // Passed on as it was read, request line included; a body that has not arrived yet follows
        // through relay.
        write_all(upstream, first);
    }
    relay(client, upstream);
    ::close(upstream);
    ::close(client);
}

void handle_socks_connection(int client, const NetworkFilter& filter, const RefusalHook& on_refused,
                             const ProxyTimeouts& timeouts) {
    std::string bytes;
    bool greeted = false;
    SocksParse p;
    char buf[512];
    while (true) {
        // Parsed from the first byte each round, as the parser keeps nothing; `greeted` makes sure
        // the method choice goes out once even so. The first round, on empty input, just asks for
        // more.
        p = parse_socks(bytes);
        if (p.greeting_size && !greeted) {
            write_all(client, kSocksMethodChoice);
            greeted = true;
        }
        if (p.step != SocksStep::NeedMore) break;
        ssize_t n = read_once(client, buf, sizeof buf, timeouts.first_bytes);
        // The longest greeting (2 + 255) and request (4 + 1 + 255 + 2) make 519 bytes, by which
        // point the parser has reached a final step; the 4096 limit is a backstop.
        if (n <= 0 || bytes.size() > 4096) {
            ::close(client);
            return;
        }
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    if (p.step == SocksStep::Close) {
        ::close(client);
        return;
    }
    if (p.step == SocksStep::Reply) {
        write_all(client, socks_reply(p.code));
        ::close(client);
        return;
    }
    const std::string hp = p.host + ":" + std::to_string(p.port);
    if (!filter(p.host, p.port)) {
        sandbox_debug_log("SOCKS blocked connection to " + hp, "error");
        refused(on_refused, p.host, p.port);
        write_all(client, socks_reply(kSocksNotAllowed));
        ::close(client);
        return;
    }
    sandbox_debug_log("SOCKS connection to " + hp);
    std::string error;
    auto connected = connect_upstream(p.host, p.port, filter, timeouts.connect, error);
    if (!connected && connected.error() == UpstreamFailure::Refused) {
        sandbox_debug_log("SOCKS blocked connection to " + hp + ": " + error, "error");
        refused(on_refused, p.host, p.port);
        write_all(client, socks_reply(kSocksNotAllowed));
        ::close(client);
        return;
    }
    if (!connected) {
        sandbox_debug_log("SOCKS connect failed to " + hp + ": " + error, "error");
        write_all(client, socks_reply(kSocksHostUnreachable));
        ::close(client);
        return;
    }
    const int upstream = *connected;
    write_all(client, socks_reply(kSocksSucceeded));
    // Bytes sent early, behind the request, must reach the upstream before relay adds newer ones.
    if (p.consumed < bytes.size()) write_all(upstream, std::string_view(bytes).substr(p.consumed));
    relay(client, upstream);
    ::close(upstream);
    ::close(client);
}

ProxyServer::ProxyServer(ProxyKind kind, int listen_fd, const int wake[2], std::uint16_t port,
                         std::shared_ptr<Shared> shared)
    : kind_(kind), listen_fd_(listen_fd), wake_{wake[0], wake[1]}, port_(port), shared_(std::move(shared)) {
    // Started in the body, when the members it reads are set. The start functions fill in
    // tcp_bound_ and unix_path_ afterwards, with the loop already running, so accept_loop must not
    // touch those two.
    thread_ = std::thread([this] {
        core::name_this_thread("sandbox proxy");
        accept_loop();
    });
}

ProxyServer::~ProxyServer() {
    // Order matters: the byte wakes the poll, the join waits for the loop to return, and only then
    // are the descriptors closed, so the loop cannot poll a number that has been reused.
    // Connection threads are not waited for.
    char c = 1;
    (void)!::write(wake_[1], &c, 1);
    if (thread_.joinable()) thread_.join();
    ::close(listen_fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    if (tcp_bound_) core::unregister_own_listener(reinterpret_cast<const sockaddr*>(&*tcp_bound_));
    if (!unix_path_.empty()) {
        std::error_code ec;
        std::filesystem::remove(unix_path_, ec);
    }
}

void ProxyServer::accept_loop() {
    const char* accept_error = kind_ == ProxyKind::Http ? "HTTP proxy accept error: " : "SOCKS accept error: ";
    while (true) {
        pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        int r = ::poll(p, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Looked at first, so a stop wins over clients still waiting.
        if (p[1].revents) return;
        if (!(p[0].revents & POLLIN)) continue;
        int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            sandbox_debug_log(accept_error + errno_text(errno), "error");
            if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        // fetch_add gives the count before this client: 255 lets it in as the 256th, while 256
        // turns it away and takes the count back.
        if (shared_->active.fetch_add(1) >= kMaxConnections) {
            shared_->active.fetch_sub(1);
            ::close(client);
            continue;
        }
        // Captures `shared` and not `this`, since the server may be destroyed while this thread
        // still serves. The handler closes the client.
        std::thread([client, shared = shared_] {
            if (shared->kind == ProxyKind::Http) {
                handle_http_proxy_connection(client, shared->filter, shared->on_refused, shared->timeouts);
            } else {
                handle_socks_connection(client, shared->filter, shared->on_refused, shared->timeouts);
            }
            shared->active.fetch_sub(1);
        }).detach();
    }
}

std::expected<std::unique_ptr<ProxyServer>, std::string> ProxyServer::start_tcp(ProxyKind kind, NetworkFilter filter,
                                                                                RefusalHook on_refused,
                                                                                ProxyTimeouts timeouts) {
    const std::string bind_text = kind == ProxyKind::Http ? "HTTP proxy bind: " : "SOCKS bind: ";
    const std::string addr_text = kind == ProxyKind::Http ? "HTTP proxy addr: " : "SOCKS addr: ";
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(bind_text + errno_text(errno));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname reads back below.
    sa.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 128) != 0) {
        int err = errno;
        ::close(fd);
        return std::unexpected(bind_text + errno_text(err));
    }
    socklen_t len = sizeof sa;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        int err = errno;
        ::close(fd);
        return std::unexpected(addr_text + errno_text(err));
    }
    const std::uint16_t port = ntohs(sa.sin_port);
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) {
        int err = errno;
        ::close(fd);
        return std::unexpected(bind_text + errno_text(err));
    }
    auto shared = std::make_shared<Shared>(kind, std::move(filter), std::move(on_refused), timeouts);
    std::unique_ptr<ProxyServer> server(new ProxyServer(kind, fd, wake, port, std::move(shared)));
    // A tunnel back into a proxy of ours is refused like any of our listeners.
    core::register_own_listener(reinterpret_cast<const sockaddr*>(&sa));
    server->tcp_bound_ = sa;
    sandbox_debug_log(std::string(kind == ProxyKind::Http ? "HTTP proxy listening on localhost:"
                                                          : "SOCKS proxy listening on localhost:") +
                      std::to_string(port));
    return server;
}

std::expected<std::unique_ptr<ProxyServer>, std::string> ProxyServer::start_unix(ProxyKind kind, NetworkFilter filter,
                                                                                 const std::filesystem::path& path,
                                                                                 RefusalHook on_refused,
                                                                                 ProxyTimeouts timeouts) {
    const std::string bind_text = kind == ProxyKind::Http ? "HTTP proxy bind: " : "SOCKS bind: ";
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    const std::string p = path.string();
    if (p.size() >= sizeof sa.sun_path) return std::unexpected(bind_text + "socket path too long: " + p);
    std::memcpy(sa.sun_path, p.c_str(), p.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(bind_text + errno_text(errno));
    ::unlink(p.c_str());
    // A left-over file at the path would make bind fail, so it is removed above. The mode is set
    // before listen: until then connects are refused, so no client gets in under the wider mode
    // that bind may give the file.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::chmod(p.c_str(), 0600) != 0 ||
        ::listen(fd, 128) != 0) {
        int err = errno;
        ::close(fd);
        return std::unexpected(bind_text + errno_text(err));
    }
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) {
        int err = errno;
        ::close(fd);
        return std::unexpected(bind_text + errno_text(err));
    }
    auto shared = std::make_shared<Shared>(kind, std::move(filter), std::move(on_refused), timeouts);
    // A Unix socket has no port, so 0 is stored. The path set next makes the destructor remove the
    // socket file.
    std::unique_ptr<ProxyServer> server(new ProxyServer(kind, fd, wake, 0, std::move(shared)));
    server->unix_path_ = path;
    return server;
}

}  // namespace orvo::sandbox
