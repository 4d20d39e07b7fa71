/*
 * Turns raw query strings into typed queries, and those into cache keys and an outgoing query
 * string. Reading goes through named_pairs, which filters and rejects duplicates, and then text_of
 * and number_of pick out single fields. Errors travel as plain text for the caller to wrap.
 */
#include "server/marketplace/store_query.h"

#include <map>

#include "net/http_types.h"
#include "server/http/page_query.h"
#include "wire/requests.h"

namespace orvo::server {

namespace {

// The named keys present, each once.
std::expected<std::map<std::string, std::string, std::less<>>, std::string> named_pairs(
    std::string_view query, std::initializer_list<std::string_view> names) {
    // The transparent comparator lets the helpers below search by string_view without building a
    // string.
    std::map<std::string, std::string, std::less<>> out;
    for (auto& [name, value] : decode_form_pairs(query)) {
        bool known = false;
        for (auto n : names) known = known || n == name;
        // Unknown names are skipped before the duplicate check, so "x=1&x=2" passes when x is not
        // a listed name, while "page=1&page=2" is refused.
        if (!known) continue;
        if (out.contains(name)) return std::unexpected("duplicate field `" + name + "`");
        out.emplace(std::move(name), std::move(value));
    }
    return out;
}

template <class Map>
std::optional<std::string> text_of(const Map& m, std::string_view key) {
    auto it = m.find(key);
    if (it == m.end()) return std::nullopt;
    return it->second;
}

// Tells three cases apart: an absent key is a success holding an empty optional, a readable number
// is a success holding it, and anything else is an error.
template <class Map>
std::expected<std::optional<std::int64_t>, std::string> number_of(const Map& m, std::string_view key) {
    auto it = m.find(key);
    if (it == m.end()) return std::optional<std::int64_t>{};
    auto n = parse_query_i64(it->second);
    if (!n) return std::unexpected(n.error());
    return std::optional<std::int64_t>(*n);
}

// Starts with '?' on an empty string and continues with '&' after that. Only the value is
// percent-encoded, so the name must need no escaping.
void append_param(std::string& query, std::string_view name, std::string_view value) {
    query += query.empty() ? '?' : '&';
    query += name;
    query += '=';
    query += net::percent_encode(value);
}

}  // namespace

std::expected<StoreListQuery, std::string> read_store_list_query(std::string_view query) {
    // One query for the three store lists.
    namespace param = wire::list_products_query;
    auto pairs = named_pairs(query, {param::q, param::category, param::page, param::page_size, param::type});
    if (!pairs) return std::unexpected(std::move(pairs.error()));
    StoreListQuery out;
    out.q = text_of(*pairs, param::q);
    out.category = text_of(*pairs, param::category);
    out.type = text_of(*pairs, param::type);
    // The page is read before the size, so when both are malformed the error is about the page.
    auto page = number_of(*pairs, param::page);
    if (!page) return std::unexpected(std::move(page.error()));
    auto size = number_of(*pairs, param::page_size);
    if (!size) return std::unexpected(std::move(size.error()));
    out.page = *page;
    out.page_size = *size;
    return out;
}

std::expected<BrowseQuery, std::string> read_browse_query(std::string_view query) {
    namespace param = wire::browse_store_query;
    // Duplicates are refused here, before a number is parsed, so a repeated limit is reported as a
    // duplicate even if its value is malformed.
    auto pairs = named_pairs(query, {param::view, param::filter, param::price, param::q, param::limit, param::offset});
    if (!pairs) return std::unexpected(std::move(pairs.error()));
    BrowseQuery out;
    out.view = text_of(*pairs, param::view);
    out.filter = text_of(*pairs, param::filter);
    out.price = text_of(*pairs, param::price);
    out.q = text_of(*pairs, param::q);
    auto limit = number_of(*pairs, param::limit);
    if (!limit) return std::unexpected(std::move(limit.error()));
    auto offset = number_of(*pairs, param::offset);
    if (!offset) return std::unexpected(std::move(offset.error()));
    out.limit = *limit;
    out.offset = *offset;
    return out;
}

std::string store_list_key(const StoreListQuery& q) {
    // Type "app" on page 2 with nothing else gives "app|||2|0". An absent page counts as 1, so it
    // shares its entry with an explicit page=1.
    return q.type.value_or("") + "|" + q.q.value_or("") + "|" + q.category.value_or("") + "|" +
           std::to_string(q.page.value_or(1)) + "|" + std::to_string(q.page_size.value_or(0));
}

std::string browse_key(const BrowseQuery& q) {
    return "browse|" + q.view.value_or("") + "|" + q.filter.value_or("") + "|" + q.price.value_or("") + "|" +
           q.q.value_or("") + "|" + std::to_string(q.limit.value_or(0)) + "|" + std::to_string(q.offset.value_or(0));
}

std::string browse_query_string(const BrowseQuery& q) {
    std::string out;
    // The pairs hold pointers to the optionals, which avoids copying the texts; the list order
    // fixes the parameter order.
    for (auto [name, value] : {std::pair{"view", &q.view}, std::pair{"filter", &q.filter},
                               std::pair{"price", &q.price}, std::pair{"q", &q.q}})
        if (*value && !(*value)->empty()) append_param(out, name, **value);
    if (q.limit) append_param(out, "limit", std::to_string(*q.limit));
    // Tested for presence, not for value: view "new" with limit 20 and offset 0 gives
    // "?view=new&limit=20&offset=0".
    if (q.offset) append_param(out, "offset", std::to_string(*q.offset));
    return out;
}

}  // namespace orvo::server
