#pragma once
// The local server's run function: every start-up step in its fixed order,
// then serving until SIGTERM or SIGINT, then the shutdown sequence.
//
//   auto r = server::run_server(std::move(config), /*quiet=*/true);
//
// Returns success after an orderly shutdown, or the error of the step that
// made serving impossible (port taken, database unusable, bot id file not
// writable, host refused, bind failed). Every other step logs its failure
// and the start goes on. Call it with SIGTERM and SIGINT blocked in every
// thread (block_termination_signals, before any thread starts).
#include <cstdint>
#include <functional>

#include "config/config.h"
#include "db/store.h"
#include "server/shutdown.h"
#include "types/error.h"

namespace orvo::server {

struct RunOptions {
    // Blocks until the server is to shut down; by default, waits for
    // SIGTERM or SIGINT.
    std::function<void()> wait_for_shutdown;
    // Told the bound port once the listener accepts connections.
    std::function<void(std::uint16_t)> on_listening;
    // How the database is opened (the pool's limits and time-outs).
    db::StoreOptions store;
    ShutdownHooks shutdown;
};

types::Result<void> run_server(config::Config config, bool quiet);
types::Result<void> run_server(config::Config config, bool quiet, RunOptions options);

}  // namespace orvo::server
