/*
 * Pins the 47-byte frame layout in both directions, the generator of message ids and the window
 * that drops repeated ids. The frame tests compare exact bytes and error texts, so a change in
 * field order, in the order of checks or in the size limit shows up. The generator and the window
 * take their clock, and the generator its random bytes, from the test, so times and ids can be
 * worked out by hand.
 */
#include "comm/gateway/gateway_frame.h"

#include <gtest/gtest.h>

#include <string>

#include "comm/gateway/dedup_window.h"
#include "comm/gateway/ulid.h"

namespace orvo::comm {
namespace {

// Builds a header whose declared length is independent of the payload that follows, so that the
// two can disagree. The length goes big-endian into bytes 3 to 6: 32768 is 0x8000 and becomes 00
// 00 80 00.
std::string header(std::uint8_t version, std::uint32_t len, std::size_t payload_bytes) {
    std::string h(kFrameHeaderSize, '\0');
    h[0] = static_cast<char>(version);
    h[1] = 7;
    h[3] = static_cast<char>(len >> 24);
    h[4] = static_cast<char>(len >> 16);
    h[5] = static_cast<char>(len >> 8);
    h[6] = static_cast<char>(len);
    return h + std::string(payload_bytes, 'x');
}

TEST(GatewayFrame, DecodeChecksInOrder) {
    struct Case {
        std::string bytes;
        std::string error;  // empty: decodes
        std::size_t payload = 0;
    };
    // The second case has a wrong version byte too, but the error is the short read, so the header
    // size is checked before the version. A header that declares 10 bytes needs 47 + 10 = 57; with
    // 12 present, the two extra bytes are left out of the payload.
    const Case cases[] = {
        {std::string(46, '\x01'), "short read: need 47 bytes, got 46"},
        {std::string(46, '\x02'), "short read: need 47 bytes, got 46"},
        {header(1, 0, 0), "", 0},
        {header(2, 0, 0), "unsupported protocol version: got 2, want 1"},
        {header(1, 32768, 32768), "", 32768},
        {header(1, 32769, 32769), "payload exceeds maximum size (32769 > 32768)"},
        {header(1, 10, 9), "short read: need 57 bytes, got 56"},
        {header(1, 10, 12), "", 10},
    };
    for (const auto& c : cases) {
        auto f = decode_frame(c.bytes);
        if (c.error.empty()) {
            ASSERT_TRUE(f) << f.error().to_string();
            EXPECT_EQ(f->payload.size(), c.payload);
            EXPECT_EQ(f->payload_len, c.payload);
        } else {
            ASSERT_FALSE(f);
            EXPECT_EQ(f.error().to_string(), c.error);
        }
    }
}

TEST(GatewayFrame, EncodeLaysOutTheHeaderBigEndian) {
    GatewayFrame h{.sequence = 1, .frame_type = 200, .flags = 0xff};
    for (std::size_t i = 0; i < 16; ++i) h.message_id[i] = static_cast<std::uint8_t>(i);
    auto bytes = encode_frame(h, std::string(256, 'p'));
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->size(), 47u + 256u);
    // Type 200 is 0xc8, and the payload length of 256 is 0x100, written as 00 00 01 00.
    EXPECT_EQ(bytes->substr(0, 7), std::string("\x01\xc8\xff\x00\x00\x01\x00", 7));
    // The sequence number fills the last eight header bytes, 39 to 46, with the lowest byte at the
    // end.
    EXPECT_EQ(bytes->substr(39, 8), std::string("\0\0\0\0\0\0\0\x01", 8));
    // The id starts at byte 7. The cast makes the comparison independent of whether char is
    // signed.
    EXPECT_EQ(static_cast<std::uint8_t>((*bytes)[7 + 15]), 15);
    auto back = decode_frame(*bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->frame_type, 200);
    EXPECT_EQ(back->flags, 0xff);
    EXPECT_EQ(back->sequence, 1u);
    EXPECT_EQ(back->message_id, h.message_id);

    // The limit is inclusive: 32768 bytes still encode, to 47 + 32768 = 32815, and one more is
    // refused.
    EXPECT_EQ(encode_frame({}, std::string(32768, 'a'))->size(), 32815u);
    auto big = encode_frame({}, std::string(32769, 'a'));
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().to_string(), "payload exceeds maximum size (32769 > 32768)");
}

TEST(GatewayFrame, IdTextIsUuidGrouped) {
    FrameId id{};
    // Byte i becomes the same hex digit twice, 00, 11 up to ff, so a swapped or dropped byte is
    // visible in the text.
    for (std::size_t i = 0; i < 16; ++i) id[i] = static_cast<std::uint8_t>(i * 0x11);
    EXPECT_EQ(id_text(id), "00112233-4455-6677-8899-aabbccddeeff");
}

TEST(Ulid, TimePartAndCarryWithinOneMillisecond) {
    std::uint64_t now = 1704067200000;
    std::uint8_t fill = 0xfe;
    // Both sources capture by reference, so the test can change the time and the last random byte
    // between calls. The other random bytes are 0x10.
    UlidGenerator gen([&] { return now; }, [&](std::uint8_t* out, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) out[i] = i + 1 == n ? fill : 0x10;
    });
    auto a = gen.next();
    // The first six bytes are the time in milliseconds, big-endian: 1704067200000 is
    // 0x018cc251f400.
    EXPECT_EQ(std::string(a.begin(), a.begin() + 6), std::string("\x01\x8c\xc2\x51\xf4\x00", 6));
    EXPECT_EQ(a[15], 0xfe);
    auto b = gen.next();  // same millisecond: +1
    EXPECT_EQ(b[15], 0xff);
    auto c = gen.next();  // 0xff carries into byte 14
    EXPECT_EQ(c[15], 0x00);
    EXPECT_EQ(c[14], 0x11);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    now += 1;
    fill = 0x01;
    auto d = gen.next();  // a new millisecond: fresh random part
    // One millisecond later the time part ends in f401, and byte 15 is the new fill value instead
    // of the previous id plus one.
    EXPECT_EQ(d[5], 0x01);
    EXPECT_EQ(d[15], 0x01);
}

TEST(DedupWindow, RemembersFiveMinutesAndAThousandIds) {
    auto t = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    DedupWindow w([&] { return t; });
    // Spreads n over the first and the last byte, so 1000, which is 0x03e8, gives 0x03 and 0xe8.
    auto id = [](int n) {
        FrameId f{};
        f[0] = static_cast<std::uint8_t>(n >> 8);
        f[15] = static_cast<std::uint8_t>(n);
        return f;
    };
    // The call both asks and records: the first one answers false and stores the id, so the second
    // answers true.
    EXPECT_FALSE(w.seen_recently(id(1)));
    EXPECT_TRUE(w.seen_recently(id(1)));
    EXPECT_FALSE(w.seen_recently(id(2)));  // one byte differs
    t += std::chrono::seconds(200);
    EXPECT_TRUE(w.seen_recently(id(1)));  // does not refresh the entry
    t += std::chrono::seconds(100);
    EXPECT_TRUE(w.seen_recently(id(1)));  // exactly 300 s: kept
    t += std::chrono::seconds(1);
    // Had the query at 200 s renewed the entry, it would be only 101 s old here and still be
    // found.
    EXPECT_FALSE(w.seen_recently(id(1)));  // 301 s: recorded afresh

    DedupWindow full([&] { return t; });
    // The ids 1000 to 1999 fill the window to its limit of a thousand, all at the same time, so
    // age plays no part.
    for (int i = 0; i < 1000; ++i) ASSERT_FALSE(full.seen_recently(id(1000 + i)));
    EXPECT_FALSE(full.seen_recently(id(5000)));  // evicts the oldest
    EXPECT_FALSE(full.seen_recently(id(1000)));
    // Adding 5000 pushed out 1000, and asking for 1000 recorded it again and pushed out 1001. The
    // oldest id left is therefore 1002.
    EXPECT_TRUE(full.seen_recently(id(1002)));
}

}  // namespace
}  // namespace orvo::comm
