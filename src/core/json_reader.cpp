/*
 * Reads JSON text in one forward pass, pulled value by value by the caller or built into an
 * nlohmann::json tree. peek names the next value by its first byte; the typed reads start from it,
 * then literal, number or string_body consume the bytes. Inside a container, next_element or
 * next_key comes before each value until it returns false, and a key's value must be read or
 * skipped before the next key. Failures come back as a JsonError with a position, and the cursor
 * stays where it stopped, so a reader is not resumed after one.
 */
#include "core/json_reader.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "core/utf8.h"

namespace orvo::core {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Shortest round-trip digits of a finite non-negative double and the place
// of its decimal point: value = 0.DIGITS * 10^point.
void shortest_digits(double v, std::string& digits, int& point) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
    auto e = s.find('e');
    digits.clear();
    for (char c : s.substr(0, e))
        if (c != '.') digits.push_back(c);
    int exp = 0;
    auto es = s.substr(e + 1);
    // std::from_chars accepts a minus sign but no plus, so the plus of "e+02" has to go first;
    // with it exp would stay 0.
    if (!es.empty() && es[0] == '+') es.remove_prefix(1);
    std::from_chars(es.data(), es.data() + es.size(), exp);
    // Scientific form has one digit before its point and the form returned here has none, hence
    // the extra one. 300 prints as 3e+02 and gives digits "3" with point 3; 0.0000001 prints as
    // 1e-07 and gives "1" with point -6.
    point = exp + 1;
}

// A float as the error texts show it: plain decimal notation, never an
// exponent, and always with a decimal point ("300.0", "0.0000001").
std::string float_for_message(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    // signbit rather than a comparison with zero, so that -0.0 keeps its minus; shortest_digits
    // then gets the magnitude alone.
    std::string out = std::signbit(v) ? "-" : "";
    std::string digits;
    int point = 0;
    shortest_digits(std::fabs(v), digits, point);
    const int len = static_cast<int>(digits.size());
    if (digits == "0") return out + "0.0";
    if (point <= 0) {
        // The number is below one, and -point zeros stand between the decimal point and the first
        // digit: "1" with point -6 gives "0." and six zeros, then 1.
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= len) {
        // All digits are whole ones: "3" with point 3 is padded with two zeros and shown as 300.0.
        out += digits;
        out.append(static_cast<std::size_t>(point - len), '0');
        out += ".0";
    } else {
        // The point falls among the digits: "125" with point 2 is shown as 12.5.
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}




}  // namespace

std::string JsonError::text() const {
    if (!has_position()) return message;
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

JsonReader::JsonReader(std::string_view text) : text_(text) {}

JsonError JsonReader::error_at(Position pos, std::string message, JsonErrorCategory category) const {
    // error and peek_error both end here, so one test is enough for a fixed position to replace
    // the cursor's in either of them.
    if (has_fixed_pos_) pos = fixed_pos_;
    return JsonError{category, std::move(message), pos.line, pos.column};
}

JsonError JsonReader::error(std::string message, JsonErrorCategory category) const {
    return error_at(position(), std::move(message), category);
}

// The place of the next unread byte, its column counted from 1 in bytes, not characters. In "[x"
// with the cursor on x, pos_ is 1 and the column 2. At the end of the text there is no next byte,
// so the column stays on the last one: after "[1" it is 2 as well.
JsonReader::Position JsonReader::peek_position() const {
    return {line_, pos_ - line_start_ + (pos_ < text_.size() ? 1 : 0)};
}

JsonError JsonReader::peek_error(std::string message, JsonErrorCategory category) const {
    return error_at(peek_position(), std::move(message), category);
}

// Sets too_deep besides the message, so a caller can tell this failure apart without comparing
// texts.
JsonError JsonReader::too_deep_error() const {
    JsonError e = peek_error("recursion limit exceeded");
    e.too_deep = true;
    return e;
}

// Counting lines here is enough, because a raw newline cannot stand inside a valid token:
// string_body refuses it as a control character. Only '\n' counts, so "\r\n" is one line break.
void JsonReader::skip_ws() {
    const std::size_t n = text_.size();
    while (pos_ < n) {
        const char c = text_[pos_];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++pos_;
        } else if (c == '\n') {
            ++pos_;
            ++line_;
            line_start_ = pos_;
        } else {
            break;
        }
    }
}

// next_key returns with the colon still unread, and the first step towards the value takes it
// here. The flag is cleared once the colon is found, so further calls do nothing, and a missing
// colon is reported when the value is asked for.
JsonStatus JsonReader::pending_colon() {
    if (!colon_pending_) return {};
    skip_ws();
    if (pos_ >= text_.size()) return std::unexpected(peek_error("EOF while parsing an object", JsonErrorCategory::eof));
    if (text_[pos_] != ':') return std::unexpected(peek_error("expected `:`"));
    ++pos_;
    colon_pending_ = false;
    return {};
}

// Judges by the first byte alone: "tx" is a boolean here, and literal finds the mistake later. It
// moves past a pending colon and whitespace but not into the value, so a second call gives the
// same kind. The end of the text is a kind of its own rather than an error; value_error makes the
// error where a value was required.
JsonResult<JsonKind> JsonReader::peek() {
    if (auto s = pending_colon(); !s) return std::unexpected(std::move(s.error()));
    skip_ws();
    if (pos_ >= text_.size()) return JsonKind::end;
    switch (text_[pos_]) {
        case 'n': return JsonKind::null;
        case 't':
        case 'f': return JsonKind::boolean;
        case '"': return JsonKind::string;
        case '[': return JsonKind::array;
        case '{': return JsonKind::object;
        case '-':
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9': return JsonKind::number;
        default: return JsonKind::invalid;
    }
}

JsonError JsonReader::value_error() {
    if (pos_ >= text_.size()) return peek_error("EOF while parsing a value", JsonErrorCategory::eof);
    return peek_error("expected value");
}

// Each byte is consumed before it is compared, so on a mismatch the cursor stands just past the
// wrong one. What follows the word is not looked at: in "nullx" the x is met by the next step,
// such as next_element or finish.
JsonStatus JsonReader::literal(std::string_view word) {
    for (char want : word) {
        if (pos_ >= text_.size())
            return std::unexpected(error("EOF while parsing a value", JsonErrorCategory::eof));
        const char got = text_[pos_++];
        if (got != want) return std::unexpected(error("expected ident", JsonErrorCategory::syntax));
    }
    return {};
}

// The cursor must stand on '-' or a digit, which peek's number kind ensures. The grammar is
// checked first and the value worked out after it. With evaluate false only the token's text is
// filled in and kind means nothing, so skipping passes 1e999 while reading it reports a number out
// of range.
JsonResult<JsonReader::Number> JsonReader::number(bool evaluate) {
    const std::size_t n = text_.size();
    const std::size_t start = pos_;
    const bool negative = text_[pos_] == '-';
    if (negative) ++pos_;
    if (pos_ >= n) return std::unexpected(error("EOF while parsing a value", JsonErrorCategory::eof));
    const std::size_t int_start = pos_;
    if (text_[pos_] == '0') {
        ++pos_;
        // A leading zero ends the integer part: "0" and "0.5" pass, "01" is refused.
        if (pos_ < n && is_digit(text_[pos_])) return std::unexpected(peek_error("invalid number"));
    } else if (is_digit(text_[pos_])) {
        while (pos_ < n && is_digit(text_[pos_])) ++pos_;
    } else {
        return std::unexpected(peek_error("invalid number"));
    }
    const std::size_t int_end = pos_;
    bool floating = false;
    // Shared by fraction and exponent, both of which need at least one digit: "1.]" and "1e+]"
    // fail here as invalid numbers, while "1." at the end of the text is an EOF error.
    auto digits = [&]() -> JsonStatus {
        if (pos_ >= n) return std::unexpected(error("EOF while parsing a value", JsonErrorCategory::eof));
        if (!is_digit(text_[pos_])) return std::unexpected(peek_error("invalid number"));
        while (pos_ < n && is_digit(text_[pos_])) ++pos_;
        return {};
    };
    if (pos_ < n && text_[pos_] == '.') {
        ++pos_;
        if (auto s = digits(); !s) return std::unexpected(std::move(s.error()));
        floating = true;
    }
    if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (auto s = digits(); !s) return std::unexpected(std::move(s.error()));
        floating = true;
    }
    Number num{};
    num.text = text_.substr(start, pos_ - start);
    if (!evaluate) return num;
    auto to_double = [&]() -> JsonResult<double> {
        double d = 0;
        // When the value does not fit, from_chars leaves d alone and does not say which way it
        // missed. strtod settles that: 1e-400 comes back as 0 and 1e999 as infinity. It needs a
        // terminated string, hence the copy.
        auto r = std::from_chars(num.text.data(), num.text.data() + num.text.size(), d);
        if (r.ec == std::errc::result_out_of_range) {
            // Underflow reads as zero (or a subnormal); overflow is an error.
            d = std::strtod(std::string(num.text).c_str(), nullptr);
            if (std::isinf(d)) return std::unexpected(error("number out of range", JsonErrorCategory::syntax));
        }
        return d;
    };
    if (floating) {
        auto d = to_double();
        if (!d) return std::unexpected(std::move(d.error()));
        num.kind = Number::Kind::floating;
        num.d = *d;
        return num;
    }
    // The digits are read without their sign, so one unsigned variable covers the whole uint64
    // range as well as the magnitude of each negative int64.
    std::uint64_t u = 0;
    auto r = std::from_chars(text_.data() + int_start, text_.data() + int_end, u);
    const bool overflow = r.ec == std::errc::result_out_of_range;
    // A negative int64 reaches a magnitude of 2^63, one more than a positive one.
    // 18446744073709551616 overflows u, and -9223372036854775809 lies one past this limit; both
    // become big_int with a rounded double in d, and their exact digits remain in text for
    // messages.
    constexpr std::uint64_t neg_limit = std::uint64_t{1} << 63;
    if (overflow || (negative && u > neg_limit)) {
        auto d = to_double();
        if (!d) return std::unexpected(std::move(d.error()));
        num.kind = Number::Kind::big_int;
        num.d = *d;
    } else if (!negative) {
        num.kind = Number::Kind::unsigned_int;
        num.u = u;
        num.d = static_cast<double>(u);
    } else {
        // "-0" is an integer token: it reads as 0.
        num.kind = Number::Kind::negative_int;
        // 2^63 has no positive int64 to negate, so that one value is named directly.
        num.i = u == neg_limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(u);
        // The integer 0 has lost its minus, so the double is given its sign here: "-0" yields i =
        // 0 and d = -0.0.
        num.d = u == 0 ? -0.0 : static_cast<double>(num.i);
    }
    return num;
}

// The cursor must stand just past the opening quote and ends just past the closing one. Without
// escapes the result is a view into the input and scratch is left untouched. With an escape the
// decoded text is built in scratch and the view points there, so it lasts only until scratch
// changes.
JsonResult<std::string_view> JsonReader::string_body(std::string& scratch) {
    const std::size_t n = text_.size();
    const std::size_t start = pos_;
    bool escaped = false;
    // run marks the first plain byte not yet copied to scratch. For ab\ncd the backslash copies
    // "ab", the escape adds a newline, run moves to c, and the closing quote flushes "cd".
    std::size_t run = pos_;
    auto flush = [&] {
        if (escaped && pos_ > run) scratch.append(text_.data() + run, pos_ - run);
    };
    for (;;) {
        while (pos_ < n) {
            const auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
            ++pos_;
        }
        if (pos_ >= n) return std::unexpected(error("EOF while parsing a string", JsonErrorCategory::eof));
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            flush();
            ++pos_;
            if (!escaped) return text_.substr(start, pos_ - 1 - start);
            return std::string_view(scratch);
        }
        if (c < 0x20) {
            ++pos_;
            return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string",
                                         JsonErrorCategory::syntax));
        }
        if (c >= 0x80) {
            // A length of 0 is treated as malformed UTF-8. A good sequence is only stepped over;
            // it stays part of the current run and is copied along with it.
            const std::size_t len = utf8_char_len(text_, pos_);
            if (len == 0) {
                ++pos_;
                return std::unexpected(error("invalid unicode code point", JsonErrorCategory::syntax));
            }
            pos_ += len;
            continue;
        }
        // A backslash: from here on the text is built in `scratch`.
        if (!escaped) {
            escaped = true;
            // assign rather than append, since a reused buffer such as key_ may still hold an
            // earlier string.
            scratch.assign(text_.data() + start, pos_ - start);
        } else {
            flush();
        }
        ++pos_;
        if (pos_ >= n) return std::unexpected(error("EOF while parsing a string", JsonErrorCategory::eof));
        const char e = text_[pos_++];
        switch (e) {
            case '"': scratch += '"'; break;
            case '\\': scratch += '\\'; break;
            case '/': scratch += '/'; break;
            case 'b': scratch += '\b'; break;
            case 'f': scratch += '\f'; break;
            case 'n': scratch += '\n'; break;
            case 'r': scratch += '\r'; break;
            case 't': scratch += '\t'; break;
            case 'u': {
                auto hex4 = [&]() -> JsonResult<std::uint32_t> {
                    std::uint32_t v = 0;
                    for (int k = 0; k < 4; ++k) {
                        if (pos_ >= n)
                            return std::unexpected(error("EOF while parsing a string", JsonErrorCategory::eof));
                        const char h = text_[pos_++];
                        std::uint32_t d;
                        if (h >= '0' && h <= '9') d = static_cast<std::uint32_t>(h - '0');
                        else if (h >= 'a' && h <= 'f') d = static_cast<std::uint32_t>(h - 'a' + 10);
                        else if (h >= 'A' && h <= 'F') d = static_cast<std::uint32_t>(h - 'A' + 10);
                        else return std::unexpected(error("invalid escape", JsonErrorCategory::syntax));
                        v = v * 16 + d;
                    }
                    return v;
                };
                auto cp = hex4();
                if (!cp) return std::unexpected(std::move(cp.error()));
                std::uint32_t code = *cp;
                // The second half of a surrogate pair may not come first; a valid one is consumed
                // below together with its first half.
                if (code >= 0xDC00 && code <= 0xDFFF)
                    return std::unexpected(error("lone surrogate in hex escape", JsonErrorCategory::syntax));
                if (code >= 0xD800 && code <= 0xDBFF) {
                    if (pos_ + 1 >= n || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
                        if (pos_ >= n || (pos_ + 1 >= n && text_[pos_] == '\\'))
                            return std::unexpected(error("EOF while parsing a string", JsonErrorCategory::eof));
                        return std::unexpected(error("lone surrogate in hex escape", JsonErrorCategory::syntax));
                    }
                    pos_ += 2;
                    auto lo = hex4();
                    if (!lo) return std::unexpected(std::move(lo.error()));
                    if (*lo < 0xDC00 || *lo > 0xDFFF)
                        return std::unexpected(error("lone surrogate in hex escape", JsonErrorCategory::syntax));
                    code = 0x10000 + ((code - 0xD800) << 10) + (*lo - 0xDC00);
                }
                append_utf8(scratch, code);
                break;
            }
            default: return std::unexpected(error("invalid escape", JsonErrorCategory::syntax));
        }
        // Plain text resumes after the escape, so the next flush must not copy the escape's own
        // bytes.
        run = pos_;
    }
}

// Builds the error for a value of the wrong kind. Scalars are consumed so that the message can
// show them, as in "invalid type: integer `5`, expected ..."; arrays and objects are only named.
// If the value is itself malformed, that error is returned instead, so a bad token is not reported
// as a wrong type.
JsonError JsonReader::invalid_type(std::string_view expected) {
    auto kind = peek();
    if (!kind) return std::move(kind.error());
    std::string found;
    switch (*kind) {
        case JsonKind::null:
            if (auto s = literal("null"); !s) return std::move(s.error());
            found = "null";
            break;
        case JsonKind::boolean: {
            const bool v = text_[pos_] == 't';
            if (auto s = literal(v ? "true" : "false"); !s) return std::move(s.error());
            found = v ? "boolean `true`" : "boolean `false`";
            break;
        }
        case JsonKind::number: {
            auto num = number();
            if (!num) return std::move(num.error());
            switch (num->kind) {
                case Number::Kind::unsigned_int: found = "integer `" + std::to_string(num->u) + "`"; break;
                case Number::Kind::negative_int: found = "integer `" + std::to_string(num->i) + "`"; break;
                case Number::Kind::big_int: found = "integer `" + std::string(num->text) + "`"; break;
                case Number::Kind::floating: found = "floating point `" + float_for_message(num->d) + "`"; break;
            }
            break;
        }
        case JsonKind::string: {
            ++pos_;
            std::string scratch;
            auto s = string_body(scratch);
            if (!s) return std::move(s.error());
            found = "string " + quote_for_message(*s);
            break;
        }
        case JsonKind::array: found = "sequence"; break;
        case JsonKind::object: found = "map"; break;
        case JsonKind::end:
        case JsonKind::invalid: return value_error();
    }
    return error("invalid type: " + found + ", expected " + std::string(expected));
}

JsonError JsonReader::trailing_characters() {
    skip_ws();
    return peek_error("trailing characters");
}

// On false the value is still unread, so the caller can go on with a typed read: this is how an
// optional value is taken.
JsonResult<bool> JsonReader::take_null() {
    auto kind = peek();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind != JsonKind::null) return false;
    if (auto s = literal("null"); !s) return std::unexpected(std::move(s.error()));
    return true;
}

JsonStatus JsonReader::read_bool(bool& out, std::string_view expected) {
    auto kind = peek();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind != JsonKind::boolean) return std::unexpected(invalid_type(expected));
    // Set from the first letter before the rest is checked: "tru" sets out and then fails, so out
    // counts only on success.
    out = text_[pos_] == 't';
    return literal(out ? "true" : "false");
}

JsonStatus JsonReader::read_string(std::string& out, std::string_view expected) {
    auto kind = peek();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind != JsonKind::string) return std::unexpected(invalid_type(expected));
    ++pos_;
    // out doubles as the scratch buffer. After an escape the decoded text is already in it and the
    // view points at it; otherwise the view points into the input and has to be copied. Comparing
    // the two addresses tells these cases apart.
    auto s = string_body(out);
    if (!s) return std::unexpected(std::move(s.error()));
    if (s->data() != out.data()) out.assign(*s);
    return {};
}

JsonStatus JsonReader::read_double(double& out, std::string_view expected) {
    auto kind = peek();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind != JsonKind::number) return std::unexpected(invalid_type(expected));
    auto num = number();
    if (!num) return std::unexpected(std::move(num.error()));
    // Every number kind fills d, so integers are accepted too, rounded where a double cannot hold
    // them: 9007199254740993 reads as 9007199254740992.
    out = num->d;
    return {};
}

// The form of the token decides, not its value: 3.0 and 3e0 are floats and refused as the wrong
// type, while 300 against a max of 255 is an integer with an invalid value. out is written only on
// success.
JsonStatus JsonReader::read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected) {
    auto kind = peek();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind != JsonKind::number) return std::unexpected(invalid_type(expected));
    auto num = number();
    if (!num) return std::unexpected(std::move(num.error()));
    auto bad_value = [&](std::string shown) {
        return std::unexpected(error("invalid value: integer `" + shown + "`, expected " + std::string(expected)));
    };
    switch (num->kind) {
        case Number::Kind::unsigned_int:
            if (num->u > max) return bad_value(std::to_string(num->u));
            out = num->u;
            return {};
        case Number::Kind::negative_int:
            // i is 0 only for "-0", the one token with a minus sign that is accepted.
            if (num->i < 0) return bad_value(std::to_string(num->i));
            out = 0;
            return {};
        case Number::Kind::big_int: return bad_value(std::string(num->text));
        case Number::Kind::floating: break;
    }
    return std::unexpected(error("invalid type: floating point `" + float_for_message(num->d) + "`, expected " +
                                 std::string(expected)));
}

// The range must satisfy min <= 0 <= max. A token without a minus sign is compared with max alone,
// after a cast to unsigned that would turn a negative max into a huge one; a token with a minus
// sign is compared with min alone.
JsonStatus JsonReader::read_signed(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view expected) {
    auto kind = peek();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind != JsonKind::number) return std::unexpected(invalid_type(expected));
    auto num = number();
    if (!num) return std::unexpected(std::move(num.error()));
    auto bad_value = [&](std::string shown) {
        return std::unexpected(error("invalid value: integer `" + shown + "`, expected " + std::string(expected)));
    };
    switch (num->kind) {
        case Number::Kind::unsigned_int:
            if (num->u > static_cast<std::uint64_t>(max)) return bad_value(std::to_string(num->u));
            out = static_cast<std::int64_t>(num->u);
            return {};
        case Number::Kind::negative_int:
            if (num->i < min) return bad_value(std::to_string(num->i));
            out = num->i;
            return {};
        case Number::Kind::big_int: return bad_value(std::string(num->text));
        case Number::Kind::floating: break;
    }
    return std::unexpected(error("invalid type: floating point `" + float_for_message(num->d) + "`, expected " +
                                 std::string(expected)));
}

JsonStatus JsonReader::enter(std::string_view expected, char open) {
    auto kind = peek();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind != (open == '[' ? JsonKind::array : JsonKind::object)) return std::unexpected(invalid_type(expected));
    // Checked before the bracket is consumed, so the error points at it. At most max_depth - 1
    // containers can be open at once, which also bounds the recursion of read_any_impl.
    if (depth_ + 1 >= max_depth) return std::unexpected(too_deep_error());
    ++pos_;
    ++depth_;
    // Tells the next next_element or next_key call not to expect a comma. One flag serves all
    // depths, because that call clears it before an inner container can be opened.
    just_opened_ = true;
    return {};
}

JsonStatus JsonReader::begin_array(std::string_view expected) { return enter(expected, '['); }
JsonStatus JsonReader::begin_object(std::string_view expected) { return enter(expected, '{'); }

// Returns true with the cursor ahead of an element, which the caller must then consume, and false
// once the closing bracket is taken. For [1,2] it returns true, true, false.
JsonResult<bool> JsonReader::next_element() {
    const bool first = just_opened_;
    just_opened_ = false;
    skip_ws();
    if (pos_ >= text_.size()) return std::unexpected(peek_error("EOF while parsing a list", JsonErrorCategory::eof));
    const char c = text_[pos_];
    if (c == ']') {
        ++pos_;
        --depth_;
        return false;
    }
    if (!first) {
        if (c != ',') return std::unexpected(peek_error("expected `,` or `]`"));
        ++pos_;
        skip_ws();
        // Without this test "[1,]" would go on to the value and fail there with a less telling
        // message.
        if (pos_ < text_.size() && text_[pos_] == ']') return std::unexpected(peek_error("trailing comma"));
    }
    return true;
}

// Reads a member name at the current byte (which must open a string).
JsonStatus JsonReader::key_string(std::string_view& key, std::string& scratch) {
    if (pos_ >= text_.size()) return std::unexpected(peek_error("EOF while parsing an object", JsonErrorCategory::eof));
    if (text_[pos_] != '"') return std::unexpected(peek_error("key must be a string"));
    ++pos_;
    auto s = string_body(scratch);
    if (!s) return std::unexpected(std::move(s.error()));
    key = *s;
    return {};
}

// The key is a view into the input or, when it held an escape, into key_, which a later key may
// overwrite, nested ones included. A caller that needs the name after reading the value has to
// copy it first.
JsonResult<bool> JsonReader::next_key(std::string_view& key) {
    const bool first = just_opened_;
    just_opened_ = false;
    skip_ws();
    if (pos_ >= text_.size()) return std::unexpected(peek_error("EOF while parsing an object", JsonErrorCategory::eof));
    const char c = text_[pos_];
    if (c == '}') {
        ++pos_;
        --depth_;
        return false;
    }
    if (!first) {
        if (c != ',') return std::unexpected(peek_error("expected `,` or `}`"));
        ++pos_;
        skip_ws();
        if (pos_ < text_.size() && text_[pos_] == '}') return std::unexpected(peek_error("trailing comma"));
    }
    if (auto s = key_string(key, key_); !s) return std::unexpected(std::move(s.error()));
    // The value is not looked at yet; peek, skip_value or capture_value will take the colon. A
    // second next_key without one of them would meet the colon and fail.
    colon_pending_ = true;
    return true;
}

// One loop over the bytes with an explicit stack of open containers, so the
// nesting of the input never reaches the machine stack.
JsonStatus JsonReader::skip_impl(bool limited) {
    if (auto s = pending_colon(); !s) return s;
    std::string closers;  // '}' or ']' per open container
    // A buffer of its own rather than key_, so the name last returned by next_key stays valid
    // while its value is skipped.
    std::string scratch;
    const std::size_t n = text_.size();
    auto fail = [](JsonError e) { return JsonStatus(std::unexpected(std::move(e))); };
    // After a member name: whitespace, a colon, then a value.
    auto colon = [&]() -> JsonStatus {
        skip_ws();
        if (pos_ >= n) return fail(peek_error("EOF while parsing an object", JsonErrorCategory::eof));
        if (text_[pos_] != ':') return fail(peek_error("expected `:`"));
        ++pos_;
        return {};
    };
    for (;;) {
        // A value is expected here.
        skip_ws();
        if (pos_ >= n) return fail(value_error());
        // Stays true for scalars and empty containers, which are complete at once. A container
        // with content clears it, and the loop then comes back for its first value.
        bool value_done = true;
        switch (text_[pos_]) {
            case '{':
            case '[': {
                const bool object = text_[pos_] == '{';
                // The same limit as in enter: containers opened by the caller count together with
                // those opened here, so a captured value cannot nest deeper than a read one.
                if (limited && depth_ + closers.size() + 1 >= max_depth) return fail(too_deep_error());
                ++pos_;
                skip_ws();
                // An empty container is finished on the spot and never gets an entry in closers.
                if (pos_ < n && text_[pos_] == (object ? '}' : ']')) {
                    ++pos_;
                    break;
                }
                closers.push_back(object ? '}' : ']');
                if (object) {
                    std::string_view k;
                    if (auto s = key_string(k, scratch); !s) return s;
                    if (auto s = colon(); !s) return s;
                }
                value_done = false;
                break;
            }
            case '"': {
                ++pos_;
                auto s = string_body(scratch);
                if (!s) return fail(std::move(s.error()));
                break;
            }
            case 't':
                if (auto s = literal("true"); !s) return s;
                break;
            case 'f':
                if (auto s = literal("false"); !s) return s;
                break;
            case 'n':
                if (auto s = literal("null"); !s) return s;
                break;
            default:
                if (text_[pos_] == '-' || is_digit(text_[pos_])) {
                    // Checks the form of the number without working out its value, which nobody
                    // will see.
                    auto num = number(false);
                    if (!num) return fail(std::move(num.error()));
                    break;
                }
                return fail(peek_error("expected value"));
        }
        if (!value_done) continue;
        // After a value: close containers or move to the next member.
        for (;;) {
            // No container is left open, so the value asked for is complete. In [{"a":1}] closers
            // grows to "]}"; after the 1, the brace and then the bracket are popped in this loop,
            // and it returns here.
            if (closers.empty()) return {};
            const char close = closers.back();
            skip_ws();
            if (pos_ >= n)
                return fail(peek_error(close == '}' ? "EOF while parsing an object" : "EOF while parsing a list",
                                       JsonErrorCategory::eof));
            const char c = text_[pos_];
            if (c == close) {
                ++pos_;
                closers.pop_back();
                continue;
            }
            if (c != ',') return fail(peek_error(close == '}' ? "expected `,` or `}`" : "expected `,` or `]`"));
            ++pos_;
            skip_ws();
            if (pos_ < n && text_[pos_] == close) return fail(peek_error("trailing comma"));
            // In an object the comma must be followed by a name and a colon, so that the outer
            // loop again starts at a value, as it does in an array.
            if (close == '}') {
                std::string_view k;
                if (auto s = key_string(k, scratch); !s) return s;
                if (auto s = colon(); !s) return s;
            }
            break;
        }
    }
}

// No depth limit: open containers cost one character each in closers instead of a stack frame, so
// deeply nested input can still be passed over.
JsonStatus JsonReader::skip_value() { return skip_impl(false); }

JsonResult<std::string_view> JsonReader::capture_value() {
    // Colon and whitespace are taken before start is noted, so the result begins with the value
    // itself: for {"a": [1, 2] } it is "[1, 2]". The view points into the input, escapes left as
    // written.
    if (auto s = pending_colon(); !s) return std::unexpected(std::move(s.error()));
    skip_ws();
    const std::size_t start = pos_;
    if (auto s = skip_impl(true); !s) return std::unexpected(std::move(s.error()));
    return text_.substr(start, pos_ - start);
}

// Builds the tree by recursion, one call per value, with enter's limit bounding the depth. On
// failure out may hold a partly built value, so it is to be used only on success.
JsonStatus JsonReader::read_any_impl(nlohmann::json& out, bool reject_duplicates) {
    auto kind = peek();
    if (!kind) return std::unexpected(std::move(kind.error()));
    switch (*kind) {
        case JsonKind::null:
            out = nullptr;
            return literal("null");
        case JsonKind::boolean: {
            const bool v = text_[pos_] == 't';
            out = v;
            return literal(v ? "true" : "false");
        }
        case JsonKind::number: {
            auto num = number();
            if (!num) return std::unexpected(std::move(num.error()));
            switch (num->kind) {
                case Number::Kind::unsigned_int: out = num->u; break;
                // "-0" is stored as the integer 0, without its sign.
                case Number::Kind::negative_int: out = num->i; break;
                // An integer beyond 64 bits is kept as the nearest double, so its last digits may
                // be lost.
                case Number::Kind::big_int:
                case Number::Kind::floating: out = num->d; break;
            }
            return {};
        }
        case JsonKind::string: {
            ++pos_;
            std::string scratch;
            auto s = string_body(scratch);
            if (!s) return std::unexpected(std::move(s.error()));
            out = std::string(*s);
            return {};
        }
        case JsonKind::array: {
            if (auto s = begin_array(); !s) return s;
            out = nlohmann::json::array();
            for (;;) {
                auto more = next_element();
                if (!more) return std::unexpected(std::move(more.error()));
                if (!*more) return {};
                nlohmann::json v;
                if (auto s = read_any_impl(v, reject_duplicates); !s) return s;
                out.push_back(std::move(v));
            }
        }
        case JsonKind::object: {
            if (auto s = begin_object(); !s) return s;
            out = nlohmann::json::object();
            // Taken after out has become an object; out itself is not assigned again in the loop,
            // so the reference stays good.
            auto& obj = out.get_ref<nlohmann::json::object_t&>();
            for (;;) {
                std::string_view k;
                auto more = next_key(k);
                if (!more) return std::unexpected(std::move(more.error()));
                if (!*more) return {};
                // The view may point into key_, which a nested object in the value can overwrite,
                // so the name is copied first.
                std::string key(k);
                // The entry is made before its value is read, which lets the nested call write
                // straight into the map and finds a repeated name early.
                auto [it, inserted] = obj.try_emplace(std::move(key));
                if (!inserted && reject_duplicates)
                    return std::unexpected(error("duplicate field `" + it->first + "`"));
                // A repeated name that is allowed overwrites the earlier value, so {"a":1,"a":2}
                // gives a = 2.
                if (auto s = read_any_impl(it->second, reject_duplicates); !s) return s;
            }
        }
        case JsonKind::end:
        case JsonKind::invalid: break;
    }
    return std::unexpected(value_error());
}

JsonStatus JsonReader::read_any(nlohmann::json& out, bool reject_duplicates) {
    return read_any_impl(out, reject_duplicates);
}

// Reading a value stops right after it, so without this call "1 2" would pass as 1. Whitespace at
// the end is allowed.
JsonStatus JsonReader::finish() {
    skip_ws();
    if (pos_ < text_.size()) return std::unexpected(peek_error("trailing characters"));
    return {};
}

namespace {

// Accepts exactly one value with nothing but whitespace around it; empty text fails in read_any
// with an EOF error.
JsonResult<nlohmann::json> parse_document(std::string_view text, bool reject_duplicates) {
    JsonReader r(text);
    nlohmann::json v;
    if (auto s = r.read_any(v, reject_duplicates); !s) return std::unexpected(std::move(s.error()));
    if (auto s = r.finish(); !s) return std::unexpected(std::move(s.error()));
    return v;
}

}  // namespace

JsonResult<nlohmann::json> parse_json_strict(std::string_view text) { return parse_document(text, true); }
JsonResult<nlohmann::json> parse_json(std::string_view text) { return parse_document(text, false); }

}  // namespace orvo::core
