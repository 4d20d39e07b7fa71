#pragma once
// What a start-up step is written against: the context the steps hand on to
// the steps after them, a step's row in the start-up table and a stop's row
// in the shutdown table (server/startup/startup_steps.cpp). A subsystem
// starts itself with a start_<name> function in its own folder, over the
// few objects it needs; its row in the table hands those over from the
// context and keeps what it returns.
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "config/config.h"
#include "core/handle_set.h"
#include "server/startup/run_options.h"
#include "types/error.h"

namespace orvo::tools {
struct ToolPolicy;
}

namespace orvo::net {
class HttpServer;
}

namespace orvo::server {

struct AppState;

// What the steps hand on to the steps after them. The application state is
// built in place: a step that makes a service sets its handle in `*state`
// directly, and the application-state step completes the record before the
// router and the listener take it. Whoever reads the state includes
// server/app_state.h; this header only declares it.
struct StartupContext {
    config::Config config;
    bool quiet = true;
    RunOptions options;

    std::string address;  // Host:Port
    std::filesystem::path data_dir;
    // Built before the tool registry, which keeps it for the process's life.
    std::shared_ptr<const tools::ToolPolicy> tool_policy;
    // Never empty: made with the context.
    std::unique_ptr<AppState> state;
    bool remote_allowed = false;
    std::unique_ptr<net::HttpServer> server;
    // The handles of what the steps started and the stops end (background
    // tasks, watchers, slots), one per type: a step puts its handle with
    // `handles.put(...)`, its stop finds it with `handles.get<T>()`. They go
    // in the reverse order they were put, before the listener and the state.
    core::HandleSet handles;
    // The signal that ended serving (0: none, or the caller's own wait).
    int termination_signal = 0;

    StartupContext();
    ~StartupContext();
    StartupContext(StartupContext&&);
    StartupContext& operator=(StartupContext&&);
};

enum class OnFailure {
    EndsRun,  // the error is returned from run_server
    Logged,   // the step reports it; the start goes on
};

struct StartupStep {
    int number;
    std::string_view name;
    OnFailure on_failure;
    // Empty in a row whose work runs at the later row its name gives.
    types::Result<void> (*run)(StartupContext&);
    // A row made of sub-steps (30.1, 30.2, ...: each part's `number` is its
    // sub-number): `run` runs them in order, each under its own failure
    // policy, and returns the failure of a part that ends the run.
    std::span<const StartupStep> parts{};
};

// A row of the shutdown table: stops what a start-up step started, and
// does nothing when that step did not get so far.
struct ShutdownStep {
    std::string_view name;
    void (*run)(StartupContext&);
};

}  // namespace orvo::server
