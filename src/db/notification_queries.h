#pragma once
// Agent-to-UI surfaces (one row per agent view) and the in-application
// notification inbox. Time stamps are integer Unix seconds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/statement.h"
#include "db/store.h"
#include "types/error.h"

namespace orvo::db {

// One `a2ui_surfaces` row, read by position in table order.
struct A2uiSurface {
    std::string id;  // "agent:{agent_id}:{view_id}"
    std::string agent_id;
    std::string view_id;
    std::string surface_type;
    std::optional<std::string> components;
    std::optional<std::string> data_model;
    std::optional<std::string> window_geometry;
    std::int64_t is_active = 0;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::optional<std::string> catalog_id;
    std::optional<std::string> theme;  // JSON text

    bool operator==(const A2uiSurface&) const = default;
};
DbResult<A2uiSurface> a2ui_surface_from_row(const Row& row);

struct NewSurface {
    std::string_view id;
    std::string_view agent_id;
    std::string_view view_id;
    std::string_view surface_type;
    std::string_view catalog_id;
    std::optional<std::string_view> theme;  // JSON text
};
// Inserts the surface, or makes its row live again as new: no components,
// no data model, the given catalog and theme; `created_at` and
// `surface_type` of an existing row stay.
types::Result<void> upsert_surface(const Store& store, const NewSurface& s);
types::Result<void> set_surface_components(const Store& store, std::string_view surface_id,
                                           std::string_view components_json);
// The rows with is_active 1, oldest first.
types::Result<std::vector<A2uiSurface>> list_active_surfaces(const Store& store);

types::Result<void> deactivate_surface(const Store& store, std::string_view surface_id);
// Stores the data model text unchanged.
types::Result<void> set_surface_data_model(const Store& store, std::string_view surface_id,
                                           std::string_view data_model_json);

// One `notifications` row, read by column name. The writers below take the
// same record and read neither `read_at` nor `created_at`: a row they write
// is unread and created now.
struct Notification {
    std::string id;
    std::string user_id;
    std::string type;
    std::string title;
    std::optional<std::string> body;
    std::optional<std::string> action_url;
    std::optional<std::string> icon;
    std::optional<std::string> agent_id;
    std::optional<std::int64_t> read_at;
    std::int64_t created_at = 0;

    bool operator==(const Notification&) const = default;
};
DbResult<Notification> notification_from_row(const Row& row);

// Failures of the three notification writers are logged and carry the
// context "notifications" (`log_db_error`).
inline constexpr std::string_view k_notifications_context = "notifications";

types::Result<Notification> create_notification(const Store& store, const Notification& n);
// Inserts, or rewrites the row of that id as new: unread, created now.
types::Result<Notification> upsert_notification(const Store& store, const Notification& n);
// Inserts unless a row with the id exists; the caller is not told which.
types::Result<void> create_notification_if_absent(const Store& store, const Notification& n);
// Deletes only for the notification's own addressee.
types::Result<void> delete_notification(const Store& store, std::string_view id, std::string_view user_id);

}  // namespace orvo::db
