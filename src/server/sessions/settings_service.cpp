/*
 * Reads and changes the one settings row, the one with id 1. A change is first turned into the
 * text of a single UPDATE with its numbered parameters; then the row is created if missing, the
 * old row is read for the log, the UPDATE runs and the row is read back. The first failing step
 * ends the change with its error, except the read of the old row, which only costs the log lines.
 * No transaction joins these steps, so the row returned is the state at the final read.
 */
#include "server/sessions/settings_service.h"

#include <span>
#include <string_view>
#include <vector>

#include "core/log.h"
#include "db/statement.h"
#include "db/store.h"

namespace orvo::server {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server::handlers::agent");
    return l;
}

// The UPDATE of the given members, columns in a fixed order, each bound to
// the next parameter number; the column names never come from the request.
struct Update {
    std::string sql;
    std::vector<db::Param> params;
};

// Given auto_approve_read = true and comm_enabled = false, the text is "UPDATE settings SET
// auto_approve_read = ?1, comm_enabled = ?2, updated_at = unixepoch() WHERE id = 1" with two
// parameters. The result must not outlive `c`, because a parameter can refer to its text.
Update build_update(const SettingsChange& c) {
    Update u;
    std::string clauses;
    auto add = [&](std::string_view column, db::Param value) {
        // The value goes in before the clause is written, so the new size is its parameter number,
        // counted from 1.
        u.params.push_back(value);
        clauses += column;
        clauses += " = ?" + std::to_string(u.params.size()) + ", ";
    };
    // These tests ask whether a member was given, not whether it is true, so an explicit false is
    // written too.
    if (c.auto_install_deps) add("auto_install_deps", *c.auto_install_deps);
    if (c.auto_approve_read) add("auto_approve_read", *c.auto_approve_read);
    if (c.auto_approve_write) add("auto_approve_write", *c.auto_approve_write);
    if (c.auto_approve_bash) add("auto_approve_bash", *c.auto_approve_bash);
    if (c.heartbeat_interval_minutes) add("heartbeat_interval_minutes", *c.heartbeat_interval_minutes);
    if (c.comm_enabled) add("comm_enabled", *c.comm_enabled);
    if (c.comm_plugin) add("comm_plugin", *c.comm_plugin);  // refers to the change's text
    if (c.developer_mode) add("developer_mode", *c.developer_mode);
    if (c.auto_update) add("auto_update", *c.auto_update);
    if (c.full_access) add("full_access", *c.full_access);
    // Every clause ends in a comma, so `updated_at` has to close the list. With no member given
    // the text stays empty and must not be run.
    if (!u.params.empty()) u.sql = "UPDATE settings SET " + clauses + "updated_at = unixepoch() WHERE id = 1";
    return u;
}

// One statement on a pooled connection of its own.
types::Result<void> execute(const db::Store& store, std::string_view sql, std::span<const db::Param> params = {}) {
    // Declared before the statement, so the statement is destroyed before the connection it was
    // prepared on.
    auto conn = db::get_conn(store);
    if (!conn) return std::unexpected(std::move(conn.error()));
    auto stmt = (*conn)->prepare(sql);
    if (!stmt) return std::unexpected(db::db_error(stmt.error()));
    if (auto b = stmt->bind_params(params); !b) return std::unexpected(db::db_error(b.error()));
    if (auto e = stmt->execute(); !e) return std::unexpected(db::db_error(e.error()));
    return {};
}

void log_approval_changes(const std::optional<db::SettingsRow>& before, const std::optional<db::SettingsRow>& after) {
    if (!before || !after) return;
    struct Switch {
        std::string_view name;
        std::int64_t db::SettingsRow::*column;
    };
    static constexpr Switch kSwitches[] = {
        {"fullAccess", &db::SettingsRow::full_access},
        {"autoApproveBash", &db::SettingsRow::auto_approve_bash},
        {"autoApproveRead", &db::SettingsRow::auto_approve_read},
        {"autoApproveWrite", &db::SettingsRow::auto_approve_write},
    };
    for (const auto& s : kSwitches) {
        // Columns are compared as switches: a change from 1 to 2 is no change here.
        const bool was = (*before).*s.column != 0;
        const bool now = (*after).*s.column != 0;
        if (was == now) continue;
        log().info("approval setting changed", {{"setting", s.name}, {"old", was}, {"new", now}});
    }
}

}  // namespace

types::Result<std::optional<db::SettingsRow>> SettingsService::read() const { return db::get_settings(*store_); }

types::Result<std::optional<db::SettingsRow>> SettingsService::change(const SettingsChange& change) const {
    const Update update = build_update(change);
    // This has to come before the UPDATE, which would match no row and still succeed on an empty
    // table. An existing row is left alone.
    if (auto r = execute(*store_, "INSERT OR IGNORE INTO settings (id) VALUES (1)"); !r) {
        return std::unexpected(std::move(r.error()));
    }
    // With nothing to set the row stays as it is, `updated_at` included.
    std::optional<db::SettingsRow> before;
    if (!update.params.empty()) {
        // The old switches, only to log what changed; a failed read logs nothing.
        if (auto old = db::get_settings(*store_)) before = std::move(*old);
        if (auto r = execute(*store_, update.sql, update.params); !r) return std::unexpected(std::move(r.error()));
    }
    auto after = db::get_settings(*store_);
    if (after) log_approval_changes(before, *after);
    return after;
}

}  // namespace orvo::server
