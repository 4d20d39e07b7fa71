/*
 * Turns values into JSON text, either token by token through JsonWriter or from a finished tree
 * through dump_json. Each JsonWriter token first passes before_value, which uses the stack of open
 * levels and the after-key flag to decide on comma, line break and indent. Calls must therefore
 * nest properly: a key before each object member's value, and an end call for each begin. Strings
 * and doubles have their own formatters, which can also be called alone.
 */
#include "core/json_write.h"

#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/utf8.h"

namespace orvo::core {

// Plain ASCII is copied in whole runs; the scan stops only at a byte that needs escaping or
// belongs to a multi-byte character.
void append_json_string(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        std::size_t run = i;
        while (i < n) {
            const auto c = static_cast<unsigned char>(s[i]);
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
            ++i;
        }
        out.append(s.data() + run, i - run);
        if (i >= n) break;
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            const std::size_t len = utf8_char_len(s, i);
            if (len == 0) {
                out += "\xEF\xBF\xBD";
                // Skipping a single byte lets decoding resume at the next one, so each rejected
                // byte gets its own U+FFFD.
                ++i;
            } else {
                out.append(s.data() + i, len);
                i += len;
            }
            continue;
        }
        ++i;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xf];
        }
    }
    out += '"';
}

std::string json_float_text(double v) {
    if (!std::isfinite(v)) return "null";
    // The sign is taken from the sign bit, so negative zero comes out as "-0.0".
    std::string out = std::signbit(v) ? "-" : "";
    v = std::fabs(v);
    if (v == 0) return out + "0.0";
    char buf[64];
    // Without a precision, to_chars gives the fewest digits that read back to the same double. The
    // digits and exponent are then laid out anew below.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
    const auto e = s.find('e');
    std::string digits;
    for (char c : s.substr(0, e))
        if (c != '.') digits.push_back(c);
    int exp = 0;
    auto es = s.substr(e + 1);
    // from_chars does not accept a leading plus sign, which to_chars writes for exponents of zero
    // and up.
    if (!es.empty() && es[0] == '+') es.remove_prefix(1);
    std::from_chars(es.data(), es.data() + es.size(), exp);
    const int len = static_cast<int>(digits.size());
    const int point = exp + 1;  // digits before the decimal point
    // Whole numbers: 300 arrives as "3e+02", so digits is "3" and point is 3; two zeros and ".0"
    // give "300.0".
    if (point >= len && point <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(point - len), '0');
        out += ".0";
    } else if (point > 0 && point <= 16) {
        // The point falls inside the digits: 12.5 has digits "125" and point 2.
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    } else if (point > -5 && point <= 0) {
        // 0.001 has digits "1" and point -2, so two zeros go between "0." and the digit.
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        // Outside those ranges, 1.5e-7 has digits "15" and point -6, and the exponent written is
        // point - 1, or -7.
        out += digits[0];
        if (len > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(point - 1);
    }
    return out;
}

std::string dump_json(const nlohmann::json& v, JsonStyle style) {
    // An indent of -1 means one line. The replace handler matters because the default one throws
    // on invalid UTF-8.
    return v.dump(style == JsonStyle::indented ? 2 : -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool json_depth_within(const nlohmann::json& v, std::size_t max_depth) {
    std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&v, 1}};
    while (!pending.empty()) {
        auto [value, depth] = pending.back();
        pending.pop_back();
        if (!value->is_structured()) continue;
        if (depth > max_depth) return false;
        for (const auto& child : *value) {
            // Scalars are never queued, so the stack grows only with nested containers. For [[1]]
            // the inner array is queued at depth 2, which fails a limit of 1.
            if (child.is_structured()) pending.emplace_back(&child, depth + 1);
        }
    }
    return true;
}

void JsonWriter::newline_indent(std::size_t level) {
    out_ += '\n';
    out_.append(level * 2, ' ');
}

void JsonWriter::before_value() {
    // key() has already placed the comma and indent for this member, so its value follows
    // directly.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (levels_.empty()) return;
    auto& top = levels_.back();
    if (!top.empty) out_ += ',';
    top.empty = false;
    if (style_ == JsonStyle::indented) newline_indent(levels_.size());
}

void JsonWriter::begin_object() {
    before_value();
    out_ += '{';
    levels_.push_back({});
}

void JsonWriter::begin_array() {
    before_value();
    out_ += '[';
    levels_.push_back({});
}

void JsonWriter::close(char c) {
    // Read before the pop, as the level is gone afterwards. A level must be open here. The indent
    // uses the size after the pop, which lines the bracket up with the line that opened it.
    const bool empty = levels_.back().empty;
    levels_.pop_back();
    if (!empty && style_ == JsonStyle::indented) newline_indent(levels_.size());
    out_ += c;
}

void JsonWriter::end_object() { close('}'); }
void JsonWriter::end_array() { close(']'); }

void JsonWriter::key(std::string_view k) {
    before_value();
    append_json_string(out_, k);
    out_ += style_ == JsonStyle::indented ? ": " : ":";
    after_key_ = true;
}

void JsonWriter::null_value() {
    before_value();
    out_ += "null";
}

void JsonWriter::value(bool v) {
    before_value();
    out_ += v ? "true" : "false";
}

void JsonWriter::value(std::string_view v) {
    before_value();
    append_json_string(out_, v);
}

void JsonWriter::value(double v) {
    before_value();
    out_ += json_float_text(v);
}

void JsonWriter::write_signed(std::int64_t v) {
    before_value();
    // The longest 64-bit values, signed or unsigned, take 20 characters, so to_chars cannot run
    // out of room.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void JsonWriter::write_unsigned(std::uint64_t v) {
    before_value();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void JsonWriter::json_value(const nlohmann::json& v) {
    before_value();
    std::string text = dump_json(v, style_);
    // At one open level, an inner line that the dump indents by two spaces ends up with four, and
    // its closing bracket with two. The first line gets no pad, since before_value has already
    // placed it.
    if (style_ == JsonStyle::indented && !levels_.empty()) {
        // The dump starts at level 0; its inner lines move to our level.
        // Strings in the dump never hold a raw line feed.
        const std::string pad(levels_.size() * 2, ' ');
        std::string shifted;
        shifted.reserve(text.size());
        for (char c : text) {
            shifted += c;
            if (c == '\n') shifted += pad;
        }
        text = std::move(shifted);
    }
    out_ += text;
}

}  // namespace orvo::core
