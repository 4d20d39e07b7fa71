#include "server/scheduler/housekeeping.h"

#include <string>
#include <vector>

#include "core/log.h"
#include "db/event_dedup_queries.h"
#include "db/notification_queries.h"
#include "db/profile_queries.h"
#include "db/query_calls.h"

namespace orvo::server {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server::scheduler");
    return l;
}

void delete_finished_tasks(const db::Store& store, std::int64_t now) {
    auto r = db::execute_on(store,
                            "DELETE FROM pending_tasks WHERE status IN ('completed', 'failed', 'cancelled') "
                            "AND completed_at < ?1 - ?2",
                            {now, kFinishedTaskAgeSecs});
    if (!r) log().warn("failed to cleanup old tasks: " + r.error().to_string());
}

void expire_pending_writes(const db::Store& store, std::int64_t now) {
    auto ids = db::query_all_on(store, "SELECT id FROM pending_writes WHERE status = 'pending' AND created_at < ?1 - ?2",
                                {now, kPendingWriteAgeSecs},
                                [](const db::Row& row) { return row.get_string("id"); });
    if (!ids) {
        log().warn("failed to expire pending writes: " + ids.error().to_string());
        return;
    }
    if (ids->empty()) return;
    auto updated = db::execute_on(store,
                                  "UPDATE pending_writes SET status = 'expired', resolved_at = ?1 "
                                  "WHERE status = 'pending' AND created_at < ?1 - ?2",
                                  {now, kPendingWriteAgeSecs});
    if (!updated) {
        log().warn("failed to expire pending writes: " + updated.error().to_string());
        return;
    }
    const std::string user = db::ensure_local_user(store).value_or("");
    for (const auto& id : *ids) {
        if (auto d = db::delete_notification(store, "learn:" + id, user); !d) {
            log().debug("failed to remove an expired write's notification",
                        {{"id", id}, {"error", d.error().to_string()}});
        }
    }
}

void prune_event_fingerprints(const db::Store& store) {
    if (auto r = db::purge_event_dedup(store); !r) {
        log().warn("failed to prune event fingerprints: " + r.error().to_string());
    }
}

}  // namespace

void run_housekeeping(const db::Store& store, std::int64_t now) {
    delete_finished_tasks(store, now);
    expire_pending_writes(store, now);
    prune_event_fingerprints(store);
}

}  // namespace orvo::server
