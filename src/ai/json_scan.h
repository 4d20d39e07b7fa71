#pragma once
// A small, fast pull scanner for the JSON of streamed answers. The readers
// see tens of thousands of tiny documents per answer and take only a few
// members of each, so this one checks the whole text (syntax, escapes,
// nesting) but builds nothing it is not asked for. Errors are plain texts.
#include <cstdint>
#include <string>
#include <string_view>

namespace orvo::ai {

class JsonScan {
public:
    enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object, End, Invalid };

    // `text` must be valid UTF-8 (the readers check their lines first).
    explicit JsonScan(std::string_view text) : s_(text) {}

    // Kind of the next value (skips white space).
    Kind peek();

    // Objects: begin_object, then next_key until it gives false; `first`
    // starts true and is kept by the caller. The key is valid until the next
    // call. The member's value must be read or skipped next.
    bool begin_object();
    bool next_key(bool& first, std::string_view& key);
    bool begin_array();
    bool next_element(bool& first);

    bool read_string(std::string& out);
    bool read_null();
    // A number token as text.
    bool number_text(std::string_view& out);
    // A non-negative integer token within 64 bits; false (an error) for
    // anything else, so callers that are lenient peek first.
    bool read_unsigned(std::uint64_t& out);

    // Skips one value of any kind, checking it.
    bool skip_value();
    // Skips one value and gives its text.
    bool capture(std::string_view& out);

    // Only white space may follow.
    bool finish();

    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }
    // Sets the error (the first one stays) and gives false.
    bool fail(std::string message);

private:
    void skip_ws();
    bool expect(char c);
    bool scan_string(std::string* out);
    bool scan_number();
    bool literal(std::string_view word);

    std::string_view s_;
    std::size_t pos_ = 0;
    std::string key_;
    std::string error_;
};

// Valid UTF-8, with a fast path for ASCII runs.
bool utf8_valid(std::string_view s);

}  // namespace orvo::ai
