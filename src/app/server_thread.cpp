/*
 * Runs the server on a detached thread and asks over a plain socket whether a server answers
 * /health. start_server_thread passes the configuration to server_thread_main, which ends the
 * process itself once the server returns. probe_health sends its request through exchange and
 * accepts only a well-formed answer; wait_for_server repeats it until the version matches. The two
 * sides share no state in this code: readiness is learned only through the network.
 */
#include "app/server_thread.h"

#include <netdb.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "app/crash.h"
#include "app/identity.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/thread_name.h"
#include "server/startup/run_server.h"

namespace orvo::app {

namespace {

const core::Logger& app_log() {
    static const core::Logger log("orvo");
    return log;
}

// Closes the socket on every way out of a loop pass in exchange, including each continue to the
// next address.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// One HTTP/1.0 exchange with everything read until the peer closes.
std::optional<std::string> exchange(const std::string& host, std::uint16_t port, std::string_view request,
                                    std::chrono::milliseconds timeout) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0) return std::nullopt;
    std::optional<std::string> answer;
    // The time is split into whole seconds and the rest in microseconds: 1500 ms gives 1 s and
    // 500000 µs. It bounds each socket operation, not the exchange as a whole.
    timeval tv{.tv_sec = static_cast<time_t>(timeout.count() / 1000),
               .tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
    // A name may resolve to several addresses; they are tried in turn until one gives a complete
    // answer.
    for (addrinfo* ai = res; ai && !answer; ai = ai->ai_next) {
        Fd s{::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol)};
        if (s.fd < 0) continue;
        ::setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(s.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        if (::connect(s.fd, ai->ai_addr, ai->ai_addrlen) != 0) continue;
        std::size_t sent = 0;
        while (sent < request.size()) {
            // send may take only part of the request, so the loop goes on from what was sent.
            // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
            ssize_t n = ::send(s.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        if (sent < request.size()) continue;
        std::string got;
        char buf[4096];
        bool complete = false;
        // Bounds the memory a peer can make us use. An answer that reaches 65536 bytes before the
        // peer closes never becomes complete and is discarded, as is one cut off by a timeout or
        // error.
        while (got.size() < 65536) {
            ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
            if (n == 0) {
                complete = true;
                break;
            }
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            got.append(buf, static_cast<std::size_t>(n));
        }
        if (complete) answer = std::move(got);
    }
    ::freeaddrinfo(res);
    return answer;
}

struct ServerThreadArgs {
    config::Config config;
};

void* server_thread_main(void* raw) {
    // Takes over the ownership that start_server_thread releases.
    std::unique_ptr<ServerThreadArgs> args(static_cast<ServerThreadArgs*>(raw));
    prepare_thread_for_crash_reports();
    core::name_this_thread("server");
    int status = 0;
    try {
        app_log().info("starting Orvo server thread");
        auto result = server::run_server(std::move(args->config), /*quiet=*/true);
        // A start that ended before it served leaves nothing unflushed either.
        core::flush_first_files();
        if (result) {
            app_log().info("server shut down cleanly");
        } else {
            app_log().error("server exited with error: " + result.error().to_string());
            status = kExitServerFailed;
        }
    } catch (const std::exception& e) {
        // An exception must not leave a thread's start function, where it would end in
        // std::terminate, so it is reported here.
        fatal(std::string("the server failed: ") + e.what());
    }
    app_log().info("server thread exited, terminating process");
    // _exit runs no destructors or exit handlers, so log lines still waiting must be written out
    // first.
    core::flush_logs();
    // Nothing else is waited for: not the shell, not the detached tasks.
    ::_exit(status);
}

}  // namespace

std::optional<HealthAnswer> probe_health(const std::string& host, std::uint16_t port,
                                         std::chrono::milliseconds timeout) {
    // HTTP/1.0 with "Connection: close" asks the server to close after its answer, which is the
    // only end that exchange recognises.
    std::string req = "GET /health HTTP/1.0\r\nHost: " + host + ":" + std::to_string(port) +
                      "\r\nAccept: application/json\r\nConnection: close\r\n\r\n";
    auto raw = exchange(host, port, req, timeout);
    if (!raw) return std::nullopt;
    auto line_end = raw->find("\r\n");
    if (line_end == std::string::npos) return std::nullopt;
    std::string_view status_line(raw->data(), line_end);
    // In "HTTP/1.1 200 OK" the first 8 characters are the version and the next 4 are " 200"; the
    // length test comes first so that those 4 exist.
    if (!status_line.starts_with("HTTP/1.") || status_line.size() < 12 || status_line.substr(8, 4) != " 200") {
        return std::nullopt;
    }
    auto head_end = raw->find("\r\n\r\n");
    if (head_end == std::string::npos) return std::nullopt;
    auto body = nlohmann::json::parse(raw->begin() + static_cast<std::ptrdiff_t>(head_end + 4), raw->end(), nullptr,
                                      /*allow_exceptions=*/false);
    // With exceptions off, a body that is not JSON parses to a discarded value, which fails this
    // test as well.
    if (!body.is_object()) return std::nullopt;
    auto st = body.find("status");
    auto ver = body.find("version");
    if (st == body.end() || !st->is_string() || *st != "ok") return std::nullopt;
    if (ver == body.end() || !ver->is_string()) return std::nullopt;
    return HealthAnswer{ver->get<std::string>()};
}

std::string probe_host(std::string_view configured_host) {
    if (configured_host.empty() || configured_host == "0.0.0.0" || configured_host == "localhost") return "127.0.0.1";
    if (configured_host == "::" || configured_host == "[::]") return "::1";
    // getaddrinfo expects an IPv6 address without brackets, so "[::1]" becomes "::1".
    if (configured_host.size() > 2 && configured_host.front() == '[' && configured_host.back() == ']') {
        return std::string(configured_host.substr(1, configured_host.size() - 2));
    }
    return std::string(configured_host);
}

void start_server_thread(config::Config config) {
    auto args = std::make_unique<ServerThreadArgs>(ServerThreadArgs{std::move(config)});
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kServerThreadStack);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, server_thread_main, args.get());
    pthread_attr_destroy(&attr);
    // args still owns the configuration here, so the throw frees it; only after a successful start
    // does the new thread own it.
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "failed to spawn the server thread");
    args.release();
}

bool wait_for_server(const std::string& host, std::uint16_t port, int attempts, std::chrono::milliseconds pause) {
    for (int i = 0; i < attempts; ++i) {
        auto answer = probe_health(host, port, std::chrono::milliseconds(1000));
        // Another server on the port, or an Orvo of a different version, does not count as ours,
        // and the wait goes on.
        if (answer && answer->version == kVersion) {
            app_log().info("Server is ready");
            return true;
        }
        // With the defaults the pauses add up to 60 × 250 ms = 15 s; the time the probes
        // themselves take comes on top.
        std::this_thread::sleep_for(pause);
    }
    app_log().warn("Server did not become ready in 15s, launching window anyway");
    return false;
}

}  // namespace orvo::app
