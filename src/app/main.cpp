// Process entry. For now: logging, a placeholder /health on 127.0.0.1
// (ORVO_PORT overrides 27895), then wait for SIGTERM or SIGINT and exit
// cleanly.
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/env.h"
#include "core/log.h"
#include "net/http_server.h"

namespace {

// Blocks the termination signals in this thread (and so in every thread
// started after it) so that they are only taken by sigwait below.
sigset_t block_termination_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return set;
}

std::uint16_t listen_port(const orvo::core::Logger& log) {
    auto text = orvo::core::env::get("ORVO_PORT");
    if (!text || text->empty()) return 27895;
    try {
        std::size_t used = 0;
        unsigned long v = std::stoul(*text, &used);
        if (used == text->size() && v <= 65535) return static_cast<std::uint16_t>(v);
    } catch (const std::exception&) {
    }
    log.warn("invalid ORVO_PORT, using the default", {{"value", *text}});
    return 27895;
}

}  // namespace

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t term = block_termination_signals();

    orvo::core::init_logging(
        {.dir = {}, .filter = "info", .console = true, .color = !orvo::core::env::get("NO_COLOR").has_value()});
    const orvo::core::Logger log("orvo_app");

    orvo::net::Router router;
    router.get("/health", [](orvo::net::Request&) {
        return orvo::net::Response::json(200, R"({"status":"ok"})");
    });
    orvo::net::HttpServer server(std::move(router), {.host = "127.0.0.1", .port = listen_port(log)});
    if (auto st = server.start(); !st) {
        log.error("server failed to start", {{"error", st.error()}});
        orvo::core::flush_logs();
        return 1;
    }
    log.info("listening", {{"address", "127.0.0.1"}, {"port", server.port()}});

    int sig = 0;
    sigwait(&term, &sig);
    log.info("shutdown signal received", {{"signal", sig == SIGTERM ? "SIGTERM" : "SIGINT"}});
    server.stop();
    orvo::core::flush_logs();
    return 0;
}
