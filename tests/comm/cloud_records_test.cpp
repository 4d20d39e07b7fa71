// The strict records of the OrvoAI answers and the channel slug.
#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

#include "comm/cloud/bot_api.h"
#include "comm/cloud/cloud_decode.h"
#include "comm/cloud/kinn_api.h"
#include "comm/cloud/kinn_records.h"
#include "comm/kinn/channel_slug.h"
#include "comm/marketplace/marketplace_records.h"

namespace orvo::comm {
namespace {

// "" when it reads, else the decode message without its place.
template <class T>
std::string decode_error(std::string_view body) {
    // Decodes the body and throws the value away, so a table can list bodies beside their errors.
    // The type must be named at the call, since it cannot be deduced from the arguments.
    auto r = decode_cloud_answer<T>(body);
    if (r) return "";
    // Cuts the message before " at line ", so the tables need not follow positions that shift with
    // every edit of a body. The "decode response: " prefix stays.
    auto at = r.error().find(" at line ");
    return at == std::string::npos ? r.error() : r.error().substr(0, at);
}

// Takes the bare message of the typed error, which has no "decode response: " prefix, unlike the
// result of decode_error.
std::string skill_error(std::string_view body) {
    auto r = parse_skill_detail(body);
    return r ? "" : r.error().message;
}

TEST(CloudRecords, SkillDetailReadsStrictly) {
    struct Case {
        std::string body;
        std::string error;
    };
    // Only id is required, names are case-sensitive, and unknown members may even repeat while
    // known ones may not. Counts must be integers within i64: 4.0 is refused though it is whole,
    // and 9223372036854775808 is one above the maximum. The floating-point rating does accept 4.
    // An author may be an object or an array, but the detail itself must be an object.
    const std::vector<Case> cases = {
        {R"({"id":"x"})", ""},
        {R"({"id":"x","id":"y"})", "duplicate field `id`"},
        {R"({"id":"x","tools":[],"tools":[]})", "duplicate field `tools`"},
        {R"({"id":"x","author":{"id":"a","id":"b"}})", "duplicate field `id`"},
        {R"({"id":"x","junk":1,"junk":2})", ""},
        {"{}", "missing field `id`"},
        {R"({"ID":"x"})", "missing field `id`"},
        {R"({"id":"x","installCount":4.0})", "invalid type: floating point `4.0`, expected i64"},
        {R"({"id":"x","installCount":-3,"rating":4})", ""},
        {R"({"id":"x","reviewCount":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"id":"x","name":null})", "invalid type: null, expected a string"},
        {R"({"id":"x","isInstalled":null})", "invalid type: null, expected a boolean"},
        {R"({"id":"x","price":null,"featured":null,"manifest":null})", ""},
        {R"({"id":"x","author":{}})", ""},
        {R"({"id":"x","author":null})", "invalid type: null, expected struct Author"},
        {R"({"id":"x","author":["a1","Ana",true]})", ""},
        {R"({"id":"x","tools":["a",null]})", "invalid type: null, expected a string"},
        {R"({"id":"x","extra":{"a":[1,2]}})", ""},
        {R"({"id":"x","extra":{"a":]})", "expected value"},
        {R"({"id":"x"} x)", "trailing characters"},
        {"[1]", "invalid type: sequence, expected struct SkillDetail"},
        {R"(["x"])", "invalid type: sequence, expected struct SkillDetail"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // Every string starts with the empty string, so the success cases need an exact
        // comparison; the prefix test would pass on any error.
        if (c.error.empty()) {
            EXPECT_EQ(skill_error(c.body), "");
        } else {
            EXPECT_TRUE(skill_error(c.body).starts_with(c.error)) << skill_error(c.body);
        }
    }
}

TEST(CloudRecords, SkillDetailWritesItsSummaryAlwaysAndTheRestWhenPresent) {
    auto only_id = parse_skill_detail(R"({"id":"x"})");
    ASSERT_TRUE(only_id);
    // From an id alone the output has all thirteen summary members, with absent ones written as
    // empty strings, zeros or false. The dump is in key order, so it can be compared as one
    // string.
    EXPECT_EQ((*skill_detail_to_json(*only_id)).dump(),
              R"({"author":{"id":"","name":"","verified":false},"category":"","description":"","icon":"","id":"x",)"
              R"("installCount":0,"isInstalled":false,"name":"","rating":0.0,"reviewCount":0,"slug":"","status":"",)"
              R"("version":""})");
    auto full = parse_skill_detail(
        R"({"id":"x","rating":4,"author":["a1","Ana",true],"manifest":"{\"k\":1}","pricing":[1,"two",{}],"code":"C","price":null})");
    ASSERT_TRUE(full) << full.error().text();
    EXPECT_EQ(full->rating, 4.0);
    // The array form is read by position: id, name, verified.
    EXPECT_EQ(full->author, (Author{"a1", "Ana", true}));
    const nlohmann::json out = *skill_detail_to_json(*full);
    // The manifest arrives as a string that happens to contain JSON, and it leaves as that same
    // string, not as an object.
    EXPECT_EQ(out["manifest"], "{\"k\":1}");
    EXPECT_EQ(out["pricing"].dump(), R"([1,"two",{}])");
    EXPECT_EQ(out["code"], "C");
    // A null price reads as absent, so it is not written back as null.
    EXPECT_FALSE(out.contains("price"));
    // The thirteen summary members plus manifest, pricing and code.
    EXPECT_EQ(out.size(), 16u);
}

TEST(CloudRecords, AgentDetailNullRules) {
    struct Case {
        std::string body;
        std::string error;
    };
    // Absent and null are different things here. A missing slug gets a default while a null one
    // fails; contentMd, typeConfig, downloadUrl and signingKeyId accept null. A list is checked
    // entry by entry, so one number among the departments fails the answer.
    const std::vector<Case> cases = {
        {R"({"id":"a"})", ""},
        {R"({"slug":"s"})", "decode response: missing field `id`"},
        {R"({"id":"a","slug":null})", "decode response: invalid type: null, expected a string"},
        {R"({"id":"a","contentMd":null,"typeConfig":null,"downloadUrl":null,"signingKeyId":null})", ""},
        {R"({"id":"a","departments":["x",1]})", "decode response: invalid type: integer, expected a string"},
        {R"({"id":"a","name":"n","name":"m"})", "decode response: duplicate field `name`"},
        {R"({"id":"a","rating":5})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(decode_error<AgentDetailResponse>(c.body), c.error);
    }
    // Reads the values back: a null contentMd becomes an empty optional, typeConfig keeps its
    // nested JSON unchanged, and absent departments become an empty list.
    auto bare = decode_cloud_answer<AgentDetailResponse>(R"({"id":"a","contentMd":null,"typeConfig":{"w":[1]}})");
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->content_md);
    EXPECT_EQ((*bare->type_config).dump(), R"({"w":[1]})");
    EXPECT_TRUE(bare->departments.empty());
}

TEST(CloudRecords, KinnChannelAndKinnRules) {
    EXPECT_EQ(decode_error<KinnChannel>(R"({"channelId":"c","channelName":"n","kinnId":"k","kinnName":"K"})"), "");
    // conversationId may be left out, as the line above shows, but not sent as null. The
    // description of a Kinn does accept null, so the rule belongs to the field and not to the
    // decoder.
    EXPECT_EQ(decode_error<KinnChannel>(
                  R"({"channelId":"c","channelName":"n","kinnId":"k","kinnName":"K","conversationId":null})"),
              "decode response: invalid type: null, expected a string");
    EXPECT_EQ(decode_error<Kinn>(R"({"kinnId":"k","kinnName":"K","description":null})"), "");
    // No conversion takes place: neither the whole number 2.0 nor the string "2" is taken as the
    // integer 2.
    EXPECT_EQ(decode_error<Kinn>(R"({"kinnId":"k","kinnName":"K","memberCount":2.0})"),
              "decode response: invalid type: floating point, expected i64");
    EXPECT_EQ(decode_error<Kinn>(R"({"kinnId":"k","kinnName":"K","memberCount":"2"})"),
              "decode response: invalid type: string, expected i64");
    EXPECT_EQ(decode_error<CodeRedeemResponse>(
                  R"({"status":"ok","artifact":{"id":"a","name":"n","type":"skill","code":"C"},"installs":null})"),
              "decode response: invalid type: null, expected a sequence");
    // The artifact may also come as an array read by position, and downloadUrl accepts the null
    // that installs refused just above.
    EXPECT_EQ(decode_error<CodeRedeemResponse>(
                  R"({"status":"ok","artifact":["a","n","s","skill","C"],"downloadUrl":null})"),
              "");
}

TEST(CloudRecords, AChannelPayloadInAnyOfItsFormsGivesTheSameMessage) {
    // Width is given, height is null and duration is 1.5, so the expected attachment covers both
    // filled and empty optionals.
    const ChannelMessage expected{"m1", "b2", "hi", "t", "agent",
                                  {Attachment{"f", "a.png", "image/png", 3, "u", std::nullopt, 2, std::nullopt, 1.5}}};
    const std::string content =
        R"({"text":"hi","attachments":[{"fileId":"f","filename":"a.png","mimeType":"image/png","size":3,"url":"u","width":2,"height":null,"duration":1.5}]})";
    const std::string metadata = R"({"role":"agent"})";
    const std::string object = R"({"content":)" + content + R"(,"metadata":)" + metadata + "}";
    // The three forms are a JSON string that itself contains the object, the object directly, and
    // a two-element array of content and metadata.
    for (const std::string& payload : {nlohmann::json(object).dump(), object, "[" + content + "," + metadata + "]"}) {
        SCOPED_TRACE(payload);
        auto raw = decode_cloud_answer<ChannelMessageRaw>(
            R"({"msgId":"m1","senderId":"b2","createdAt":"t","payload":)" + payload + "}");
        ASSERT_TRUE(raw) << raw.error();
        // Both sides are compared as written JSON, so a difference in any written member shows up
        // in the failure output.
        EXPECT_EQ(core::write_json(channel_message_from_raw(*raw)), core::write_json(expected));
    }
    // Each payload is valid JSON as a string, but its inner text is not JSON, is null, or has a
    // null text or an incomplete attachment. The outer record still decodes, and the message keeps
    // its ids and time with empty text, no role and no attachments.
    for (const std::string& payload :
         {std::string(R"("not json")"), std::string(R"("null")"), std::string(R"("{\"content\":{\"text\":null}}")"),
          std::string(R"("{\"content\":{\"attachments\":[{\"fileId\":\"f\"}]}}")")}) {
        SCOPED_TRACE(payload);
        auto raw = decode_cloud_answer<ChannelMessageRaw>(
            R"({"msgId":"m1","senderId":"b2","createdAt":"t","payload":)" + payload + "}");
        ASSERT_TRUE(raw);
        EXPECT_EQ(core::write_json(channel_message_from_raw(*raw)),
                  core::write_json(ChannelMessage{"m1", "b2", "", "t", std::nullopt, {}}));
    }
    // The leniency ends at the payload: a null stream or a fractional seq in the record around it
    // fails the decode.
    EXPECT_EQ(decode_error<ChannelMessageRaw>(R"({"msgId":"m","senderId":"s","createdAt":"t","payload":"{}","stream":null})"),
              "decode response: invalid type: null, expected a string");
    EXPECT_EQ(decode_error<ChannelMessageRaw>(R"({"msgId":"m","senderId":"s","createdAt":"t","payload":"{}","seq":1.5})"),
              "decode response: invalid type: floating point, expected i64");
}

TEST(CloudRecords, AnUnsignedMessageCountIsClamped) {
    EXPECT_EQ(message_limit(0), 0);
    EXPECT_EQ(message_limit(50), 50);
    // The largest unsigned value does not fit a signed 64-bit integer; a plain cast would turn it
    // into -1, so it is capped at the signed maximum.
    EXPECT_EQ(message_limit(std::numeric_limits<std::uint64_t>::max()), std::numeric_limits<std::int64_t>::max());
}

TEST(CloudRecords, ChannelSlug) {
    struct Case {
        std::string name;
        std::string slug;
    };
    const std::vector<Case> cases = {
        {" Daily   Briefing! ", "daily-briefing"},
        {"Caf\xC3\xA9 \xC3\x9Cn\xC3\xAF" "code", "caf-ncode"},
        {std::string(100, 'a'), std::string(80, 'a')},
        {"\xC4\xB0stanbul", "istanbul"},
        {"\xE2\x80\x83Tab\tand\xC2\xA0" "space\xE3\x80\x80", "tabandspace"},
        {"--a--b--", "a-b"},
        {"\xE2\x84\xAA" "elvin", "kelvin"},
        {"!!!", ""},
        {"\xE6\x97\xA5\xE6\x9C\xAC", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(channel_slug(c.name), c.slug);
    }
    // channel_slug returns an empty string for a name with nothing usable, while this variant
    // turns that into an error. "General" passes through as usual.
    EXPECT_EQ(channel_slug_to_ensure("!!!").error(), "channel name must contain a letter or digit");
    EXPECT_EQ(channel_slug_to_ensure("General").value(), "general");
}

}  // namespace
}  // namespace orvo::comm
