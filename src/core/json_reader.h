#pragma once
// Strict pull reader for JSON text.
//
// The reader walks one document token by token, keeps the line and column of
// the place where reading stopped, and gives every error as a value with that
// position. It is the base of the record layer (json_record.h), which reads
// typed records without building a DOM first, and of parse_json_strict, the
// project's JSON parse into nlohmann::json.
//
// Rules kept here:
// - only space, tab, line feed and carriage return between tokens (so a
//   byte-order mark is an error);
// - arrays and objects nested 128 levels deep fail with "recursion limit
//   exceeded", the outermost value counting as level 1; a value skipped with
//   skip_value() has no limit and is skipped without recursion;
// - strings must be UTF-8 and escapes must be valid (no lone surrogates);
// - integers are read only from integer tokens and within their width;
// - after the document only whitespace may follow ("trailing characters").
//
// Positions: lines and columns count from 1; the column is the number of
// bytes read on the current line, so an error about a byte includes that
// byte, and an error at the very start of the input is at column 0.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orvo::core {

// Syntax: the text is not JSON (trailing characters and the nesting limit
// included). Eof: the text ended inside a value. Data: valid JSON that does
// not fit what was asked for (missing or duplicate field, wrong type, ...).
enum class JsonErrorCategory : std::uint8_t { syntax, eof, data };

struct JsonError {
    JsonErrorCategory category = JsonErrorCategory::data;
    std::string message;     // without the position
    std::size_t line = 0;    // 0: the error has no position
    std::size_t column = 0;
    bool too_deep = false;  // the nesting limit was reached ("recursion limit exceeded")

    bool has_position() const { return line != 0; }
    // The message followed by " at line L column C" when it has a position.
    std::string text() const;
};

template <class T>
using JsonResult = std::expected<T, JsonError>;
using JsonStatus = std::expected<void, JsonError>;

// What the next value is, judged by its first byte.
enum class JsonKind : std::uint8_t { null, boolean, number, string, array, object, end, invalid };

// Expectation names of the integer widths, as the error texts use them.
template <class I>
constexpr std::string_view json_integer_name() {
    static_assert(std::is_integral_v<I> && !std::is_same_v<I, bool>);
    if constexpr (std::is_signed_v<I>) {
        if constexpr (sizeof(I) == 1) return "i8";
        else if constexpr (sizeof(I) == 2) return "i16";
        else if constexpr (sizeof(I) == 4) return "i32";
        else return "i64";
    } else {
        if constexpr (sizeof(I) == 1) return "u8";
        else if constexpr (sizeof(I) == 2) return "u16";
        else if constexpr (sizeof(I) == 4) return "u32";
        else return "u64";
    }
}

class JsonReader {
public:
    static constexpr std::size_t max_depth = 128;

    struct Position {
        std::size_t line = 1;
        std::size_t column = 0;
    };

    explicit JsonReader(std::string_view text);

    // Kind of the next value; skips whitespace (and the colon after a key).
    JsonResult<JsonKind> peek();

    // Consumes a literal null when one comes next; true when it did.
    JsonResult<bool> take_null();

    JsonStatus read_bool(bool& out, std::string_view expected = "a boolean");
    JsonStatus read_string(std::string& out, std::string_view expected = "a string");
    // Accepts integer and float tokens.
    JsonStatus read_double(double& out, std::string_view expected = "f64");

    template <class I>
    JsonStatus read_integer(I& out, std::string_view expected = json_integer_name<I>()) {
        static_assert(std::is_integral_v<I> && !std::is_same_v<I, bool>);
        if constexpr (std::is_signed_v<I>) {
            std::int64_t v = 0;
            auto s = read_signed(v, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), expected);
            if (s) out = static_cast<I>(v);
            return s;
        } else {
            std::uint64_t v = 0;
            auto s = read_unsigned(v, std::numeric_limits<I>::max(), expected);
            if (s) out = static_cast<I>(v);
            return s;
        }
    }

    // Arrays: begin_array, then next_element() before each element; it gives
    // false once it has consumed the closing bracket.
    JsonStatus begin_array(std::string_view expected = "a sequence");
    JsonResult<bool> next_element();

    // Objects: begin_object, then next_key() before each member; it gives
    // false once it has consumed the closing brace. The key is unescaped and
    // stays valid until the next call on the reader; the value is read next.
    JsonStatus begin_object(std::string_view expected = "a map");
    JsonResult<bool> next_key(std::string_view& key);

    // Skips one value of any kind, however deeply nested, without recursion
    // and without the nesting limit.
    JsonStatus skip_value();
    // Reads one value of any kind into `out`. A key repeated in an object
    // replaces the earlier member, or fails with "duplicate field `k`" when
    // `reject_duplicates` is set.
    JsonStatus read_any(nlohmann::json& out, bool reject_duplicates = false);
    // Skips one value, still under the nesting limit, and gives its text.
    JsonResult<std::string_view> capture_value();

    // Only whitespace may follow: otherwise "trailing characters".
    JsonStatus finish();

    // Errors at the place where reading stopped.
    JsonError error(std::string message, JsonErrorCategory category = JsonErrorCategory::data) const;
    JsonError error_at(Position pos, std::string message,
                       JsonErrorCategory category = JsonErrorCategory::data) const;
    // "invalid type: {found}, expected {expected}" about the next value;
    // a scalar is consumed first (so the position follows it), an array or
    // object is not.
    JsonError invalid_type(std::string_view expected);
    // "trailing characters" at the next byte, for an over-long array form.
    JsonError trailing_characters();

    Position position() const { return {line_, pos_ - line_start_}; }
    std::size_t depth() const { return depth_; }
    std::size_t offset() const { return pos_; }

    // Errors of a reader over buffered text are reported at a fixed place of
    // the outer document instead of their own (see the tagged enums).
    void report_errors_at(Position pos) { fixed_pos_ = pos; has_fixed_pos_ = true; }
    void set_depth(std::size_t depth) { depth_ = depth; }

private:
    struct Number {
        enum class Kind : std::uint8_t { unsigned_int, negative_int, big_int, floating } kind;
        std::uint64_t u = 0;
        std::int64_t i = 0;
        double d = 0;
        std::string_view text;
    };

    JsonStatus read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected);
    JsonStatus read_signed(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view expected);

    void skip_ws();
    JsonStatus pending_colon();
    Position peek_position() const;
    JsonError peek_error(std::string message, JsonErrorCategory category = JsonErrorCategory::syntax) const;
    // "recursion limit exceeded" at the next byte, marked too_deep.
    JsonError too_deep_error() const;
    JsonError value_error();
    JsonStatus enter(std::string_view expected, char open);
    JsonStatus literal(std::string_view rest);
    // Scans a number token; converts it too unless `evaluate` is false.
    JsonResult<Number> number(bool evaluate = true);
    // Reads a string body after its opening quote and gives its unescaped
    // text: a view of the input when it has no escapes, else of `scratch`.
    JsonResult<std::string_view> string_body(std::string& scratch);
    JsonStatus skip_impl(bool limited);
    JsonStatus key_string(std::string_view& key, std::string& scratch);
    JsonStatus read_any_impl(nlohmann::json& out, bool reject_duplicates);

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    std::size_t line_start_ = 0;
    std::size_t depth_ = 0;
    bool colon_pending_ = false;
    bool just_opened_ = false;
    bool has_fixed_pos_ = false;
    Position fixed_pos_;
    std::string key_;
};

// Strict parse of a whole document into a JSON value: the rules above, and a
// member name repeated in one object fails with "duplicate field `k`".
JsonResult<nlohmann::json> parse_json_strict(std::string_view text);
// The same, except that a repeated member name replaces the earlier member.
JsonResult<nlohmann::json> parse_json(std::string_view text);

}  // namespace orvo::core
