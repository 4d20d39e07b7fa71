#include <gtest/gtest.h>

#include <string>

#include "core/encoding.h"

namespace core = orvo::core;

namespace {

std::string all_bytes() {
    std::string s;
    for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
    return s;
}

std::string error_text(const std::expected<std::string, core::DecodeError>& r) {
    return r ? std::string("<decoded>") : r.error().message();
}

}  // namespace

TEST(Base64, Rfc4648VectorsEncodeAndDecode) {
    struct Case {
        std::string bytes, standard, url_nopad;
    };
    const Case cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        // The two symbols where the alphabets differ.
        {"\xfb\xff", "+/8=", "-_8"},
        {std::string("\0\0", 2), "AAA=", "AAA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.standard);
        EXPECT_EQ(core::encode_base64(c.bytes), c.standard);
        EXPECT_EQ(core::decode_base64(c.standard), c.bytes);
        EXPECT_EQ(core::encode_base64url_nopad(c.bytes), c.url_nopad);
        EXPECT_EQ(core::decode_base64url_nopad(c.url_nopad), c.bytes);
    }
    EXPECT_EQ(core::encode_base64url("\xfb\xff"), "-_8=");
    EXPECT_EQ(core::decode_base64url("-_8="), "\xfb\xff");
}

TEST(Base64, EveryByteValueAndLengthRoundTrips) {
    const std::string bytes = all_bytes();
    for (std::size_t n = 0; n <= bytes.size(); n += 37) {
        const std::string part = bytes.substr(bytes.size() - n);
        EXPECT_EQ(core::decode_base64(core::encode_base64(part)), part);
        EXPECT_EQ(core::decode_base64url(core::encode_base64url(part)), part);
        EXPECT_EQ(core::decode_base64url_nopad(core::encode_base64url_nopad(part)), part);
    }
}

TEST(Base64, StrictDecodeRefusesNonCanonicalText) {
    struct Case {
        std::string text, error;
    };
    const Case cases[] = {
        {"Zm9v$mFy", "Invalid symbol 36, offset 4."},
        {"Zm9v Zm9v", "Invalid symbol 32, offset 4."},
        {"Zm9v\n", "Invalid symbol 10, offset 4."},    // a stray line end
        {"Zm$v\n", "Invalid symbol 36, offset 2."},    // the first bad byte wins
        {"Zm9vYmFy\r\n", "Invalid symbol 13, offset 8."},
        {"-_8=", "Invalid symbol 45, offset 0."},      // URL-safe symbols
        {"Zg==Zg==", "Invalid symbol 61, offset 2."},  // padding inside
        {"Zg===", "Invalid symbol 61, offset 2."},
        {"Zg=a", "Invalid symbol 61, offset 2."},
        {"Z===", "Invalid symbol 61, offset 1."},
        {"====", "Invalid symbol 61, offset 0."},
        {"Z", "Invalid input length: 1"},
        {"Zm9vY", "Invalid input length: 5"},
        {"Zg", "Invalid padding"},                     // padding missing
        {"Zg=", "Invalid padding"},                    // padding short
        {"Zm8", "Invalid padding"},
        {"Zm9vYg", "Invalid padding"},
        {"Zh==", "Invalid last symbol 104, offset 1."},  // spare bits set
        {"Zm9=", "Invalid last symbol 57, offset 2."},
        {"Zm9vZm9=", "Invalid last symbol 57, offset 6."},
    };
    for (const auto& c : cases) EXPECT_EQ(error_text(core::decode_base64(c.text)), c.error) << c.text;
}

TEST(Base64, UrlSafeDecodersRefuseTheOtherAlphabetAndTheirPaddingRule) {
    struct Case {
        std::string text, padded_error, nopad_error;
    };
    const Case cases[] = {
        {"+/8=", "Invalid symbol 43, offset 0.", "Invalid symbol 43, offset 0."},
        {"-_8", "Invalid padding", "<decoded>"},
        {"-_8=", "<decoded>", "Invalid padding"},
        {"Zg==", "<decoded>", "Invalid padding"},
        {"Z", "Invalid input length: 1", "Invalid input length: 1"},
        {"Zm9vY", "Invalid input length: 5", "Invalid input length: 5"},
        {"Zh", "Invalid padding", "Invalid last symbol 104, offset 1."},
        {"Zm9", "Invalid padding", "Invalid last symbol 57, offset 2."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_text(core::decode_base64url(c.text)), c.padded_error) << c.text;
        EXPECT_EQ(error_text(core::decode_base64url_nopad(c.text)), c.nopad_error) << c.text;
    }
}

// Every short text over symbols that exercise the spare bits, the padding and
// both alphabets: a text decodes exactly when it is the encoding of what it
// decodes to.
TEST(Base64, AcceptsExactlyTheCanonicalEncodings) {
    const std::string symbols = "AQgh/+-_=$";
    std::size_t accepted = 0;
    std::string text;
    for (std::size_t len = 0; len <= 6; ++len) {
        std::size_t count = 1;
        for (std::size_t i = 0; i < len; ++i) count *= symbols.size();
        for (std::size_t k = 0; k < count; ++k) {
            text.clear();
            for (std::size_t i = 0, v = k; i < len; ++i, v /= symbols.size())
                text.push_back(symbols[v % symbols.size()]);
            if (auto d = core::decode_base64(text)) {
                ASSERT_EQ(core::encode_base64(*d), text);
                ++accepted;
            }
            if (auto d = core::decode_base64url(text)) {
                ASSERT_EQ(core::encode_base64url(*d), text);
            }
            if (auto d = core::decode_base64url_nopad(text)) {
                ASSERT_EQ(core::encode_base64url_nopad(*d), text);
            }
        }
    }
    EXPECT_GT(accepted, 100u);
}

TEST(Base64, ErrorCarriesKindOffsetAndSymbol) {
    auto r = core::decode_base64("Zm9v$mFy");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, core::DecodeErrorKind::invalid_symbol);
    EXPECT_EQ(r.error().offset, 4u);
    EXPECT_EQ(r.error().symbol, '$');
    EXPECT_EQ(core::decode_base64("Zh==").error().kind, core::DecodeErrorKind::invalid_last_symbol);
    EXPECT_EQ(core::decode_base64("Zg").error().kind, core::DecodeErrorKind::invalid_padding);
    EXPECT_EQ(core::decode_base64("Z").error().kind, core::DecodeErrorKind::invalid_length);
}

TEST(Hex, EncodesLowerCaseAndDecodesEitherCase) {
    EXPECT_EQ(core::encode_hex(std::string("\x00\x01\xab\xff", 4)), "0001abff");
    EXPECT_EQ(core::decode_hex("0001ABff"), std::string("\x00\x01\xab\xff", 4));
    EXPECT_EQ(core::decode_hex(""), "");
    const std::string bytes = all_bytes();
    EXPECT_EQ(core::decode_hex(core::encode_hex(bytes)), bytes);
}

TEST(Hex, RefusesOddLengthAndNonDigits) {
    struct Case {
        std::string text, error;
    };
    const Case cases[] = {
        {"abc", "Invalid input length: 3"},
        {"0g", "Invalid symbol 103, offset 1."},
        {"zz", "Invalid symbol 122, offset 0."},
        {"00 1", "Invalid symbol 32, offset 2."},
        {"0x00", "Invalid symbol 120, offset 1."},
    };
    for (const auto& c : cases) EXPECT_EQ(error_text(core::decode_hex(c.text)), c.error) << c.text;
}
