/*
 * Splits CSV text into records of trimmed fields and decides which field texts can become numbers
 * without losing digits. parse_csv walks the text one character at a time with a single quoted
 * flag, and closes fields at commas and records at line feeds outside quotes. csv_number is
 * independent of it and keeps no state: it checks the whole field against its own grammar, and
 * hands the text to the standard conversion after that.
 */
#include "render/csv_records.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/utf8.h"
#include "render/unicode_space.h"

namespace orvo::render {

namespace {

// `text` is valid UTF-8 (the parser builds it so).
std::string trimmed(const std::string& text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t c = 0;
        const std::size_t n = core::decode_utf8_char(text, begin, c);
        if (n == 0 || !unicode_space(c)) break;
        begin += n;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Steps back over continuation bytes to the character's first byte, so that a multi-byte
        // space is decoded whole.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        char32_t c = 0;
        if (core::decode_utf8_char(text, start, c) == 0 || !unicode_space(c)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

bool all_empty(const CsvRecord& record) {
    for (const auto& field : record) {
        if (!field.empty()) return false;
    }
    return true;
}

// `lower` must already be lower case; ASCII letters of `a` are the ones folded.
bool equals_ignoring_case(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::vector<CsvRecord> parse_csv(std::string_view text) {
    std::vector<CsvRecord> records;
    CsvRecord record;
    std::string field;
    bool quoted = false;
    // Trimming happens after the quotes are gone, so white space inside quotes at a field's ends
    // is dropped too.
    auto push_field = [&] {
        record.push_back(trimmed(field));
        field.clear();
    };
    std::size_t i = 0;
    if (text.starts_with("\xEF\xBB\xBF")) i = 3;
    while (i < text.size()) {
        char32_t c = 0;
        std::size_t n = core::decode_utf8_char(text, i, c);
        // A bad byte is consumed alone, so reading resumes at the very next byte.
        if (n == 0) {
            n = 1;
            c = 0xFFFD;
        }
        // A quote switches the mode and is not stored, wherever it stands: ab"c,d"e becomes the
        // one field abc,de. A quote left open takes in the rest of the text, commas and line feeds
        // included.
        if (c == '"') {
            if (!quoted) {
                quoted = true;
            } else if (i + 1 < text.size() && text[i + 1] == '"') {
                field.push_back('"');
                n = 2;
            } else {
                quoted = false;
            }
        } else if (quoted) {
            core::append_utf8(field, c);
        } else if (c == ',') {
            push_field();
        } else if (c == '\n') {
            push_field();
            // A blank line arrives here as one empty field and "," as two; both are skipped. The
            // clear() afterwards gives the moved-from record a known empty state.
            if (!all_empty(record)) records.push_back(std::move(record));
            record.clear();
        } else if (c != '\r') {
            core::append_utf8(field, c);
        }
        i += n;
    }
    // Text ending in a line feed leaves nothing here. A last line "a," still has its first field
    // in the record, so it becomes "a" and an empty field.
    std::string last = trimmed(field);
    if (!last.empty() || !record.empty()) {
        record.push_back(std::move(last));
        records.push_back(std::move(record));
    }
    return records;
}

std::optional<double> csv_number(std::string_view field) {
    std::string_view s = field;
    bool negative = false;
    // The sign is taken off first because std::from_chars does not accept a leading plus; it is
    // put back on the result.
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    const double sign = negative ? -1.0 : 1.0;
    if (equals_ignoring_case(s, "inf") || equals_ignoring_case(s, "infinity")) {
        return sign * std::numeric_limits<double>::infinity();
    }
    if (equals_ignoring_case(s, "nan")) return std::numeric_limits<double>::quiet_NaN();

    std::size_t i = 0;
    const std::size_t int_begin = i;
    while (i < s.size() && digit(s[i])) ++i;
    const std::size_t int_digits = i - int_begin;
    std::size_t frac_digits = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        const std::size_t frac_begin = i;
        while (i < s.size() && digit(s[i])) ++i;
        frac_digits = i - frac_begin;
    }
    // At least one digit on either side of the point: "5." and ".5" pass, while ".", "+" and an
    // empty field do not.
    if (int_digits + frac_digits == 0) return std::nullopt;
    const std::size_t mantissa_end = i;
    long long exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
        const std::size_t exp_begin = i;
        while (i < s.size() && digit(s[i])) {
            // Stops growing at a million, which keeps a long exponent from overflowing; the digits
            // left over are still consumed.
            if (exponent < 1'000'000) exponent = exponent * 10 + (s[i] - '0');
            ++i;
        }
        if (i == exp_begin) return std::nullopt;
        if (exp_negative) exponent = -exponent;
    }
    if (i != s.size()) return std::nullopt;

    // Digits a number cell would lose: "007" (an identifier, a postal code)
    // or more precision than a double keeps.
    if (int_digits > 1 && s[0] == '0') return std::nullopt;
    std::size_t first = std::string_view::npos;
    std::size_t last = 0;
    for (std::size_t k = 0; k < mantissa_end; ++k) {
        if (digit(s[k]) && s[k] != '0') {
            if (first == std::string_view::npos) first = k;
            last = k;
        }
    }
    if (first != std::string_view::npos) {
        // Counts from the first to the last nonzero digit, zeros between them included. "120.50"
        // spans indexes 0 to 4, five characters less the point, so 4 digits; "1200" counts 2.
        std::size_t significant = last - first + 1;
        if (first < int_digits && last > int_digits) --significant;  // the point between them
        if (significant > 15) return std::nullopt;
    }

    double value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The same error reports values too large and too small, so the order of magnitude tells them
    // apart. "1e400" has order 400 and reads as infinity; in "0.001e-400" the first nonzero digit
    // is at index 4, giving -3 - 400 = -403 and so zero.
    if (ec == std::errc::result_out_of_range) {
        if (first == std::string_view::npos) return 0.0;
        // The decimal order of magnitude of the first significant digit.
        const long long order =
            (first < int_digits ? static_cast<long long>(int_digits - first) - 1 : -static_cast<long long>(first - int_digits)) +
            exponent;
        return order > 0 ? sign * std::numeric_limits<double>::infinity() : 0.0;
    }
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    // A zero loses its sign, so "-0" gives plain 0.
    return value == 0 ? 0.0 : sign * value;
}

}  // namespace orvo::render
