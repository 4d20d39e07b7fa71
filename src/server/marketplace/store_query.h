#pragma once
// The query strings of the marketplace list routes: the product list (also
// the top skills, featured items, reviews and feedback) and the browse
// view. Keys and values are form-decoded; other keys are ignored; a key
// given twice ("duplicate field `{}`") or a number that is not a decimal
// 64-bit integer is refused with the reason.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::server {

struct StoreListQuery {
    std::optional<std::string> q;
    std::optional<std::string> category;
    std::optional<std::int64_t> page;
    std::optional<std::int64_t> page_size;
    std::optional<std::string> type;
};

struct BrowseQuery {
    std::optional<std::string> view;
    std::optional<std::string> filter;
    std::optional<std::string> price;
    std::optional<std::string> q;
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> offset;
};

std::expected<StoreListQuery, std::string> read_store_list_query(std::string_view query);
std::expected<BrowseQuery, std::string> read_browse_query(std::string_view query);

// "{type}|{q}|{category}|{page or 1}|{pageSize or 0}".
std::string store_list_key(const StoreListQuery& q);
// "browse|{view}|{filter}|{price}|{q}|{limit or 0}|{offset or 0}".
std::string browse_key(const BrowseQuery& q);
// "?view=..&filter=..&price=..&q=..&limit=..&offset=.." in that order: the
// texts when not empty, the numbers whenever given; "" when none applies.
std::string browse_query_string(const BrowseQuery& q);

}  // namespace orvo::server
