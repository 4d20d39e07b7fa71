// KDE Connect's message records read from the values its daemon sends.
#include <gtest/gtest.h>

#include <string>

#include "platform/kdeconnect_message.h"

namespace orvo::platform {
namespace {

// The value of `text` in its wire form, as a reply off the bus holds it.
struct Owned {
    GVariant* v = nullptr;
    explicit Owned(const char* text) {
        GVariant* parsed = g_variant_parse(nullptr, text, nullptr, nullptr, nullptr);
        if (!parsed) return;
        GBytes* bytes = g_variant_get_data_as_bytes(parsed);
        v = g_variant_ref_sink(g_variant_new_from_bytes(g_variant_get_type(parsed), bytes, TRUE));
        g_bytes_unref(bytes);
        g_variant_unref(parsed);
    }
    ~Owned() {
        if (v) g_variant_unref(v);
    }
};

TEST(PhoneMessageRecord, ReadsTheRecordAndRefusesOtherValues) {
    Owned full("(1, 'see you', [('+15551234567',)], int64 1700000100000, 2, 1, int64 7, 12, int64 -1, "
               "[(int64 0, 'image/jpeg', '', 'f0')])");
    ASSERT_NE(full.v, nullptr);
    auto m = read_phone_message(full.v);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->body, "see you");
    EXPECT_EQ(m->addresses, std::vector<std::string>{"+15551234567"});
    EXPECT_EQ(m->date_ms, 1700000100000);
    EXPECT_TRUE(m->from_me);
    EXPECT_EQ(m->thread, 7);
    EXPECT_EQ(m->id, 12);
    EXPECT_EQ(m->attachments, std::vector<std::string>{"image/jpeg"});

    Owned boxed("<<(1, 'hi', @a(s) [], int64 5, 1, 0, int64 3, 4, int64 0, @a(xsss) [])>>");
    m = read_phone_message(boxed.v);
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->from_me);
    EXPECT_EQ(m->id, 4);

    // An older record of seven members: no id, no attachments.
    Owned short_record("(1, 'hi', @a(s) [], int64 5, 1, 0, int64 3)");
    m = read_phone_message(short_record.v);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->id, 0);
    EXPECT_EQ(m->thread, 3);

    for (const char* other : {"'text'", "(1, 'hi', @a(s) [], int64 5, 1, 0)", "(1, 'hi', ['x'], int64 5, 1, 0, int64 3)",
                              "<<<<<(1, 'hi', @a(s) [], int64 5, 1, 0, int64 3)>>>>>"}) {
        Owned v(other);
        ASSERT_NE(v.v, nullptr) << other;
        EXPECT_FALSE(read_phone_message(v.v)) << other;
    }
    EXPECT_FALSE(read_phone_message(nullptr));
}

}  // namespace
}  // namespace orvo::platform
