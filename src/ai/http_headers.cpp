/*
 * Turns the text of HTTP headers and error bodies into numbers, waits and short quotable messages.
 * The number parsers refuse bytes outside visible ASCII first and then want the whole value to
 * match, so a malformed value gives none rather than a partial number. retry_after_header builds
 * on the integer parser, and vendor_error_detail passes its text through cut_for_log to bound it.
 * The functions share no state.
 */
#include "ai/http_headers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/json_reader.h"
#include "core/text.h"
#include "core/utf8.h"

namespace orvo::ai {

bool is_valid_header_value(std::string_view v) {
    // Unsigned, because with a signed char the bytes from 0x80 up would be negative, fall below
    // 0x20 and be refused.
    for (unsigned char c : v) {
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

bool is_visible_ascii(std::string_view v) {
    for (unsigned char c : v) {
        if (!((c >= 0x20 && c <= 0x7E) || c == '\t')) return false;
    }
    return true;
}

std::optional<std::uint64_t> parse_header_u64(std::string_view v) {
    if (!is_visible_ascii(v)) return std::nullopt;
    if (!v.empty() && v[0] == '+') v.remove_prefix(1);
    if (v.empty()) return std::nullopt;
    std::uint64_t out = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so `out` cannot wrap: after 1844674407370955161 a final 5
        // gives the 64-bit maximum, while a 6 lowers the bound to 1844674407370955160 and gives
        // none.
        if (out > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        out = out * 10 + d;
    }
    return out;
}

std::optional<double> parse_header_f64(std::string_view v) {
    if (!is_visible_ascii(v) || v.empty()) return std::nullopt;
    bool negative = false;
    std::string_view body = v;
    // The sign comes off here because from_chars takes no leading "+"; a minus is put back on the
    // result at the end.
    if (body[0] == '+' || body[0] == '-') {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (core::equals_ignore_ascii_case(body, "inf") || core::equals_ignore_ascii_case(body, "infinity")) {
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (core::equals_ignore_ascii_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
    // Digits, an optional fraction (at least one digit on either side of the
    // point) and an optional exponent; nothing else.
    std::size_t i = 0, digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
    }
    // Leftover bytes, as in "1.5s", refuse the whole value.
    if (i != body.size()) return std::nullopt;
    double out = 0;
    auto r = std::from_chars(body.data(), body.data() + body.size(), out);
    if (r.ec == std::errc::result_out_of_range) {
        // Too large is infinite, too small is zero, as a float parse gives it.
        out = (body.find_first_of("eE") != std::string_view::npos &&
               body.find("e-") == std::string_view::npos && body.find("E-") == std::string_view::npos)
                  ? std::numeric_limits<double>::infinity()
                  : 0.0;
    } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
        return std::nullopt;
    }
    return negative ? -out : out;
}

// `limit` bounds the quoted text alone and the marker comes on top: 600 bytes at a limit of 500
// keep at most 500 and end in "… (600 bytes)".
std::string cut_for_log(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    std::string out(text.substr(0, core::floor_char_boundary(text, limit)));
    out += "… (";
    out += std::to_string(text.size());
    out += " bytes)";
    return out;
}

std::optional<std::chrono::seconds> retry_after_header(const HeaderLookup& headers) {
    constexpr std::uint64_t one_day = 86'400;
    if (auto v = headers("retry-after")) {
        // Capped while the count is still unsigned, so a huge value cannot turn negative in the
        // signed seconds type. Zero is a real answer, distinct from none.
        if (auto secs = parse_header_u64(*v)) return std::chrono::seconds(std::min(*secs, one_day));
    }
    if (auto v = headers("retry-after-ms")) {
        if (auto ms = parse_header_u64(*v)) {
            // Dividing first avoids the overflow that adding 999 could cause; 1500 ms gives 1 + 1
            // = 2 seconds.
            const std::uint64_t secs = *ms / 1000 + (*ms % 1000 != 0 ? 1 : 0);
            return std::chrono::seconds(std::min(secs, one_day));
        }
    }
    return std::nullopt;
}

std::string vendor_error_detail(std::string_view body) {
    if (auto v = core::parse_json(body); v && v->is_object()) {
        auto e = v->find("error");
        if (e != v->end() && e->is_object()) {
            auto m = e->find("message");
            if (m != e->end() && m->is_string()) return cut_for_log(m->get_ref<const std::string&>(), 500);
        }
    }
    return cut_for_log(body, 500);
}

}  // namespace orvo::ai
