#include "ai/http_headers.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/text.h"
#include "core/utf8.h"

namespace orvo::ai {

bool is_valid_header_value(std::string_view v) {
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
        if (out > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        out = out * 10 + d;
    }
    return out;
}

std::optional<double> parse_header_f64(std::string_view v) {
    if (!is_visible_ascii(v) || v.empty()) return std::nullopt;
    bool negative = false;
    std::string_view body = v;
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

std::string cut_for_log(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    std::string out(text.substr(0, core::floor_char_boundary(text, limit)));
    out += "… (";
    out += std::to_string(text.size());
    out += " bytes)";
    return out;
}

}  // namespace orvo::ai
