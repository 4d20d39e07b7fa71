#include "server/startup/run_server.h"

#include "server/startup/startup_steps.h"

namespace orvo::server {

types::Result<void> run_server(config::Config config, bool quiet) { return run_server(std::move(config), quiet, {}); }

types::Result<void> run_server(config::Config config, bool quiet, RunOptions options) {
    StartupContext ctx;
    ctx.config = std::move(config);
    ctx.quiet = quiet;
    ctx.options = std::move(options);
    return run_server_steps(ctx, startup_steps(), shutdown_steps());
}

}  // namespace orvo::server
