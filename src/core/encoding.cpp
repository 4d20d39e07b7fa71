/*
 * Turns bytes into base64, base64url and hex text and back, and writes bytes as a C++ string
 * literal. The base64 functions are thin wrappers over one encoder and one decoder, which differ
 * only in alphabet and padding rule; each decoding table is built from the same alphabet string
 * the encoder indexes. Decoding stops at the first error and returns a DecodeError instead of
 * partial output, and message() turns that into text. No state is shared beyond the constant
 * tables.
 */
#include "core/encoding.h"

#include <array>
#include <iterator>

#include <fmt/format.h>

#include "core/text.h"

namespace orvo::core {

namespace {

// Symbol values run from 0 to 63, so 0xff in a table cannot be mistaken for one.
constexpr std::uint8_t kInvalid = 0xff;
constexpr char kPad = '=';

using DecodeTable = std::array<std::uint8_t, 256>;

// Inverts an alphabet: the entry for a symbol's byte is its position, and all other bytes keep
// kInvalid. "=" is in neither alphabet, so the decoder has to test for it before or apart from the
// lookup.
constexpr DecodeTable make_table(std::string_view alphabet) {
    DecodeTable t{};
    t.fill(kInvalid);
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    return t;
}

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr DecodeTable kStandardTable = make_table(kStandard);
constexpr DecodeTable kUrlSafeTable = make_table(kUrlSafe);

enum class Padding { required, forbidden };

// Packs three bytes into 24 bits and emits them as four 6-bit symbols, highest first. A remainder
// of one byte gives two symbols and of two bytes three, filled up to four with "=" when `pad` is
// set. Empty input gives empty text.
std::string encode(std::string_view in, std::string_view alphabet, bool pad) {
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    // The step through unsigned char stops a byte of 0x80 or more from being sign-extended, which
    // would set bits belonging to its neighbours.
    auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])); };
    std::size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        out.push_back(alphabet[v >> 18 & 63]);
        out.push_back(alphabet[v >> 12 & 63]);
        out.push_back(alphabet[v >> 6 & 63]);
        out.push_back(alphabet[v & 63]);
    }
    const std::size_t rest = in.size() - i;
    if (rest == 0) return out;
    // The missing low bytes count as zero, so the spare bits come out zero, as decode demands. The
    // single byte "M" (0x4d) gives v = 0x4d0000, indices 19 and 16, hence "TQ==".
    std::uint32_t v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    out.push_back(alphabet[v >> 18 & 63]);
    out.push_back(alphabet[v >> 12 & 63]);
    if (rest == 2) out.push_back(alphabet[v >> 6 & 63]);
    if (pad) out.append(rest == 1 ? "==" : "=");
    return out;
}

// The symbol is kept as a number, so message() prints "*" as 42.
DecodeError bad_symbol(std::size_t offset, char c) {
    return {.kind = DecodeErrorKind::invalid_symbol, .offset = offset, .symbol = static_cast<std::uint8_t>(c)};
}

// Errors are looked for in this order, so every text has one answer:
// 1. the first byte, from the left, that is not in the alphabet, in every
//    group but the last ("=" included there);
// 2. in the last group (one to four bytes): "=" in its first two places, a
//    symbol after "=" (reported at the first "="), or a byte not in the
//    alphabet;
// 3. a last group of one symbol (invalid_length);
// 4. padding that is missing, short or not allowed (invalid_padding);
// 5. non-zero spare bits in the last symbol (invalid_last_symbol).
std::expected<std::string, DecodeError> decode(std::string_view in, const DecodeTable& table, Padding padding) {
    auto value = [&](char c) { return table[static_cast<unsigned char>(c)]; };
    const std::size_t n = in.size();
    const std::size_t rem = n % 4;
    // Every complete group except the last one, which may hold padding.
    const std::size_t body = n < 4 ? 0 : n - rem - (rem == 0 ? 4 : 0);
    std::string out;
    out.reserve(n / 4 * 3 + 3);
    for (std::size_t i = 0; i < body; i += 4) {
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            std::uint8_t m = value(in[i + k]);
            if (m == kInvalid) return std::unexpected(bad_symbol(i + k, in[i + k]));
            v = v << 6 | m;
        }
        out.push_back(static_cast<char>(v >> 16));
        out.push_back(static_cast<char>(v >> 8 & 0xff));
        out.push_back(static_cast<char>(v & 0xff));
    }

    std::size_t symbols = 0;
    std::size_t pads = 0;
    std::size_t first_pad = 0;
    std::uint8_t last_symbol = 0;
    std::uint32_t v = 0;
    // Here n - body is at most four: 8 characters give body 4, 6 also give 4, and 4 or fewer give
    // 0.
    for (std::size_t i = body; i < n; ++i) {
        const char c = in[i];
        if (c == kPad) {
            if (i - body < 2) return std::unexpected(bad_symbol(i, c));
            if (pads++ == 0) first_pad = i;
            continue;
        }
        if (pads > 0) return std::unexpected(bad_symbol(first_pad, kPad));
        std::uint8_t m = value(c);
        if (m == kInvalid) return std::unexpected(bad_symbol(i, c));
        last_symbol = static_cast<std::uint8_t>(c);
        // Symbols are packed from the top of the 32 bits (shifts 26, 20, 14, 8), so the output
        // bytes sit at the same place however many symbols there are.
        v |= static_cast<std::uint32_t>(m) << (26 - 6 * symbols);
        ++symbols;
    }
    // Six bits cannot fill a byte. "QUJDR" has body 4 and one symbol left, so the reported length
    // is 5.
    if (n > 0 && symbols < 2)
        return std::unexpected(DecodeError{.kind = DecodeErrorKind::invalid_length, .length = body + symbols});
    if (padding == Padding::required ? (symbols + pads) % 4 != 0 : pads > 0)
        return std::unexpected(DecodeError{.kind = DecodeErrorKind::invalid_padding});

    const std::size_t bytes = symbols * 6 / 8;
    // Masks the bits below the whole bytes. "TR==" gives v = 0x4d100000 with one byte, so spare is
    // 0x00ffffff and the leftover 0x100000 is refused; accepting it would let "TQ==" and "TR=="
    // decode to the same byte.
    const std::uint32_t spare = ~std::uint32_t{0} >> (bytes * 8);
    if ((v & spare) != 0)
        return std::unexpected(DecodeError{
            .kind = DecodeErrorKind::invalid_last_symbol, .offset = body + symbols - 1, .symbol = last_symbol});
    for (std::size_t k = 0; k < bytes; ++k) out.push_back(static_cast<char>(v >> (24 - 8 * k) & 0xff));
    return out;
}

}  // namespace

std::string DecodeError::message() const {
    switch (kind) {
        case DecodeErrorKind::invalid_symbol: return fmt::format("Invalid symbol {}, offset {}.", symbol, offset);
        case DecodeErrorKind::invalid_length: return fmt::format("Invalid input length: {}", length);
        case DecodeErrorKind::invalid_last_symbol:
            return fmt::format("Invalid last symbol {}, offset {}.", symbol, offset);
        case DecodeErrorKind::invalid_padding: return "Invalid padding";
    }
    // Reached only if `kind` holds a value outside the enumerators.
    return "Invalid input";
}

std::string encode_base64(std::string_view bytes) { return encode(bytes, kStandard, true); }
std::expected<std::string, DecodeError> decode_base64(std::string_view text) {
    return decode(text, kStandardTable, Padding::required);
}

std::string encode_base64url(std::string_view bytes) { return encode(bytes, kUrlSafe, true); }
std::expected<std::string, DecodeError> decode_base64url(std::string_view text) {
    return decode(text, kUrlSafeTable, Padding::required);
}

std::string encode_base64url_nopad(std::string_view bytes) { return encode(bytes, kUrlSafe, false); }
std::expected<std::string, DecodeError> decode_base64url_nopad(std::string_view text) {
    return decode(text, kUrlSafeTable, Padding::forbidden);
}

std::string encode_hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0f]);
    }
    return out;
}

std::expected<std::string, DecodeError> decode_hex(std::string_view text) {
    // Checked before any digit, so odd text reports its length even if it also holds bad symbols;
    // the loop can then read i + 1 without a bounds test.
    if (text.size() % 2 != 0)
        return std::unexpected(DecodeError{.kind = DecodeErrorKind::invalid_length, .length = text.size()});
    std::string out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int hi = hex_digit_value(text[i]);
        if (hi < 0) return std::unexpected(bad_symbol(i, text[i]));
        int lo = hex_digit_value(text[i + 1]);
        if (lo < 0) return std::unexpected(bad_symbol(i + 1, text[i + 1]));
        out.push_back(static_cast<char>(hi << 4 | lo));
    }
    return out;
}

// Appends to `out` without clearing it. Long content is split into adjacent literals, which the
// compiler joins again.
void append_cpp_literal(std::string& out, std::string_view bytes) {
    constexpr std::size_t k_line = 100;
    std::size_t col = 0;
    out += '"';
    for (unsigned char c : bytes) {
        // Tested before each byte, so an escape is never split; a piece may reach 103 columns.
        if (col >= k_line) {
            out += "\"\n        \"";
            col = 0;
        }
        // "?" is escaped as well, so no trigraph can form.
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out += static_cast<char>(c);
            col += 1;
        } else {
            // Three octal digits are the most an escape takes, so a digit that follows stays
            // separate: a newline and then "7" become \0127.
            fmt::format_to(std::back_inserter(out), "\\{:03o}", static_cast<unsigned>(c));
            col += 4;
        }
    }
    out += '"';
}

}  // namespace orvo::core
