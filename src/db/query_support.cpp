/*
 * Helpers that build SQL text and write optional values as JSON; nothing here runs a statement.
 */
#include "db/query_support.h"

#include "core/json_write.h"

namespace orvo::db {

std::string like_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // The escape character is escaped too, so text containing it still matches literally.
        if (c == k_like_escape || c == '%' || c == '_') out.push_back(k_like_escape);
        out.push_back(c);
    }
    return out;
}

std::string numbered_params(std::size_t first, std::size_t count) {
    std::string out;
    // With first 3 and count 2 this gives "?3, ?4"; a count of 0 gives empty text.
    for (std::size_t k = 0; k < count; ++k) {
        if (k) out += ", ";
        out += "?" + std::to_string(first + k);
    }
    return out;
}

std::string select_from(std::string_view columns, std::string_view table, std::string_view rest) {
    std::string sql = "SELECT ";
    sql += columns;
    sql += " FROM ";
    sql += table;
    sql += ' ';
    sql += rest;
    return sql;
}

void member(core::JsonWriter& w, std::string_view key, const std::optional<std::string>& v) {
    w.key(key);
    if (v) w.value(*v);
    else w.null_value();
}

void member(core::JsonWriter& w, std::string_view key, const std::optional<std::int64_t>& v) {
    w.key(key);
    if (v) w.value(*v);
    else w.null_value();
}

}  // namespace orvo::db
