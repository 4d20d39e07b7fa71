#pragma once
// Query records of list routes and the other handlers that read the query
// string: form-encoded pairs, a repeated known name refused.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/http/handler_glue.h"

namespace orvo::server {

// Paging of the offset-paged list routes; both reach SQL unchanged.
struct PageQuery {
    std::int64_t limit = 50;
    std::int64_t offset = 0;
    bool operator==(const PageQuery&) const = default;
};

// The query string split at "&" (empty pieces skipped), each piece at its
// first "=", names and values form-decoded ("+" is a space).
std::vector<std::pair<std::string, std::string>> decode_form_pairs(std::string_view query);

// The values of the named parameters that are present; other names are
// ignored; a named parameter given twice answers 400 "Failed to deserialize
// query string: duplicate field `name`".
// Found by any text of the name (wire::<route>_query::<name>, a literal).
using QueryFields = std::map<std::string, std::string, std::less<>>;
Extracted<QueryFields> extract_query_fields(std::string_view query, std::initializer_list<std::string_view> names);

// A decimal signed 64-bit integer ("+5", "-3"); the reason text on failure.
std::expected<std::int64_t, std::string> parse_query_i64(std::string_view text);

// 400 "Failed to deserialize query string: <reason>".
net::Response query_rejection(std::string_view reason);

// The named integer parameter of extracted fields (parse_query_i64), or
// `fallback` when it is absent; a value that does not parse answers
// query_rejection.
Extracted<std::int64_t> query_i64(const QueryFields& fields, std::string_view name, std::int64_t fallback);

// `limit` (default 50) and `offset` (default 0) from the request's query.
Extracted<PageQuery> extract_page_query(const net::Request& req);

}  // namespace orvo::server
