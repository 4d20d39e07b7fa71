#pragma once
// The stored advisors (`advisors`, unique names): the whole list by
// priority and the lookup of one by its exact name. Their writes belong to
// the advisor handlers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/statement.h"
#include "db/store.h"
#include "types/error.h"

namespace orvo::db {

// One row of `advisors`, read by position in field order.
struct AdvisorRow {
    std::int64_t id = 0;
    std::string name;
    std::string role;
    std::string description;
    std::int64_t priority = 0;
    std::int64_t enabled = 0;
    std::int64_t memory_access = 0;
    std::string persona;  // Markdown
    std::int64_t timeout_seconds = 0;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;

    bool operator==(const AdvisorRow&) const = default;
};

DbResult<AdvisorRow> advisor_from_row(const Row& row);

// Every advisor, enabled or not, highest priority first.
types::Result<std::vector<AdvisorRow>> list_advisors(const Store& store);
// Exact, case-sensitive name.
types::Result<std::optional<AdvisorRow>> get_advisor_by_name(const Store& store, std::string_view name);

}  // namespace orvo::db
