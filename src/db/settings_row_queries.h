#pragma once
// The one row (id 1) of `settings`: the system-wide switches. The settings
// handlers write it; this is its read.
#include <cstdint>
#include <optional>
#include <string>

#include "db/statement.h"
#include "db/store.h"
#include "types/error.h"

namespace orvo::db {

// Row 1 of `settings`, read by position in field order. Flags are 1 or 0.
struct SettingsRow {
    std::int64_t id = 1;
    std::int64_t auto_install_deps = 0;
    std::int64_t auto_approve_read = 1;
    std::int64_t auto_approve_write = 0;
    std::int64_t auto_approve_bash = 0;
    std::int64_t heartbeat_interval_minutes = 30;
    std::int64_t comm_enabled = 0;
    std::string comm_plugin;
    std::int64_t developer_mode = 0;
    std::int64_t auto_update = 1;
    std::int64_t full_access = 0;  // 1: the per-tool approval gate is bypassed
    std::int64_t updated_at = 0;

    bool operator==(const SettingsRow&) const = default;
};

DbResult<SettingsRow> settings_from_row(const Row& row);

// Absent when row 1 is missing (never a row of defaults).
types::Result<std::optional<SettingsRow>> get_settings(const Store& store);

}  // namespace orvo::db
