// The organizer resources' record: what each member accepts, the two forms
// of recipients, the day list's second name and the array form.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tools/os/os_input.h"

namespace orvo::tools::os {
namespace {

using nlohmann::json;

TEST(OrganizerInput, MembersAndTheirForms) {
    auto r = read_organizer_input(json::object());
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->action.empty() && r->to.empty() && r->cc.empty());
    EXPECT_FALSE(r->days || r->interval || r->priority || r->limit);

    r = read_organizer_input({{"action", "send"},
                              {"to", json::array({"a@b.c", "", "d@e.f"})},
                              {"cc", json::array({"x@y.z", ""})},
                              {"subject", " Hi "},
                              {"days", -3},
                              {"limit", nullptr},
                              {"weekdays", "tue,thu"},
                              {"path", json::array({1, 2})}});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->to, (std::vector<std::string>{"a@b.c", "d@e.f"}));
    EXPECT_EQ(r->cc, (std::vector<std::string>{"x@y.z", ""}));
    EXPECT_EQ(r->subject, " Hi ");
    EXPECT_EQ(r->days, -3);
    EXPECT_FALSE(r->limit);
    EXPECT_EQ(r->repeat_days, "tue,thu");

    EXPECT_EQ(read_organizer_input({{"to", "a@b.c"}})->to, (std::vector<std::string>{"a@b.c"}));
    EXPECT_TRUE(read_organizer_input({{"to", ""}})->to.empty());
    EXPECT_TRUE(read_organizer_input({{"to", nullptr}})->to.empty());
    EXPECT_EQ(read_organizer_input({{"priority", 3}})->priority, 3);

    const std::pair<json, std::string> failures[] = {
        {{{"cc", "a@b.c"}}, "invalid type: string \"a@b.c\", expected a sequence (field `cc`)"},
        {{{"to", 5}}, "invalid type: integer `5`, expected a string or array of strings (field `to`)"},
        {{{"to", json::array({"a", 1})}}, "invalid type: integer `1`, expected a string (field `to`)"},
        {{{"subject", nullptr}}, "invalid type: null, expected a string (field `subject`)"},
        {{{"limit", 5.5}}, "invalid type: floating point `5.5`, expected i64 (field `limit`)"},
        {{{"priority", 3000000000}}, "invalid value: integer `3000000000`, expected i32 (field `priority`)"},
        {{{"interval", -3000000000}}, "invalid value: integer `-3000000000`, expected i32 (field `interval`)"},
        {{{"weekdays", "mon"}, {"repeat_days", "tue"}}, "duplicate field `repeat_days`"},
        {json("read"), "invalid type: string \"read\", expected struct OrganizerInput"},
    };
    for (const auto& [input, message] : failures) {
        auto f = read_organizer_input(input);
        ASSERT_FALSE(f) << input.dump();
        EXPECT_EQ(f.error().message(), message) << input.dump();
    }
}

TEST(OrganizerInput, TheArrayForm) {
    json a = json::array({"upcoming", "calendar", nullptr, json::array()});
    for (int i = 4; i < 19; ++i) a.push_back("");
    a.push_back(7);
    auto r = read_organizer_input(a);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->action, "upcoming");
    EXPECT_EQ(r->resource, "calendar");
    EXPECT_EQ(r->days, 7);
    while (a.size() < 29) a.push_back(nullptr);
    EXPECT_EQ(read_organizer_input(a).error().message(),
              "invalid length 29, expected struct OrganizerInput with 28 elements");
}

}  // namespace
}  // namespace orvo::tools::os
