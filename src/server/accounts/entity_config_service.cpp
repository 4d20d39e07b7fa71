/*
 * Validates, stores and resets the settings of one entity. A change passes two checks before
 * anything is written, so a refused one leaves the table as it was; afterwards the settings are
 * loaded again, so the caller gets the effective values. The checks stop at the first member they
 * refuse and name it in the error, and members they do not know are not looked at. A reset deletes
 * the stored row and, for the main companion alone, puts a pinned one back.
 */
#include "server/accounts/entity_config_service.h"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "db/entity_config_queries.h"
#include "tools/operation_policy_json.h"
#include "wire/requests.h"

namespace orvo::server {

namespace {

using nlohmann::json;
using types::CoreError;
using types::Result;

Result<void> refuse(std::string text) { return std::unexpected(CoreError::validation(std::move(text))); }

// "HH:MM", 00:00 to 23:59.
bool is_clock_time(const std::string& t) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // The length is tested first, so the indexing after it stays in range and "9:30" is refused
    // for having four characters.
    if (t.size() != 5 || t[2] != ':' || !digit(t[0]) || !digit(t[1]) || !digit(t[3]) || !digit(t[4])) return false;
    // With the digits known, "23:59" gives 2 * 10 + 3 = 23 and a '5', and passes. "24:00" fails on
    // the hour and "12:60" on the '6'; the last digit may be any.
    return (t[0] - '0') * 10 + (t[1] - '0') < 24 && t[3] < '6';
}

// Absolute, without ".", ".." or repeated or trailing separators.
bool is_normal_absolute_path(const std::string& p) {
    // A std::string can hold a NUL, but system calls would end the path there, so the path checked
    // and the path opened could differ.
    if (p.empty() || p.front() != '/' || p.find('\0') != std::string::npos) return false;
    // The root is accepted early because the test for a trailing separator below would refuse it.
    if (p == "/") return true;
    const std::filesystem::path path(p);
    // A path must equal its own normal form: "/a/../b" becomes "/b" and "/a//b" becomes "/a/b", so
    // both are refused. Normalising keeps a trailing separator, so "/a/" equals its normal form
    // and needs the extra test. This works on the text alone and neither looks at the disk nor
    // resolves symbolic links.
    return path.lexically_normal().string() == p && p.back() != '/';
}

// Whole numbers pass as well as booleans, so 0 and 1 are accepted, while 1.0 and "true" are not.
bool is_switch(const json& v) { return v.is_boolean() || v.is_number_integer(); }

}  // namespace

Result<void> check_entity_type(std::string_view entity_type) {
    if (entity_type == "main" || entity_type == "agent" || entity_type == "channel") return {};
    return refuse("entity_type must be main, agent, or channel");
}

Result<void> check_entity_config_change(const json& change) {
    namespace in = wire::update_entity_config;
    if (!change.is_object()) return {};
    // An absent member and an explicit null both give a null pointer, so null passes the checks
    // and each of them sees only real values. The pointer refers into `change` and is valid only
    // as long as that is.
    auto member = [&](std::string_view key) -> const json* {
        auto it = change.find(key);
        return it == change.end() || it->is_null() ? nullptr : &*it;
    };
    for (std::string_view key : {in::heartbeat_enabled, in::pinned, in::multi_chat}) {
        if (const json* v = member(key); v && !is_switch(*v))
            return refuse(std::string(key) + " must be true or false");
    }
    if (const json* v = member(in::heartbeat_interval_minutes)) {
        // The parser stores numbers without a minus sign as unsigned, so these are compared as
        // unsigned first; 9223372036854775808 would not fit a signed 64-bit value and is refused.
        // 0 fails in the first branch, -5 in the second, and 1.5 is not an integer at all.
        const bool ok =
            v->is_number_unsigned()
                ? v->get<std::uint64_t>() >= 1 &&
                      v->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                : v->is_number_integer() && v->get<std::int64_t>() >= 1;
        if (!ok) return refuse("heartbeatIntervalMinutes must be a whole number of at least 1");
    }
    // Each end of the window is checked by itself, so one may be sent without the other, and their
    // order is not compared.
    for (std::string_view key : {in::heartbeat_window_start, in::heartbeat_window_end}) {
        if (const json* v = member(key); v && (!v->is_string() || !is_clock_time(v->get<std::string>())))
            return refuse(std::string(key) + " must be a time of day as HH:MM");
    }
    for (std::string_view key : {in::heartbeat_content, in::model_preference, in::personality_snippet}) {
        if (const json* v = member(key); v && !v->is_string()) return refuse(std::string(key) + " must be a text");
    }
    if (const json* v = member(in::permissions)) {
        bool ok = v->is_object();
        if (ok) {
            // An empty object passes. After the first wrong value `ok` stays false, and the &&
            // skips the remaining tests.
            for (const auto& [k, b] : v->items()) ok = ok && b.is_boolean();
        }
        if (!ok) return refuse("permissions must map names to true or false");
    }
    if (const json* v = member(in::resource_grants)) {
        bool ok = v->is_object();
        if (ok) {
            for (const auto& [k, g] : v->items())
                ok = ok && g.is_string() && (g == "allow" || g == "deny" || g == "inherit");
        }
        if (!ok) return refuse("resourceGrants must map resources to allow, deny or inherit");
    }
    if (const json* v = member(in::allowed_paths)) {
        bool ok = v->is_array();
        if (ok) {
            // The type is tested first because get<std::string>() throws on any other kind of
            // value.
            for (const json& p : *v) ok = ok && p.is_string() && is_normal_absolute_path(p.get<std::string>());
        }
        if (!ok) return refuse("allowedPaths must be absolute normalised paths");
    }
    if (const json* v = member(in::operation_policy)) {
        // Stored as text: a string as it is, an object as its JSON.
        const std::string text = v->is_string() ? v->get<std::string>() : v->is_object() ? v->dump() : std::string();
        // For any other type `text` is empty, so the type is refused on its own before the parser
        // is asked.
        if (!v->is_string() && !v->is_object()) return refuse("operationPolicy must be a readable operation policy");
        // An object was turned into text above, so both accepted forms are judged by the same
        // parser.
        if (!tools::parse_operation_policies(text))
            return refuse("operationPolicy must be a readable operation policy");
    }
    if (const json* v = member(in::learning_mode)) {
        if (!v->is_string() || (*v != "auto" && *v != "staged" && *v != "off"))
            return refuse("learningMode must be auto, staged or off");
    }
    return {};
}

Result<agent::EffectiveEntityConfig> EntityConfigService::read(std::string_view entity_type,
                                                               std::string_view entity_id) const {
    return agent::load_entity_config(*store_, entity_type, entity_id);
}

Result<agent::EffectiveEntityConfig> EntityConfigService::change(std::string_view entity_type,
                                                                 std::string_view entity_id, const json& change) const {
    if (auto r = check_entity_type(entity_type); !r) return std::unexpected(std::move(r.error()));
    if (auto r = check_entity_config_change(change); !r) return std::unexpected(std::move(r.error()));
    if (auto row = db::update_entity_config(*store_, entity_type, entity_id, change); !row)
        return std::unexpected(std::move(row.error()));
    return read(entity_type, entity_id);
}

Result<void> EntityConfigService::reset(std::string_view entity_type, std::string_view entity_id) const {
    auto conn = db::get_conn(*store_);
    if (!conn) return std::unexpected(std::move(conn.error()));
    // The delete and the insert share one transaction, so other connections do not see the main
    // companion without its row in between.
    auto tx = db::Transaction::begin_immediate(**conn);
    if (!tx) return std::unexpected(db::db_error(tx.error()));
    auto del = (*conn)->execute("DELETE FROM entity_config WHERE entity_type = ?1 AND entity_id = ?2",
                                {entity_type, entity_id});
    if (!del) return std::unexpected(db::db_error(del.error()));
    // The old row was deleted just above in the same transaction, so the insert does not meet it.
    // Columns that are not named take the defaults of the table.
    if (entity_type == "main" && entity_id == "main") {
        // The main companion stays pinned in the sidebar.
        auto ins =
            (*conn)->execute("INSERT INTO entity_config (entity_type, entity_id, pinned) VALUES ('main', 'main', 1)");
        if (!ins) return std::unexpected(db::db_error(ins.error()));
    }
    if (auto c = tx->commit(); !c) return std::unexpected(db::db_error(c.error()));
    return {};
}

}  // namespace orvo::server
