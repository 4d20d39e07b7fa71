#pragma once
// The in-application inbox of one user: a page newest first, the unread
// count, marking read and removal. Every statement names the user, so
// another user's notification is never read or changed.
#include <cstdint>
#include <string_view>
#include <vector>

#include "db/notification_queries.h"
#include "db/store.h"
#include "types/error.h"

namespace orvo::server {

class NotificationService {
public:
    NotificationService(const db::Store& store, std::string_view user_id) : store_(&store), user_id_(user_id) {}

    // Newest first; LIMIT and OFFSET as SQLite reads them (a negative limit
    // is no limit).
    types::Result<std::vector<db::Notification>> page(std::int64_t limit, std::int64_t offset) const;
    // 0 when it cannot be counted.
    std::int64_t unread_count() const;
    types::Result<void> mark_read(std::string_view id) const;
    types::Result<void> mark_all_read() const;
    types::Result<void> remove(std::string_view id) const;

private:
    const db::Store* store_;
    std::string_view user_id_;
};

}  // namespace orvo::server
