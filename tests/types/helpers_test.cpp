/*
 * Checks the small helpers that turn loose input into usable values: durations, JSON fields,
 * labels, counts, times and program paths. Most cases are edge cases, where a helper must fall
 * back to a default, return an empty optional or pass an error on. The sorts are checked for
 * keeping the order of equal elements.
 */
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "support/temp_dir.h"
#include "types/helpers.h"

namespace t = orvo::types;
using nlohmann::json;

TEST(Helpers, ParseDurationSecs) {
    // A number counts once a unit follows it directly, and a bare number at the end means minutes:
    // "1h30" is 3600 + 30 * 60 = 5400. Other characters discard the digits before them, so "30 m"
    // gives 0 and "1.5h" loses the 1 and gives 5 * 3600 = 18000. A number too large gives 0. The
    // last literal is split because the 5 would otherwise be read as part of the hex escape.
    const std::vector<std::pair<std::string, std::uint64_t>> cases = {
        {"30m", 1800}, {"1h30m", 5400}, {"1h 30m", 5400}, {"90", 5400},  {"45s", 45},
        {"1h30", 5400}, {"", 0},       {"2d", 0},        {"1H", 0},     {"30 m", 0},
        {"1.5h", 18000}, {"  30m\n", 1800}, {"99999999999999999999s", 0}, {"h", 0}, {"\xC3\xA9" "5s", 5},
    };
    for (const auto& [text, secs] : cases) EXPECT_EQ(t::parse_duration_secs(text), secs) << text;
}

TEST(Helpers, TruncateOutputEndsOnACharacterBoundary) {
    std::string exact(50000, 'a');
    t::truncate_output(exact);
    EXPECT_EQ(exact.size(), 50000u);

    // The text is 50001 bytes long. Cutting at the limit of 50000 would keep half of the two-byte
    // character, so the cut moves back to 49999.
    std::string split(49999, 'a');
    split += "\xC3\xA9";  // bytes 50000 and 50001 form one character
    t::truncate_output(split);
    EXPECT_EQ(split.size(), 49999u);

    std::string longer(60000, 'b');
    t::truncate_output(longer);
    EXPECT_EQ(longer.size(), 50000u);
}

TEST(Helpers, JsonLookups) {
    json v = {{"surface_id", "s1"}, {"app", "a1"}, {"senderName", "Ann"}, {"data", {{"surface_id", "s2"}}}};
    EXPECT_EQ(t::surface_id_of("given", v), "given");
    EXPECT_EQ(t::surface_id_of(std::nullopt, v), "s1");
    // A field of the wrong type counts as missing and does not throw; the same goes for a value
    // that is not an object.
    EXPECT_EQ(t::surface_id_of(std::nullopt, json{{"surface_id", 5}}), std::nullopt);
    EXPECT_EQ(t::surface_id_of(std::nullopt, json::array()), std::nullopt);
    EXPECT_EQ(t::nested_surface_id_of(std::nullopt, v), "s2");
    EXPECT_EQ(t::nested_surface_id_of(std::nullopt, json{{"data", "x"}}), std::nullopt);
    EXPECT_EQ(t::app_of(std::nullopt, &v), "a1");
    EXPECT_EQ(t::app_of(std::nullopt, nullptr), std::nullopt);
    EXPECT_EQ(t::sender_name_of(&v), "Ann");
    EXPECT_EQ(t::sender_name_of(nullptr), std::nullopt);

    EXPECT_TRUE(t::is_webhook_payload(json{{"platformData", {{"channel", "webhook"}}}}));
    EXPECT_FALSE(t::is_webhook_payload(json{{"platformData", {{"channel", "Webhook"}}}}));
    EXPECT_FALSE(t::is_webhook_payload(json{{"channel", "webhook"}}));
    auto bad = orvo::core::parse_json_strict("{");
    ASSERT_FALSE(bad.has_value());
    // Given a failed parse, the helper hands the failure on, so a caller can tell "not a webhook"
    // from "not JSON".
    EXPECT_FALSE(t::is_webhook_payload(bad).has_value());
    EXPECT_TRUE(t::is_webhook_payload(orvo::core::parse_json_strict(R"({"platformData":{"channel":"webhook"}})")).value());

    // Text that does not parse is wrapped, trimmed, in an error object. Valid JSON of any type
    // comes back as it is, which is why the array below is not wrapped.
    EXPECT_EQ(t::json_or_error_object(orvo::core::parse_json_strict("  not json "), "  not json "),
              json({{"error", "not json"}}));
    EXPECT_EQ(t::json_or_error_object(orvo::core::parse_json_strict("[1]"), "[1]"), json::array({1}));

    EXPECT_EQ(t::parse_json_object_opt(std::string(" {\"a\":1} ")), json({{"a", 1}}));
    // Here the type does matter: an array is valid JSON but yields nothing, just like broken text.
    EXPECT_EQ(t::parse_json_object_opt(std::string("[1]")), std::nullopt);
    EXPECT_EQ(t::parse_json_object_opt(std::string("{")), std::nullopt);
    EXPECT_EQ(t::parse_json_object_opt(std::nullopt), std::nullopt);
}

TEST(Helpers, LabelsAndFallbacks) {
    EXPECT_EQ(t::sender_display_name(std::nullopt, ""), "Someone");
    EXPECT_EQ(t::sender_display_name(std::nullopt, "abcdefghij"), "abcdefgh");
    // The id is cut to 8 bytes, but byte 8 is the first of the three bytes of the last character,
    // so the whole character is dropped and 7 bytes remain.
    EXPECT_EQ(t::sender_display_name(std::nullopt, "abcdefg\xE2\x82\xAC"), "abcdefg");
    EXPECT_EQ(t::sender_display_name("Ann", "abc"), "Ann");
    EXPECT_EQ(t::session_key_or_thread(std::nullopt, "a1", "t9"), "agent:a1:thread:t9");
    EXPECT_EQ(t::session_key_or_thread("k", "a1", "t9"), "k");

    t::Result<std::string> failed = std::unexpected(t::CoreError::not_found());
    EXPECT_EQ(t::text_or_fallback(failed, "fb"), "fb");
    EXPECT_EQ(t::text_or_fallback(std::string("ok"), "fb"), "ok");
    EXPECT_EQ(t::chat_fallback_label(failed, "c1"), "(unresolved, fallback=chat-c1)");
    EXPECT_EQ(t::data_dir_or_current(std::unexpected(t::CoreError::data_dir("x"))), std::filesystem::path("."));

    EXPECT_EQ(t::failed_label("fetch", 3), "fetch (failed 3x)");
    EXPECT_EQ(t::failed_label(std::nullopt, 3), std::nullopt);
    // Just ASCII letters are changed; the two bytes of the accented capital stay as they are.
    EXPECT_EQ(t::lowercase_opt("AbC\xC3\x89"), "abc\xC3\x89");

    // The result must fit 8 bits, so 255 is the last value accepted. A plus sign and leading zeros
    // are allowed, but spaces are not trimmed.
    const std::vector<std::pair<std::string, std::optional<std::uint8_t>>> counts = {
        {"255", 255}, {"+7", 7}, {"007", 7}, {"256", std::nullopt}, {"-1", std::nullopt},
        {"+", std::nullopt}, {" 5", std::nullopt}, {"", std::nullopt}, {"99999999999", std::nullopt},
    };
    for (const auto& [text, n] : counts) EXPECT_EQ(t::parse_small_count(text), n) << text;
    EXPECT_EQ(t::parse_small_count(std::nullopt), std::nullopt);

    EXPECT_EQ(t::agent_json_write_error(t::IoError::from_errno(EACCES)),
              "write agent.json: " + t::IoError::from_errno(EACCES).to_string());
    EXPECT_EQ(t::agent_json_write_error(std::nullopt), std::nullopt);

    std::expected<std::string, std::string> dec = std::unexpected(std::string("decryption failed: x"));
    EXPECT_EQ(t::refresh_token_decrypt_error(dec).error(), "decrypt refresh_token: decryption failed: x");
}

TEST(Helpers, PromptTimeText) {
    std::tm tm{};
    // Years count from 1900 and months from 0, so 125 and 0 mean January 2025. The weekday is set
    // by hand because nothing here derives it from the date.
    tm.tm_year = 125;
    tm.tm_mon = 0;
    tm.tm_mday = 6;
    tm.tm_hour = 14;
    tm.tm_min = 5;
    tm.tm_wday = 1;
    tm.tm_gmtoff = 3600;
    EXPECT_EQ(t::prompt_time_text(tm), "Mon 2025-01-06 14:05 +01:00");
    // The sign is written once for the whole offset: -19800 seconds become -05:30.
    tm.tm_gmtoff = -(5 * 3600 + 30 * 60);
    EXPECT_EQ(t::prompt_time_text(tm), "Mon 2025-01-06 14:05 -05:30");
    tm.tm_gmtoff = 0;
    EXPECT_EQ(t::prompt_time_text(tm), "Mon 2025-01-06 14:05 +00:00");
    // Seconds appear in the offset when they are not zero: 3615 is one hour and 15 seconds.
    tm.tm_gmtoff = 3600 + 15;
    EXPECT_EQ(t::prompt_time_text(tm), "Mon 2025-01-06 14:05 +01:00:15");
}

TEST(Helpers, NativeHostPath) {
    orvo::test::TempDir dir;
    auto desktop = dir.write("orvo-desktop", "");
    EXPECT_EQ(t::native_host_exe_path(desktop).value(), desktop.string());
    auto sibling = dir.write("orvo", "");
    // The same call now gives another answer, because a file named orvo exists beside
    // orvo-desktop. A program with a different name is returned unchanged, even with that sibling
    // present.
    EXPECT_EQ(t::native_host_exe_path(desktop).value(), sibling.string());
    auto other = dir.write("orvo-other", "");
    EXPECT_EQ(t::native_host_exe_path(other).value(), other.string());
    std::expected<std::filesystem::path, t::IoError> failed = std::unexpected(t::IoError::from_errno(ENOENT));
    EXPECT_FALSE(t::native_host_exe_path(failed).has_value());
    EXPECT_EQ(t::host_exe_or_default(t::native_host_exe_path(failed)), "orvo");
    EXPECT_TRUE(t::current_exe().has_value());
}

TEST(Helpers, StableSorts) {
    std::vector<std::tuple<std::string, std::size_t, std::size_t>> sizes = {
        {"a", 1, 1}, {"b", 5, 0}, {"c", 0, 2}, {"d", 3, 2}};
    // The totals are 2, 5, 2 and 5. Equal totals keep their input order, so b stays before d and a
    // before c.
    t::sort_by_total_desc(sizes);
    std::vector<std::string> order;
    for (const auto& e : sizes) order.push_back(std::get<0>(e));
    EXPECT_EQ(order, (std::vector<std::string>{"b", "d", "a", "c"}));

    struct Rec {
        std::string name;
        int tag;
    };
    std::vector<std::shared_ptr<Rec>> recs = {std::make_shared<Rec>(Rec{"ab", 1}), std::make_shared<Rec>(Rec{"a", 2}),
                                              std::make_shared<Rec>(Rec{"B", 3}), std::make_shared<Rec>(Rec{"a", 4})};
    t::sort_by_name(recs);
    std::vector<int> tags;
    for (const auto& r : recs) tags.push_back(r->tag);
    // Names compare by byte, so the capital B sorts before a. The two records named "a" keep their
    // order, tag 2 before tag 4.
    EXPECT_EQ(tags, (std::vector<int>{3, 2, 4, 1}));
}
