#include "server/http/listener.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "config/config.h"
#include "config/mcp_api_key.h"
#include "core/env.h"
#include "net/socket_util.h"

namespace orvo::server {

namespace {

struct ResolvedAddress {
    sockaddr_storage addr{};
    socklen_t len = 0;
    int family = AF_INET;
    std::string numeric;  // the address as text, for the server's options
};

// The addresses `host` resolves to in the resolver's order, or the
// resolver's error text.
std::expected<std::vector<ResolvedAddress>, std::string> resolve(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    auto service = std::to_string(port);
    int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) return std::unexpected(std::string(::gai_strerror(rc)));
    std::vector<ResolvedAddress> out;
    for (auto* ai = list; ai; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
        ResolvedAddress r;
        std::memcpy(&r.addr, ai->ai_addr, ai->ai_addrlen);
        r.len = static_cast<socklen_t>(ai->ai_addrlen);
        r.family = ai->ai_family;
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw = ai->ai_family == AF_INET
                              ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr)
                              : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr);
        if (::inet_ntop(ai->ai_family, raw, text, sizeof text)) r.numeric = text;
        out.push_back(std::move(r));
    }
    ::freeaddrinfo(list);
    return out;
}

// 0 when a listener could be bound on `addr` (it is closed again at once),
// else the errno of the failed bind or listen.
int try_listen(const ResolvedAddress& addr) {
    int fd = ::socket(addr.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    // Same option as the real listener, so that connections of a previous
    // run still in TIME_WAIT do not count as another instance; a live
    // listener on the port still makes the bind fail.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (addr.family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    int err = 0;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr.addr), addr.len) != 0 || ::listen(fd, 1) != 0) err = errno;
    ::close(fd);
    return err;
}

// True when something listens on `addr`: a connection is accepted, or not
// refused within a moment (a listener whose backlog is full, which never
// accepts, leaves the connection waiting rather than refusing it).
bool someone_listens(const ResolvedAddress& addr) {
    int fd = ::socket(addr.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    bool listens = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr.addr), addr.len) == 0) {
        listens = true;
    } else if (errno == EINPROGRESS) {
        pollfd p{.fd = fd, .events = POLLOUT, .revents = 0};
        const int ready = ::poll(&p, 1, 500);
        int err = 0;
        socklen_t len = sizeof err;
        if (ready == 0) {
            listens = true;
        } else if (ready > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0) {
            listens = err == 0;
        }
    }
    ::close(fd);
    return listens;
}

// Why `addr` could not be bound (`err` the bind's errno), as the user reads it.
std::string bind_cause(const ResolvedAddress& addr, std::uint16_t port, int err) {
    const std::string where = (addr.family == AF_INET6 ? "[" + addr.numeric + "]" : addr.numeric) + ":" +
                              std::to_string(port);
    if (err == EADDRINUSE) {
        if (someone_listens(addr)) {
            return "another program is listening on " + where + " (stop it, or set ORVO_PORT to a free port)";
        }
        return "a connection of another program still holds " + where +
               " (it is let go within a minute; or set ORVO_PORT to a free port)";
    }
    return where + " cannot be bound: " + std::string(std::strerror(err));
}

bool is_loopback_peer(const std::string& address) {
    return address.starts_with("127.") || address == "::1" || address.starts_with("::ffff:127.");
}

}  // namespace

std::string listen_address(const config::Config& config) {
    return config.Host + ":" + std::to_string(config.Port);
}

bool is_loopback_host(std::string_view host) { return host == "127.0.0.1" || host == "localhost" || host == "::1"; }

types::Result<void> check_port_free(const std::string& host, std::uint16_t port) {
    auto addrs = resolve(host, port);
    if (!addrs) return std::unexpected(types::CoreError::port_in_use(port, host + " cannot be resolved: " + addrs.error()));
    std::string cause = "no address to listen on for " + host;
    for (const auto& a : *addrs) {
        const int err = try_listen(a);
        if (err == 0) return {};
        // The first address's cause is the one reported, as it is the one tried first.
        if (&a == &addrs->front()) cause = bind_cause(a, port, err);
    }
    return std::unexpected(types::CoreError::port_in_use(port, std::move(cause)));
}

types::Result<void> check_host_allowed(const config::Config& config, std::ostream& warnings) {
    if (is_loopback_host(config.Host)) return {};
    auto address = listen_address(config);
    if (core::env::get("ORVO_ALLOW_REMOTE") != std::optional<std::string>("true")) {
        return std::unexpected(types::CoreError::server(
            "Refusing to bind to " + address +
            " — Orvo is designed for localhost-only access. Set ORVO_ALLOW_REMOTE=true to override."));
    }
    warnings << "WARNING: Server binding to " << address << " — remote access enabled\n";
    if (config::process_mcp_api_key().empty()) {
        warnings << "WARNING: MCP endpoint is UNAUTHENTICATED. Set ORVO_MCP_API_KEY to secure it.\n";
    }
    warnings.flush();
    return {};
}

bool accept_peer(const net::PeerInfo& peer, bool remote_allowed) {
    auto uid = net::peer_uid(peer.fd);
    if (uid) return *uid == ::geteuid();
    // The owner of a loopback peer can always be told; not knowing it means
    // the check cannot be made, so the connection is refused. A remote peer
    // has no local owner and is served only where remote access was allowed.
    return remote_allowed && !is_loopback_peer(peer.address);
}

types::Result<std::unique_ptr<net::HttpServer>> bind_listener(const std::string& host, std::uint16_t port,
                                                              const RouterFactory& make_router,
                                                              bool remote_allowed) {
    auto addrs = resolve(host, port);
    if (!addrs) return std::unexpected(types::CoreError::server("failed to bind: " + addrs.error()));
    if (addrs->empty()) {
        return std::unexpected(types::CoreError::server("failed to bind: could not resolve to any address"));
    }
    std::string last_error;
    for (const auto& a : *addrs) {
        net::ServerOptions options;
        options.host = a.numeric;
        options.port = port;
        options.accept_filter = [remote_allowed](const net::PeerInfo& peer) {
            return accept_peer(peer, remote_allowed);
        };
        auto server = std::make_unique<net::HttpServer>(make_router(), std::move(options));
        auto started = server->start();
        if (started) return server;
        last_error = started.error();
    }
    return std::unexpected(types::CoreError::server("failed to bind: " + last_error));
}

}  // namespace orvo::server
