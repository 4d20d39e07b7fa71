#pragma once
// The server's start-up as a table of named steps, run in order by
// run_server. A step that ends the run returns its error; every other step
// logs what went wrong and lets the start go on. Steps whose services are not
// part of this build yet are named steps that do nothing.
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "config/config.h"
#include "net/http_server.h"
#include "server/app_state.h"
#include "server/startup/run_options.h"
#include "types/error.h"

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
    AppState state;
    bool remote_allowed = false;
    std::unique_ptr<net::HttpServer> server;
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

// The 42 steps in the order they run.
std::span<const StartupStep> startup_steps();

// Runs `steps` in order; stops at the first failure of a step that ends the
// run and returns it. A failure of any other step is logged and skipped.
types::Result<void> run_startup_steps(StartupContext& ctx, std::span<const StartupStep> steps);

}  // namespace orvo::server
