#include "server/startup/serving_steps.h"

#include "net/http_server.h"
#include "server/app_state.h"

#include <iostream>
#include <memory>
#include <optional>

#include "comm/comm_plugin_manager.h"
#include "config/cli_tools.h"
#include "core/fs.h"
#include "core/log.h"
#include "qapp/child_guard.h"
#include "server/http/listener.h"
#include "server/providers/gateway_warmup.h"
#include "server/providers/provider_startup.h"
#include "server/router.h"
#include "server/router_parts.h"
#include "server/socket/frame_table.h"
#include "server/startup/shutdown.h"
#include "server/state_parts.h"
#include "server/tunnel/tunnel_startup.h"
#include "tools/os/process_registry.h"

namespace orvo::server::steps {

using types::CoreError;
using types::Result;

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server");
    return l;
}

// The router the route-table check built, kept for the first bind attempt
// so that a start builds it once.
struct CheckedRouter {
    std::optional<net::Router> router;
};

}  // namespace

// Every API handler and socket frame handler is bound to an entry of its
// table, or the run ends here naming the one that is not.
Result<void> router_ready_line(StartupContext& ctx) {
    if (auto r = check_bound_names(default_router_parts(*ctx.state)); !r) return r;
    if (auto r = check_frame_handlers(client_frame_handlers(), client_frame_types()); !r) return r;
    // The router is built per bind attempt (a failed server consumes it);
    // here it is built once to catch a broken route table before the bind,
    // and the first attempt takes it.
    ctx.handles.put(std::make_unique<CheckedRouter>(CheckedRouter{build_router(*ctx.state)}));
    if (!ctx.quiet) log().info("Server ready at http://localhost:" + std::to_string(ctx.config.Port));
    return {};
}

Result<void> host_check(StartupContext& ctx) {
    if (auto r = check_host_allowed(ctx.config, std::cerr); !r) return r;
    ctx.remote_allowed = !is_loopback_host(ctx.config.Host);
    return {};
}

Result<void> bind(StartupContext& ctx) {
    const AppState& state = *ctx.state;
    // The hosted model gateway's connection is warmed while serving starts.
    ctx.handles.put(std::make_unique<GatewayWarmup>(ctx.config.OrvoAI.RavikURL));
    // The command-line agents may still be looked for: from here on the
    // provider list's readers wait for them where they must.
    settle_cli_providers(state.cli_tools, provider_reload_parts(state));
    auto* checked = ctx.handles.get<CheckedRouter>();
    auto server = bind_listener(
        ctx.config.Host, ctx.config.Port,
        [&state, checked] {
            if (checked && checked->router) {
                net::Router first = std::move(*checked->router);
                checked->router.reset();
                return first;
            }
            return build_router(state);
        },
        ctx.remote_allowed);
    ctx.handles.reset<CheckedRouter>();
    if (!server) return std::unexpected(server.error());
    ctx.server = std::move(*server);
    if (auto* tunnel = ctx.handles.get<ReverseTunnel>()) tunnel->attach(ctx.server.get());
    log().info("listening", {{"address", ctx.address}, {"port", ctx.server->port()}});
    return {};
}

// Requests are still answered while the sequence runs, and while the
// shutdown table after it runs up to its listener row.
Result<void> serve(StartupContext& ctx) {
    if (ctx.options.on_listening) ctx.options.on_listening(ctx.server->port());
    // A termination signal from here on gets the ordered shutdown, also one
    // that comes while the flush below still waits on the disk.
    if (!ctx.options.wait_for_shutdown) keep_termination_signals_for_shutdown();
    // The files the start wrote without waiting on the disk go to it now,
    // while requests are answered.
    core::flush_first_files();
    if (ctx.options.wait_for_shutdown) {
        ctx.options.wait_for_shutdown();
    } else if ((ctx.termination_signal = wait_for_termination_signal()) == 0) {
        return std::unexpected(CoreError::server("failed to install SIGTERM handler"));
    }
    ShutdownHooks hooks = ctx.options.shutdown;
    if (!hooks.disconnect_comm && ctx.state->tables.comm_plugins)
        hooks.disconnect_comm = [manager = ctx.state->tables.comm_plugins] { manager->disconnect_all(); };
    run_shutdown_sequence(hooks);
    return {};
}

// Background shell sessions die with the program, whole process groups.
void kill_background_sessions(StartupContext&) {
    if (const std::size_t killed = tools::os::kill_all_background_sessions(); killed > 0)
        log().info("background shell sessions stopped", {{"count", killed}});
}

// The login shell asked for the user's PATH, when it is still running.
void stop_login_shell(StartupContext&) { config::stop_path_extension_from_login_shell(); }

// Plugin, channel and sidecar processes, with what they started themselves.
void kill_plugin_children(StartupContext& ctx) {
    qapp::kill_plugin_children_at_shutdown(termination_signal_name(ctx.termination_signal));
}

// Open requests may finish; sockets still open after the grace (long-lived
// WebSockets) are closed so that the process always ends.
void stop_listener(StartupContext& ctx) {
    if (!ctx.server) return;
    ctx.server->stop(std::chrono::milliseconds(5'000));
    ctx.server.reset();
}

}  // namespace orvo::server::steps
