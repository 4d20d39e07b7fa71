#include "server/sessions/advisor_service.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "agent/routing/advisor_loader.h"
#include "db/advisor_queries.h"
#include "db/query_calls.h"
#include "db/store.h"
#include "server/http/handler_glue.h"
#include "wire/requests.h"

namespace orvo::server {

using nlohmann::json;
using types::CoreError;
using types::Result;

namespace {

wire::answers::Advisor advisor_record(const db::AdvisorRow& a) {
    return {.created_at = a.created_at,
            .description = a.description,
            .enabled = a.enabled != 0,
            .id = a.id,
            .memory_access = a.memory_access != 0,
            .name = a.name,
            .persona = a.persona,
            .priority = a.priority,
            .role = a.role,
            .timeout_seconds = a.timeout_seconds,
            .updated_at = a.updated_at};
}

std::optional<std::string> text_member(const json& body, std::string_view key) { return BodyMembers(body).string(key); }
// An integer within the signed 64-bit range; a fraction is not one.
std::optional<std::int64_t> int_member(const json& body, std::string_view key) { return BodyMembers(body).i64(key); }

// A switch: a boolean, or an integer (non-zero on).
std::optional<std::int64_t> switch_member(const json& body, std::string_view key) {
    const BodyMembers members(body);
    if (auto b = members.boolean(key)) return *b ? 1 : 0;
    if (auto n = members.i64(key)) return *n != 0 ? 1 : 0;
    return std::nullopt;
}

Result<db::AdvisorRow> require(const db::Store& store, const std::string& name) {
    auto row = db::get_advisor_by_name(store, name);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(CoreError::not_found());
    return std::move(**row);
}


}  // namespace

void AdvisorService::reload() const {
    if (parts_.loader) parts_.loader->reload();
}

Result<wire::answers::ListAdvisorsAnswer> AdvisorService::list() const {
    auto rows = db::list_advisors(*parts_.store);
    if (!rows) return std::unexpected(rows.error());
    wire::answers::ListAdvisorsAnswer out;
    for (const auto& a : *rows) out.advisors.push_back(advisor_record(a));
    return out;
}

Result<wire::answers::GetAdvisorAnswer> AdvisorService::get(const std::string& name) const {
    auto row = require(*parts_.store, name);
    if (!row) return std::unexpected(row.error());
    return advisor_record(*row);
}

Result<wire::answers::CreateAdvisorAnswer> AdvisorService::create(const json& body) const {
    auto name = text_member(body, wire::create_advisor::name);
    if (!name) return std::unexpected(CoreError::validation("name required"));
    const auto& store = *parts_.store;
    if (auto r = db::execute_on(store,
                     "INSERT INTO advisors (name, role, description, priority, persona, timeout_seconds) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                     {*name, text_member(body, wire::create_advisor::role).value_or("advisor"), text_member(body, wire::create_advisor::description).value_or(""),
                      int_member(body, wire::create_advisor::priority).value_or(50), text_member(body, wire::create_advisor::persona).value_or(""),
                      int_member(body, wire::create_advisor::timeout_seconds).value_or(30)});
        !r) {
        return std::unexpected(r.error());
    }
    reload();
    auto row = db::get_advisor_by_name(store, *name);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(CoreError::database("failed to retrieve created advisor"));
    return advisor_record(**row);
}

Result<std::optional<wire::answers::Advisor>> AdvisorService::update(const std::string& name, const json& body) const {
    const auto& store = *parts_.store;
    auto row = require(store, name);
    if (!row) return std::unexpected(row.error());
    bool changed = false;
    auto set = [&](std::string_view column, db::Param value) -> Result<void> {
        changed = true;
        const std::string sql = "UPDATE advisors SET " + std::string(column) + " = ?1, updated_at = unixepoch() WHERE id = ?2";
        return db::execute_on(store, sql, {std::move(value), row->id});
    };
    Result<void> r;
    // Columns from this fixed list only; values are bound.
    if (auto v = text_member(body, wire::update_advisor::role); r && v) r = set("role", *v);
    if (auto v = text_member(body, wire::update_advisor::description); r && v) r = set("description", *v);
    if (auto v = int_member(body, wire::update_advisor::priority); r && v) r = set("priority", *v);
    if (auto v = text_member(body, wire::update_advisor::persona); r && v) r = set("persona", *v);
    if (auto v = switch_member(body, wire::update_advisor::enabled); r && v) r = set("enabled", *v);
    if (auto v = switch_member(body, wire::update_advisor::memory_access); r && v) r = set("memory_access", *v);
    if (auto v = int_member(body, wire::update_advisor::timeout_seconds); r && v) r = set("timeout_seconds", *v);
    if (changed) reload();
    if (!r) return std::unexpected(r.error());
    auto fresh = db::get_advisor_by_name(store, name);
    if (!fresh) return std::unexpected(fresh.error());
    if (!*fresh) return std::nullopt;
    return advisor_record(**fresh);
}

Result<void> AdvisorService::remove(const std::string& name) const {
    auto row = require(*parts_.store, name);
    if (!row) return std::unexpected(row.error());
    if (auto r = db::execute_on(*parts_.store, "DELETE FROM advisors WHERE id = ?1", {row->id}); !r) return r;
    reload();
    return {};
}

}  // namespace orvo::server
