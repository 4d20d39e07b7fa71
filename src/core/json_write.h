#pragma once
// JSON writers.
//
// JsonWriter emits tokens in the order it is given them, so records come out
// in their declaration order; in the indented style every member and every
// list element stands on its own line, two spaces per level, "{}" and "[]"
// for empty containers and no line break after the last bracket.
// dump_json writes a free JSON value with the members of its objects in
// byte order of their names. Neither ever fails: bytes that are not UTF-8
// are written as U+FFFD.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orvo::core {

enum class JsonStyle : std::uint8_t { compact, indented };

class JsonWriter {
public:
    explicit JsonWriter(JsonStyle style = JsonStyle::compact) : style_(style) {}

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // Member name; the member's value is written next.
    void key(std::string_view k);

    void null_value();
    void value(bool v);
    void value(std::string_view v);
    void value(const char* v) { value(std::string_view(v)); }
    void value(const std::string& v) { value(std::string_view(v)); }
    void value(double v);
    template <std::integral I>
        requires(!std::same_as<I, bool>)
    void value(I v) {
        if constexpr (std::is_signed_v<I>) write_signed(static_cast<std::int64_t>(v));
        else write_unsigned(static_cast<std::uint64_t>(v));
    }
    // A free JSON value, laid out in the writer's style at the current level.
    void json_value(const nlohmann::json& v);

    const std::string& str() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void before_value();
    void newline_indent(std::size_t level);
    void write_signed(std::int64_t v);
    void write_unsigned(std::uint64_t v);
    void close(char c);

    struct Level {
        bool empty = true;
    };
    std::string out_;
    JsonStyle style_;
    std::vector<Level> levels_;
    bool after_key_ = false;
};

// A string as a JSON string token: `"`, `\` and the control characters
// escaped (\b \t \n \f \r, others as \u00xx), everything else as it is;
// bytes that are not UTF-8 become U+FFFD.
void append_json_string(std::string& out, std::string_view s);

// A finite double in its shortest round-trip form: plain decimal notation
// for moderate magnitudes ("300.0", "0.001"), an exponent otherwise
// ("1e300", "1.5e-7"). Not finite: "null".
std::string json_float_text(double v);

// A free JSON value; objects keep their members in byte order of the names.
// The writer recurses once per level: a value from outside is written only
// once json_depth_within has bounded it.
std::string dump_json(const nlohmann::json& v, JsonStyle style = JsonStyle::compact);

// Whether the arrays and objects of `v` nest at most `max_depth` levels, the
// outermost one counting as level 1 as the reader counts them (a scalar is
// always within). Walked without recursion, so any value may be asked.
bool json_depth_within(const nlohmann::json& v, std::size_t max_depth);

}  // namespace orvo::core
