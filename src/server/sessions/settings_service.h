#pragma once
// The system-wide switches (row 1 of `settings`) as the agent settings
// routes read and change them. Reading never creates the row; a change
// creates it with the table's defaults first and sets only the members it
// gives. A change of an approval switch (fullAccess, autoApproveBash,
// autoApproveRead, autoApproveWrite) is logged with its old and new value.
#include <cstdint>
#include <optional>
#include <string>

#include "db/settings_row_queries.h"
#include "types/error.h"

namespace orvo::server {

// The members to set; absent ones keep their column.
struct SettingsChange {
    std::optional<bool> auto_install_deps;
    std::optional<bool> auto_approve_read;
    std::optional<bool> auto_approve_write;
    std::optional<bool> auto_approve_bash;
    std::optional<std::int64_t> heartbeat_interval_minutes;
    std::optional<bool> comm_enabled;
    std::optional<std::string> comm_plugin;
    std::optional<bool> developer_mode;
    std::optional<bool> auto_update;
    std::optional<bool> full_access;
};

class SettingsService {
public:
    // `store` must outlive the service.
    explicit SettingsService(const db::Store& store) : store_(&store) {}

    // Absent when the row is missing.
    types::Result<std::optional<db::SettingsRow>> read() const;
    // Creates the row when missing, sets the given members (and `updated_at`,
    // when any is given) in one statement, then reads the row back.
    types::Result<std::optional<db::SettingsRow>> change(const SettingsChange& change) const;

private:
    const db::Store* store_;
};

}  // namespace orvo::server
