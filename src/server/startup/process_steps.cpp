#include "server/startup/process_steps.h"

#include "server/app_state.h"

#include <cstdio>
#include <system_error>

#include "config/data_dir.h"
#include "core/log.h"
#include "core/time.h"
#include "db/store.h"
#include "qapp/child_guard.h"
#include "server/chat/chat_queue.h"
#include "server/http/listener.h"
#include "server/startup/bot_identity.h"
#include "server/startup/recovery.h"
#include "server/startup/shutdown.h"

namespace orvo::server::steps {

using types::Result;

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server");
    return l;
}

}  // namespace

Result<void> port_check(StartupContext& ctx) {
    ctx.address = listen_address(ctx.config);
    return check_port_free(ctx.config.Host, ctx.config.Port);
}

Result<void> starting_line(StartupContext& ctx) {
    if (!ctx.quiet) {
        std::printf("Starting server on http://localhost:%u\n", static_cast<unsigned>(ctx.config.Port));
        std::fflush(stdout);
    }
    return {};
}

// The plugin processes of an earlier run die here, before the database
// opens and before any plugin row.
Result<void> reap_orphans(StartupContext&) {
    if (auto dir = config::resolve_data_dir()) {
        reap_orphaned_children(*dir);
        qapp::reap_startup_orphans(*dir);
    }
    return {};
}

// From here on a termination signal during the start-up ends the children
// the guard holds before the program ends; once serving, the ordered
// shutdown ends them at its "plugin children" stop.
Result<void> child_guard_signals(StartupContext&) {
    on_termination_during_startup(qapp::kill_plugin_children_at_shutdown);
    return {};
}

Result<void> open_database(StartupContext& ctx) {
    auto store = db::open_store(ctx.config.Database.SQLitePath, ctx.options.store);
    if (!store) return std::unexpected(store.error());
    ctx.state->store = std::move(*store);
    return {};
}

Result<void> fts_health(StartupContext& ctx) {
    check_memory_index(*ctx.state->store);
    return {};
}

Result<void> orphaned_workflow_runs(StartupContext& ctx) {
    server::cancel_orphaned_workflow_runs(*ctx.state->store);
    return {};
}

Result<void> bot_identity(StartupContext& ctx) { return ensure_bot_identity(*ctx.state->store); }

Result<void> server_mode(StartupContext&) {
    apply_server_mode();
    return {};
}

Result<void> research_runs(StartupContext& ctx) {
    auto dir = config::resolve_data_dir();
    ctx.data_dir = dir ? *dir : std::filesystem::path(".");
    mark_orphaned_research_runs_failed(ctx.data_dir / "research");
    return {};
}

// The messages acknowledged but never handed to their runs go into their
// conversations first, so that those chats are noted as interrupted too.
Result<void> interrupted_chats(StartupContext& ctx) {
    restore_queued_messages(ctx.state->store);
    note_interrupted_chats(*ctx.state->store, core::now_unix());
    return {};
}

Result<void> extension_relay_secret(StartupContext&) {
    if (auto r = config::ensure_extension_secret(); !r) {
        log().warn("failed to prepare extension relay secret: " + r.error().to_string());
    }
    return {};
}

Result<void> data_layout(StartupContext&) {
    if (auto r = config::ensure_artifact_dirs(); !r) {
        log().warn("failed to create artifact directories: " + r.error().to_string());
    }
    return {};
}

Result<void> plugin_dirs(StartupContext& ctx) {
    std::error_code ec;
    std::filesystem::create_directories(ctx.data_dir / "orvo" / "plugins", ec);
    std::filesystem::create_directories(ctx.data_dir / "user" / "plugins", ec);
    return {};
}

Result<void> learned_skills_dir(StartupContext& ctx) {
    std::error_code ec;
    std::filesystem::create_directories(ctx.data_dir / "learned" / "skills", ec);
    if (ec) log().warn("failed to create learned skills dir", {{"error", ec.message()}});
    return {};
}

}  // namespace orvo::server::steps
