// The host's reader of daemon lines and the line splitter.
#include "vm/guest_line.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orvo::vm {
namespace {

TEST(GuestLine, RepliesAndNotifications) {
    auto ok = parse_guest_line(R"({"id":4,"result":{"content":"x"}})");
    ASSERT_TRUE(ok);
    const auto& r = std::get<GuestReply>(*ok);
    EXPECT_EQ(r.id, 4u);
    EXPECT_TRUE(r.reply.success);
    EXPECT_EQ((*r.reply.result)["content"], "x");

    auto err = parse_guest_line(R"({"id":5,"error":"nope"})");
    ASSERT_TRUE(err);
    EXPECT_FALSE(std::get<GuestReply>(*err).reply.success);
    EXPECT_EQ(std::get<GuestReply>(*err).reply.error, "nope");

    auto ev = parse_guest_line(
        R"({"method":"exit","params":{"process_id":"p","code":-9,"exit_text":"killed","oom":1}})");
    ASSERT_TRUE(ev);
    const auto& e = std::get<VmEvent>(*ev);
    EXPECT_EQ(e.method, "exit");
    EXPECT_EQ(e.process_id, "p");
    EXPECT_EQ(e.code, -9);
    EXPECT_EQ(e.exit_text, "killed");
    EXPECT_EQ(e.oom, 1u);

    // A notification without params is accepted, so the fields read from params have to be
    // optional.
    auto ready = parse_guest_line(R"({"method":"ready"})");
    ASSERT_TRUE(ready);
    EXPECT_EQ(std::get<VmEvent>(*ready).method, "ready");
}

TEST(GuestLine, MalformedLinesAreProtocolErrors) {
    // The cases cover text that is no JSON object, ids that are negative, repeated or paired with
    // a method, and params of the wrong type. The code 4294967296 is 2^32, one past what 32 bits
    // can hold, and must be refused rather than wrapped to 0.
    for (const char* bad : {"", "not json", "[1]", R"({"id":-1,"result":1})", R"({"id":1,"method":"x"})",
                            R"({"foo":1})", R"({"method":3})", R"({"method":"exit","params":[]})",
                            R"({"method":"exit","params":{"code":"3"}})",
                            R"({"method":"exit","params":{"code":4294967296}})",
                            R"({"method":"stdout","params":{"data":1}})", R"({"id":1,"id":2})"}) {
        auto r = parse_guest_line(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().kind, VmError::Kind::ProtocolError) << bad;
        EXPECT_TRUE(r.error().display().starts_with("wire protocol error: ")) << bad;
    }
}

TEST(GuestLine, TooLongLinesAreReportedAndSkipped) {
    // One byte over the limit, and no JSON either: the expected kind shows that the length is
    // judged before the text is parsed.
    std::string big(kMaxGuestLine + 1, 'a');
    auto r = parse_guest_line(big);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, VmError::Kind::MessageTooLarge);

    // With a limit of 8, "abc" and "de" join across two feeds into a line of 5. "0123456" is still
    // within the limit at 7, but "789" brings it to 10, so that line is reported by its size. The
    // splitter then picks up again at the newline and gives "ok".
    LineSplitter split(8);
    std::vector<LineSplitter::Line> lines;
    auto take = [&](LineSplitter::Line l) { lines.push_back(std::move(l)); };
    split.feed("abc", take);
    split.feed("de\n0123456", take);
    split.feed("789\nok\n", take);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "abcde");
    EXPECT_EQ(lines[1].oversize, 10u);
    EXPECT_EQ(lines[2].text, "ok");
    EXPECT_EQ(lines[2].oversize, 0u);
}

}  // namespace
}  // namespace orvo::vm
