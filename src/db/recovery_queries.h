#pragma once
// The statements the server's start-up runs against the previous run's
// leftovers (workflow runs still marked running) and the installation's bot
// id setting. They live with their tables (workflow_run_queries.h,
// plugin_queries.h); the names here keep the start-up code's spelling.
// Interrupted chats and the full-text indexes are the conversation store's
// (chat_queries.h, fts_index.h).
#include "db/plugin_queries.h"
#include "db/workflow_run_queries.h"

namespace orvo::db::recovery {

using db::cancel_orphaned_workflow_runs;
using db::get_plugin_setting;
using db::set_plugin_setting;

}  // namespace orvo::db::recovery
