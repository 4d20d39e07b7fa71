#include "server/startup/recovery.h"

#include <nlohmann/json.hpp>

#include <string>
#include <system_error>
#include <vector>

#include "core/child_record.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/log_result.h"
#include "core/time.h"
#include "core/uuid.h"
#include "db/chat_queries.h"
#include "db/fts_index.h"
#include "db/recovery_queries.h"
#include "db/store.h"
#include "tools/deep_research/run_dir.h"

namespace orvo::server {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server");
    return l;
}

}  // namespace

std::size_t reap_orphaned_children(const std::filesystem::path& data_dir) {
    const auto dir = data_dir / kChildRecordDir;
    const std::size_t killed = core::reap_recorded_children(dir);
    if (killed > 0)
        log().info("startup: reaped orphan child processes from previous run", {{"orphans_killed", killed}});
    core::record_children_in(dir);
    return killed;
}

void check_memory_index(const db::Store& store) {
    if (auto r = db::check_fts_health(store); !r) {
        log().warn("FTS health check failed — memory search may be degraded", {{"error", r.error().to_string()}});
    }
}

std::uint64_t cancel_orphaned_workflow_runs(const db::Store& store) {
    auto n = db::recovery::cancel_orphaned_workflow_runs(store);
    if (!n) {
        log().warn("failed to clean up orphaned workflow runs", {{"error", n.error().to_string()}});
        return 0;
    }
    if (*n > 0) log().info("cancelled orphaned workflow runs from previous session", {{"count", *n}});
    return *n;
}

std::size_t mark_orphaned_research_runs_failed(const std::filesystem::path& research_dir) {
    const std::size_t count = tools::deep_research::recover_orphaned_runs(research_dir, core::now_unix());
    if (count > 0) log().info("restart recovery: marked orphaned research runs failed", {{"count", count}});
    return count;
}

std::size_t note_interrupted_chats(const db::Store& store, std::int64_t now) {
    auto chats = db::list_interrupted_chats(store, now - kInterruptedChatWindowSecs);
    if (!chats) {
        log().warn("restart recovery: failed to scan for interrupted chats", {{"error", chats.error().to_string()}});
        return 0;
    }
    for (const auto& chat : *chats) {
        // A note that cannot be stored is left out; the chat stays as it was.
        core::warn_if_failed(log(), "restart recovery: failed to store interrupted chat note",
                             db::create_chat_message(store, core::new_uuid_v4(), chat.id, "assistant",
                                                     kInterruptedChatNote, std::nullopt));
    }
    if (!chats->empty()) log().info("restart recovery: noted interrupted chats", {{"count", chats->size()}});
    return chats->size();
}

}  // namespace orvo::server
