// The install event of the cloud's "installs" messages: object and array
// forms, the payload, and the contents that are not an event.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qapp/install_event.h"
#include "record_cases.h"

namespace orvo::qapp {
namespace {

TEST(InstallEventRead, FormsAndRefusals) {
    // An empty second text means that the input is accepted. The array form is positional, as
    // type, tool id and payload: two elements are enough, one is too few, and a fourth counts as
    // trailing characters. The type is not checked against a list, so "something_new" reads too.
    test::expect_reads(
        {
            {R"({"type":"tool_installed","tool_id":"t1"})", ""},
            {R"(["tool_installed","t1"])", ""},
            {R"(["tool_updated","t1",{"v":2}])", ""},
            {R"({"type":"something_new","tool_id":"t"})", ""},
            {R"(["tool_uninstalled"])", "invalid length 1, expected struct InstallEvent with 3 elements"},
            {R"(["a","b",null,1])", "trailing characters"},
            {R"({"type":"a","tool_id":"b"} {"type":"c","tool_id":"d"})", "trailing characters"},
            {R"({"type":"a","type":"a","tool_id":"b"})", "duplicate field `type`"},
            {R"({"tool_id":"b"})", "missing field `type`"},
            {R"({"type":"a"})", "missing field `tool_id`"},
            {R"({"type":1,"tool_id":"b"})", "invalid type: integer `1`, expected a string"},
            {"\"installs\"", "invalid type: string \"installs\", expected struct InstallEvent"},
        },
        [](std::string_view t) { return parse_install_event(t); });
    // The explicit string_view picks the text form of the parser, which also takes bytes. Empty
    // input is told apart by its error category, eof.
    auto empty = parse_install_event(std::string_view());
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().category, core::JsonErrorCategory::eof);
}

TEST(InstallEventRead, PayloadIsNullWhenAbsentAndKeptOtherwise) {
    auto e = parse_install_event(std::string_view(R"( {"type":"tool_installed","tool_id":"t1"} )"));
    ASSERT_TRUE(e);
    // A missing payload is stored as a JSON null, so callers can look at it without first asking
    // whether the field was there. The spaces around the object do no harm.
    EXPECT_EQ(*e, (InstallEvent{"tool_installed", "t1", nlohmann::json(nullptr)}));

    // The fields come in another order and "n" is unknown; neither stops the read.
    const std::string text = R"({"tool_id":"t2","type":"tool_revoked","n":5,"payload":{"reason":"x"}})";
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    // The same parser is used through its byte form here.
    e = parse_install_event(std::span<const std::uint8_t>(bytes));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->tool_id, "t2");
    EXPECT_EQ(*e->payload, nlohmann::json({{"reason", "x"}}));

    // The array form without a third element also gives a null payload.
    e = parse_install_event(std::string_view(R"(["tool_updated","t3"])"));
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->payload->is_null());
}

}  // namespace
}  // namespace orvo::qapp
