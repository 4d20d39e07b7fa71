/*
 * Reads a request's query string into checked values. The string is split and form-decoded into
 * pairs, cut down to the names a route asks for, and its integers are then parsed. A duplicate
 * name or a bad integer comes back as a finished 400 response; parse_query_i64 itself gives only a
 * reason text, which its callers wrap with query_rejection.
 */
#include "server/http/page_query.h"

#include <limits>

namespace orvo::server {

net::Response query_rejection(std::string_view reason) {
    return rejection(400, "Failed to deserialize query string: " + std::string(reason));
}

Extracted<std::int64_t> query_i64(const QueryFields& fields, std::string_view name, std::int64_t fallback) {
    auto it = fields.find(name);
    if (it == fields.end()) return fallback;
    auto n = parse_query_i64(it->second);
    if (!n) return std::unexpected(query_rejection(n.error()));
    return *n;
}

std::vector<std::pair<std::string, std::string>> decode_form_pairs(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> out;
    for (;;) {
        auto amp = query.find('&');
        auto piece = query.substr(0, amp);
        if (!piece.empty()) {
            auto eq = piece.find('=');
            auto name = piece.substr(0, eq);
            auto value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
            // Decoding follows the split, so an escaped separator stays data: "a=b%26c" is the
            // single pair "a", "b&c".
            out.emplace_back(net::percent_decode(name, true), net::percent_decode(value, true));
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return out;
}

Extracted<QueryFields> extract_query_fields(std::string_view query, std::initializer_list<std::string_view> names) {
    QueryFields out;
    for (auto& [name, value] : decode_form_pairs(query)) {
        bool known = false;
        for (auto n : names) known = known || n == name;
        if (!known) continue;
        // Names are compared decoded, so "limit=1&l%69mit=2" is a duplicate. Names not asked for
        // were skipped above and may repeat.
        if (out.contains(name)) return std::unexpected(query_rejection("duplicate field `" + name + "`"));
        out.emplace(std::move(name), std::move(value));
    }
    return out;
}

std::expected<std::int64_t, std::string> parse_query_i64(std::string_view text) {
    if (text.empty()) return std::unexpected("cannot parse integer from empty string");
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
        if (text.empty()) return std::unexpected("invalid digit found in string");
    }
    for (char c : text) {
        if (c < '0' || c > '9') return std::unexpected("invalid digit found in string");
    }
    // Accumulated as a negative number so that the minimum fits.
    std::int64_t acc = 0;
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    for (char c : text) {
        int d = c - '0';
        // "42" runs 0, -4, -42. Either step can overflow, and the sign read earlier picks the
        // message.
        if (__builtin_mul_overflow(acc, 10, &acc) || __builtin_sub_overflow(acc, d, &acc)) {
            return std::unexpected(negative ? "number too small to fit in target type"
                                            : "number too large to fit in target type");
        }
    }
    if (negative) return acc;
    // "9223372036854775808" fits as a negative but has no positive counterpart; negating it would
    // overflow.
    if (acc == min) return std::unexpected("number too large to fit in target type");
    return -acc;
}

Extracted<PageQuery> extract_page_query(const net::Request& req) {
    auto fields = extract_query_fields(req.query, {"limit", "offset"});
    if (!fields) return std::unexpected(std::move(fields.error()));
    PageQuery q;
    for (auto& [name, value] : *fields) {
        // No range check here: "limit=-1" passes, while "limit=" is an error and does not fall
        // back to the default.
        auto n = parse_query_i64(value);
        if (!n) return std::unexpected(query_rejection(n.error()));
        (name == "limit" ? q.limit : q.offset) = *n;
    }
    return q;
}

}  // namespace orvo::server
