// Process entry. For now: logging, then wait for SIGTERM or SIGINT and exit
// cleanly.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "core/log.h"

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

}  // namespace

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t term = block_termination_signals();

    orvo::core::init_logging({.dir = {}, .filter = "info", .console = true, .color = std::getenv("NO_COLOR") == nullptr});
    const orvo::core::Logger log("orvo_app");
    log.info("orvo starting");

    int sig = 0;
    sigwait(&term, &sig);
    log.info("shutdown signal received", {{"signal", sig == SIGTERM ? "SIGTERM" : "SIGINT"}});
    orvo::core::flush_logs();
    return 0;
}
