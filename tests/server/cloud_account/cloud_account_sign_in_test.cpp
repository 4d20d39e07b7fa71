// The sign-in table's lifetime, the cloud's web address and the reading of
// the model gateway's usage document.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "server/cloud_account/account_service.h"
#include "server/cloud_account/sign_in.h"

namespace orvo::server {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Calls the sign-in functions and the usage reader directly, without starting the program.
// start_sign_in adds a record to a PendingSignIns table and returns its state, the key by which
// find, sign_in_status and complete_sign_in look it up later. The table takes its clock from
// outside, so lifetimes are tested by moving a variable: a record is still found after 599 seconds
// and gone at exactly 600.
TEST(SignInTable, RecordsExpireAfterTenMinutesInTheStatusAndTheCallback) {
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    PendingSignIns table([&] { return now; });
    auto start = start_sign_in(table, "https://api.orvo.example/", 27895, false);
    EXPECT_EQ(sign_in_status(table, start.state), (json{{"status", "pending"}}));
    now += 599s;
    EXPECT_TRUE(table.find(start.state));
    now += 1s;
    EXPECT_FALSE(table.find(start.state));
    EXPECT_EQ(sign_in_status(table, start.state), (json{{"status", "expired"}}));
    const auto page = complete_sign_in(table, SignInParts{}, SignInCallback{"c", start.state, std::nullopt});
    EXPECT_NE(page.find("Invalid or expired OAuth state"), std::string::npos);
}

TEST(SignInTable, TwoStartsGiveTwoStatesAndTheWebBaseDropsTheApiHost) {
    PendingSignIns table;
    auto a = start_sign_in(table, "https://api.orvo.example/", 27895, true);
    auto b = start_sign_in(table, "https://api.orvo.example/", 27895, false);
    EXPECT_NE(a.state, b.state);
    EXPECT_TRUE(table.find(a.state)->ravik);
    EXPECT_FALSE(table.find(b.state)->ravik);
    EXPECT_TRUE(a.authorize_url.starts_with("https://orvo.example/oauth/authorize?response_type=code&"));
    EXPECT_NE(a.authorize_url.find("&scope=openid%20profile%20email&"), std::string::npos);

    // The leading "api." and the trailing slashes go, while port and path stay. A host without
    // that label keeps its name, and text that is not an address comes back untouched, slash
    // included.
    EXPECT_EQ(web_base_url("https://api.orvo.example:8443/v1//"), "https://orvo.example:8443/v1");
    EXPECT_EQ(web_base_url("http://127.0.0.1:9/"), "http://127.0.0.1:9");
    EXPECT_EQ(web_base_url("not a url/"), "not a url/");
}

TEST(RavikUsageDocument, OddMembersCountAsZero) {
    const auto now = std::chrono::system_clock::now();
    struct Case {
        const char* doc;
        std::uint64_t limit, remaining;
        bool reset;
        const char* pool;
    };
    // Numbers that are negative or written with a fraction count as zero, so a used value of 2.0
    // leaves all 3 remaining. Using 9 of 3 stops at 0 instead of wrapping below it in the unsigned
    // type. A document that is not an object gives zeros throughout.
    const Case cases[] = {
        {R"({"all_models":{"session_limit":8,"session_used":1,"session_reset_seconds":3600}})", 8, 7, true, ""},
        {R"({"all_models":{"session_limit":3,"session_used":9}})", 3, 0, false, ""},
        {R"({"all_models":{"session_limit":3,"session_used":2.0,"session_reset_seconds":3600.5}})", 3, 3, false, ""},
        {R"({"all_models":{"session_limit":-3,"session_reset_seconds":-5},"grants":{"free_available":1}})", 0, 0, false,
         "free"},
        {R"({"grants":{"free_available":0,"gift_available":0,"credits":{"balance_cents":3}}})", 0, 0, false, "credits"},
        {R"([1,2])", 0, 0, false, ""},
    };
    for (const auto& c : cases) {
        auto u = read_ravik_usage(json::parse(c.doc), now);
        EXPECT_EQ(u.session_limit, c.limit) << c.doc;
        EXPECT_EQ(u.session_remaining, c.remaining) << c.doc;
        EXPECT_EQ(!u.session_reset.empty(), c.reset) << c.doc;
        EXPECT_EQ(u.active_pool, c.pool) << c.doc;
        EXPECT_TRUE(u.updated_at.ends_with("+00:00")) << u.updated_at;
    }
}

}  // namespace
}  // namespace orvo::server
