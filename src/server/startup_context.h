#pragma once
// What a start-up step is written against: the context the steps hand on to
// the steps after them, and a step's row in the start-up table
// (server/startup/startup_steps.cpp). A subsystem with its own folder keeps
// its step there, as a function over this context; the table only names it.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "config/config.h"
#include "net/http_server.h"
#include "server/app_state.h"
#include "server/startup/run_options.h"
#include "types/error.h"

namespace orvo::tools {
struct ToolPolicy;
}

namespace orvo::mcp {
class McpTokenRefresher;
}

namespace orvo::server {

// What the steps hand on to the steps after them. The application state is
// built in place: a step that makes a service sets its handle in `state`
// directly, and the application-state step completes the record before the
// router and the listener take it.
struct StartupContext {
    config::Config config;
    bool quiet = true;
    RunOptions options;

    std::string address;  // Host:Port
    std::filesystem::path data_dir;
    // Built before the tool registry, which keeps it for the process's life.
    std::shared_ptr<const tools::ToolPolicy> tool_policy;
    AppState state;
    bool remote_allowed = false;
    std::unique_ptr<net::HttpServer> server;
    // The MCP OAuth token refresher; the gateway watcher wakes it after sleep.
    std::shared_ptr<mcp::McpTokenRefresher> mcp_token_refresher;
};

enum class OnFailure {
    EndsRun,  // the error is returned from run_server
    Logged,   // the step reports it; the start goes on
};

struct StartupStep {
    int number;
    std::string_view name;
    OnFailure on_failure;
    types::Result<void> (*run)(StartupContext&);
};

}  // namespace orvo::server
