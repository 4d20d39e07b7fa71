#pragma once
// What the caller of run_server may set: how it waits for the end, what it
// is told once serving, and its part of the shutdown.
#include <chrono>
#include <cstdint>
#include <functional>

#include "db/store.h"
#include "server/runs/progress_forwarder.h"
#include "server/startup/shutdown.h"

namespace orvo::server {

struct RunOptions {
    // Blocks until the server is to shut down; by default, waits for
    // SIGTERM, SIGINT or SIGHUP.
    std::function<void()> wait_for_shutdown;
    // Told the bound port once the listener accepts connections.
    std::function<void(std::uint16_t)> on_listening;
    // How the database is opened (the pool's limits and time-outs).
    db::StoreOptions store;
    ShutdownHooks shutdown;
    // How often the clients are sent the progress of the running agents.
    std::chrono::milliseconds agent_progress_period = kAgentProgressPeriod;
};

}  // namespace orvo::server
