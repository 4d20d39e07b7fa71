#pragma once
// The local server's run function: every start-up step in its fixed order,
// then serving until SIGTERM, SIGINT or SIGHUP, then the shutdown sequence.
//
//   auto r = server::run_server(std::move(config), /*quiet=*/true);
//
// Returns success after an orderly shutdown, or the error of the step that
// made serving impossible (port taken, database unusable, bot id file not
// writable, host refused, bind failed). Every other step logs its failure
// and the start goes on. Call it with SIGTERM, SIGINT and SIGHUP blocked in
// every thread (block_termination_signals, before any thread starts).
#include "config/config.h"
#include "server/startup/run_options.h"
#include "types/error.h"

namespace orvo::server {

types::Result<void> run_server(config::Config config, bool quiet);
types::Result<void> run_server(config::Config config, bool quiet, RunOptions options);

}  // namespace orvo::server
