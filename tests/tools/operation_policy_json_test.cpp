// Reading an entity's operation-policy text: what reads, what does not, and
// the default it falls back to.
#include <gtest/gtest.h>

#include "tools/operation_policy_json.h"

namespace orvo::tools {
namespace {

using P = OperationLevel;

TEST(OperationPolicyJson, ReadableTexts) {
    struct Case {
        const char* text;
        OperationPolicy want;
    };
    const Case cases[] = {
        {"{}", {{}, P::approval}},
        {" \n{\"default\":\"always\"}\t", {{}, P::always}},
        {R"({"operations":{"crm.contact.upsert":"blocked","x":"always","x":"approval"}})",
         {{{"crm.contact.upsert", P::blocked}, {"x", P::approval}}, P::approval}},
        {R"({"other":[1,{"a":2}],"default":"blocked","operations":{}})", {{}, P::blocked}},
    };
    for (const Case& c : cases) {
        auto got = parse_operation_policies(c.text);
        ASSERT_TRUE(got.has_value()) << c.text;
        EXPECT_EQ(*got, c.want) << c.text;
    }
}

TEST(OperationPolicyJson, UnreadableTextsFallBackToTheDefault) {
    for (const char* text : {"", "[]", "\"always\"", "{", "{} x", R"({"default":"Always"})",
                             R"({"default":"always","default":"always"})", R"({"operations":{},"operations":{}})",
                             R"({"operations":[]})", R"({"operations":{"a":1}})", R"({"default":null})"}) {
        EXPECT_FALSE(parse_operation_policies(text).has_value()) << text;
        EXPECT_EQ(read_operation_policies(text), (OperationPolicy{{}, P::approval})) << text;
    }
    EXPECT_EQ(read_operation_policies(std::nullopt), (OperationPolicy{{}, P::approval}));
}

}  // namespace
}  // namespace orvo::tools
