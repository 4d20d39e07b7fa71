/*
 * Walks one JSON text from front to back, checking syntax as it goes and handing out only the
 * values the caller asks for. The methods share one read position, and each picks up where the
 * last one stopped, so containers must be opened, stepped and read in text order. peek chooses by
 * the first byte, and the readers then check the token itself. The first error is kept with its
 * byte offset; from then on peek answers Invalid and the stepping calls give false. utf8_valid
 * stands apart and is meant to run on the text beforehand, since the string scanner copies high
 * bytes unchecked.
 */
#include "ai/json_scan.h"

#include <cstring>

#include "core/text.h"

namespace orvo::ai {

namespace {

// Open containers skip_value can track, one byte of its stack for each; the 129th nested one is an
// error.
constexpr std::size_t max_depth = 128;

inline bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The leading byte carries the length and the top bits, each later byte six more: U+00E9 becomes
// C3 A9. Surrogates do not reach this point, because scan_string joins a pair or fails first.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

bool utf8_valid(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        // Eight ASCII bytes at a time.
        while (end - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            // A set top bit in any of the eight bytes means non-ASCII, so the bytewise code below
            // takes over. It handles one character and then the fast loop is tried again.
            if (w & 0x8080808080808080ull) break;
            p += 8;
        }
        if (p >= end) break;
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t n;
        std::uint32_t cp;
        // C0 and C1 could only start overlong forms and bytes above F4 would pass U+10FFFF, so
        // neither is a valid lead; a stray continuation byte is refused the same way.
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // `n` counts the bytes after the lead, so at least n + 1 must remain before p[i] is read.
        if (static_cast<std::size_t>(end - p) <= n) return false;
        for (std::size_t i = 1; i <= n; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // The lead byte alone does not rule out overlong forms, surrogates or values past the last
        // code point: E0 80 80 decodes to 0 and ED A0 80 to U+D800, and both are refused here.
        if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
            return false;
        }
        p += n + 1;
    }
    return true;
}

// Keeps the first error, so a caller further out can call this again without hiding the cause. The
// offset is the read position at the time of the call, which is why callers fail before moving on
// where they can.
bool JsonScan::fail(std::string message) {
    if (error_.empty()) {
        error_ = std::move(message);
        error_ += " at byte ";
        error_ += std::to_string(pos_);
    }
    return false;
}

void JsonScan::skip_ws() {
    while (pos_ < s_.size() && is_ws(s_[pos_])) ++pos_;
}

bool JsonScan::expect(char c) {
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == c) {
        ++pos_;
        return true;
    }
    return fail(pos_ < s_.size() ? std::string("expected `") + c + "`" : std::string("unexpected end of text"));
}

// Moves past white space but not into the value, so it can be repeated. The kind is a guess from
// one byte: "nope" gives Null and fails only when read. Invalid for an odd byte sets no error; the
// caller must do that.
JsonScan::Kind JsonScan::peek() {
    if (failed()) return Kind::Invalid;
    skip_ws();
    if (pos_ >= s_.size()) return Kind::End;
    switch (s_[pos_]) {
        case 'n': return Kind::Null;
        case 't':
        case 'f': return Kind::Bool;
        case '"': return Kind::String;
        case '[': return Kind::Array;
        case '{': return Kind::Object;
        default: {
            const char c = s_[pos_];
            if (c == '-' || (c >= '0' && c <= '9')) return Kind::Number;
            return Kind::Invalid;
        }
    }
}

bool JsonScan::begin_object() { return expect('{'); }
bool JsonScan::begin_array() { return expect('['); }

// False means either the end of the object or an error, so check failed() after the loop. On true
// the position is just past the colon. The key has its escapes decoded and views a buffer shared
// by all levels, so copy it before stepping through a nested object.
bool JsonScan::next_key(bool& first, std::string_view& key) {
    if (failed()) return false;
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == '}' ) {
        if (!first && s_[pos_ - 1] == ',') return fail("trailing comma");
        ++pos_;
        return false;
    }
    if (!first && !expect(',')) return false;
    first = false;
    skip_ws();
    if (pos_ >= s_.size() || s_[pos_] != '"') return fail("expected a member name");
    key_.clear();
    if (!scan_string(&key_)) return false;
    if (!expect(':')) return false;
    key = key_;
    return true;
}

// True says only that any needed comma is behind; whether a value follows is found by the call
// that reads it. As with next_key, false needs a look at failed().
bool JsonScan::next_element(bool& first) {
    if (failed()) return false;
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == ']') {
        if (!first) {
            // "[1,]" is not JSON.
            std::size_t back = pos_;
            while (back > 0 && is_ws(s_[back - 1])) --back;
            if (back > 0 && s_[back - 1] == ',') return fail("trailing comma");
        }
        ++pos_;
        return false;
    }
    if (!first && !expect(',')) return false;
    first = false;
    return true;
}

// The position must be on the opening quote, which callers check first. With a null `out` the
// string is checked in full but nothing is stored. On failure `out` may hold the part read so far.
bool JsonScan::scan_string(std::string* out) {
    ++pos_;  // the opening quote
    const char* data = s_.data();
    const std::size_t n = s_.size();
    for (;;) {
        std::size_t run = pos_;
        // Eight bytes at a time while none is a quote, a backslash or a
        // control character.
        while (n - run >= 8) {
            std::uint64_t w;
            std::memcpy(&w, data + run, 8);
            constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
            const std::uint64_t q = w ^ (ones * '"'), b = w ^ (ones * '\\');
            // Each term sets the top bit of a byte that matches: a quote gives 0 in `q`, and 0 - 1
            // borrows into that bit. Masking with the complement lets bytes from 0x80 up through.
            // A borrow may also mark a neighbour of a real match, which is harmless because the
            // byte loop finds the exact place.
            const std::uint64_t hit = ((q - ones) & ~q) | ((b - ones) & ~b) | ((w - ones * 0x20) & ~w);
            if (hit & highs) break;
            run += 8;
        }
        while (run < n) {
            const unsigned char c = static_cast<unsigned char>(data[run]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            ++run;
        }
        if (out) out->append(data + pos_, run - pos_);
        pos_ = run;
        if (pos_ >= n) return fail("unterminated string");
        const char c = data[pos_];
        if (c == '"') {
            ++pos_;
            return true;
        }
        if (c != '\\') return fail("control character in string");
        if (pos_ + 1 >= n) return fail("unterminated string");
        const char e = data[pos_ + 1];
        pos_ += 2;
        switch (e) {
            case '"': if (out) *out += '"'; break;
            case '\\': if (out) *out += '\\'; break;
            case '/': if (out) *out += '/'; break;
            case 'b': if (out) *out += '\b'; break;
            case 'f': if (out) *out += '\f'; break;
            case 'n': if (out) *out += '\n'; break;
            case 'r': if (out) *out += '\r'; break;
            case 't': if (out) *out += '\t'; break;
            case 'u': {
                // Moves the position only when all four digits are good, so an error points at the
                // start of the digits.
                auto read4 = [&](std::uint32_t& v) {
                    if (pos_ + 4 > n) return false;
                    v = 0;
                    for (int i = 0; i < 4; ++i) {
                        const int d = core::hex_digit_value(data[pos_ + static_cast<std::size_t>(i)]);
                        if (d < 0) return false;
                        v = (v << 4) | static_cast<std::uint32_t>(d);
                    }
                    pos_ += 4;
                    return true;
                };
                std::uint32_t cp;
                if (!read4(cp)) return fail("invalid escape");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    std::uint32_t low;
                    if (pos_ + 2 > n || data[pos_] != '\\' || data[pos_ + 1] != 'u') return fail("lone surrogate");
                    pos_ += 2;
                    if (!read4(low) || low < 0xDC00 || low > 0xDFFF) return fail("lone surrogate");
                    // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
                    // U+1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    return fail("lone surrogate");
                }
                if (out) append_utf8(*out, cp);
                break;
            }
            default: return fail("invalid escape");
        }
    }
}

bool JsonScan::scan_number() {
    const std::size_t n = s_.size();
    auto digit = [&](std::size_t i) { return i < n && s_[i] >= '0' && s_[i] <= '9'; };
    if (pos_ < n && s_[pos_] == '-') ++pos_;
    if (!digit(pos_)) return fail("invalid number");
    // A leading zero ends the integer part, so "01" yields the token "0" and the leftover "1" is
    // refused by whichever call next expects a comma, a bracket or the end.
    if (s_[pos_] == '0') {
        ++pos_;
    } else {
        while (digit(pos_)) ++pos_;
    }
    if (pos_ < n && s_[pos_] == '.') {
        ++pos_;
        if (!digit(pos_)) return fail("invalid number");
        while (digit(pos_)) ++pos_;
    }
    if (pos_ < n && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
        ++pos_;
        if (pos_ < n && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
        if (!digit(pos_)) return fail("invalid number");
        while (digit(pos_)) ++pos_;
    }
    return true;
}

// Checks no further than the word itself; in "nullx" the "x" is left for the next call to refuse.
bool JsonScan::literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return fail("invalid literal");
    pos_ += word.size();
    return true;
}

bool JsonScan::read_string(std::string& out) {
    if (peek() != Kind::String) return fail("expected a string");
    out.clear();
    return scan_string(&out);
}

bool JsonScan::read_null() {
    if (peek() != Kind::Null) return fail("expected null");
    return literal("null");
}

bool JsonScan::number_text(std::string_view& out) {
    if (peek() != Kind::Number) return fail("expected a number");
    // Taken after peek, which has already passed the white space. The result is a view into the
    // scanned text and lives no longer than that text.
    const std::size_t start = pos_;
    if (!scan_number()) return false;
    out = s_.substr(start, pos_ - start);
    return true;
}

bool JsonScan::read_unsigned(std::uint64_t& out) {
    std::string_view t;
    if (!number_text(t)) return false;
    out = 0;
    for (char c : t) {
        // The token is valid JSON here but may have a sign, fraction or exponent, so "-1", "1.0"
        // and "1e3" all end up refused.
        if (c < '0' || c > '9') return fail("invalid value: " + std::string(t) + ", expected an unsigned integer");
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (out > (~0ull - d) / 10) return fail("number out of range");
        out = out * 10 + d;
    }
    return true;
}

// Uses a loop and a fixed stack instead of recursion, so nesting in the input cannot exhaust the
// call stack. In {"a":[1]} the stack grows to `{[`, the "]" pops it to `{`, and the "}" empties it
// and ends the call.
bool JsonScan::skip_value() {
    char stack[max_depth];
    std::size_t depth = 0;
    bool first = true;  // inside the innermost container, before its first item
    for (;;) {
        if (depth > 0) {
            skip_ws();
            if (pos_ >= s_.size()) return fail("unexpected end of text");
            const char close = stack[depth - 1] == '{' ? '}' : ']';
            if (s_[pos_] == close) {
                if (!first) {
                    std::size_t back = pos_;
                    while (back > 0 && is_ws(s_[back - 1])) --back;
                    if (s_[back - 1] == ',') return fail("trailing comma");
                }
                ++pos_;
                --depth;
                // The container just closed was an item of the one around it, so that one now
                // needs a comma or its end. This is why a single flag serves all levels.
                first = false;
                if (depth == 0) return true;
                continue;
            }
            if (!first && !expect(',')) return false;
            if (stack[depth - 1] == '{') {
                skip_ws();
                if (pos_ >= s_.size() || s_[pos_] != '"') return fail("expected a member name");
                if (!scan_string(nullptr) || !expect(':')) return false;
            }
            first = false;
        }
        switch (peek()) {
            case Kind::Null:
                if (!literal("null")) return false;
                break;
            case Kind::Bool:
                if (!(s_[pos_] == 't' ? literal("true") : literal("false"))) return false;
                break;
            case Kind::Number:
                if (!scan_number()) return false;
                break;
            case Kind::String:
                if (!scan_string(nullptr)) return false;
                break;
            case Kind::Array:
            case Kind::Object:
                if (depth == max_depth) return fail("recursion limit exceeded");
                stack[depth++] = s_[pos_++];
                first = true;
                // An opened container is not yet a finished value, so this goes round again
                // without reaching the depth test below.
                continue;
            case Kind::End: return fail("unexpected end of text");
            case Kind::Invalid: return fail("expected a value");
        }
        if (depth == 0) return true;
    }
}

// White space is skipped first so that the text starts at the value. The view is raw, with escapes
// undecoded, and `out` is left alone on failure.
bool JsonScan::capture(std::string_view& out) {
    skip_ws();
    const std::size_t start = pos_;
    if (!skip_value()) return false;
    out = s_.substr(start, pos_ - start);
    return true;
}

bool JsonScan::finish() {
    if (failed()) return false;
    skip_ws();
    if (pos_ != s_.size()) return fail("trailing characters");
    return true;
}

}  // namespace orvo::ai
