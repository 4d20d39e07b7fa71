#pragma once
// The start-up rows of the process and its data directory that start no
// subsystem: the port, the database, the bot identity, the folders, and the
// clean-up after an earlier run that ended abruptly. Rows of the table in
// startup_steps.cpp.
#include "server/startup_context.h"
#include "types/error.h"

namespace orvo::server::steps {

types::Result<void> port_check(StartupContext& ctx);
types::Result<void> starting_line(StartupContext& ctx);
types::Result<void> reap_orphans(StartupContext& ctx);
types::Result<void> child_guard_signals(StartupContext& ctx);
types::Result<void> open_database(StartupContext& ctx);
types::Result<void> fts_health(StartupContext& ctx);
types::Result<void> orphaned_workflow_runs(StartupContext& ctx);
types::Result<void> bot_identity(StartupContext& ctx);
types::Result<void> server_mode(StartupContext& ctx);
types::Result<void> research_runs(StartupContext& ctx);
types::Result<void> interrupted_chats(StartupContext& ctx);
types::Result<void> extension_relay_secret(StartupContext& ctx);
types::Result<void> data_layout(StartupContext& ctx);
types::Result<void> plugin_dirs(StartupContext& ctx);
types::Result<void> learned_skills_dir(StartupContext& ctx);

}  // namespace orvo::server::steps
