// The basic component catalog and the reading of catalog records.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "server/a2ui/a2ui_catalog.h"
#include "server/a2ui/a2ui_messages.h"
#include "tools/domain.h"

namespace orvo::server::a2ui {
namespace {

using nlohmann::json;

// Checks the built-in component catalog, the registry built around it and the reader of catalog
// records. The first test gets catalog and registry from separate calls and compares their kinds,
// so a kind known to only one of them fails. The second passes small documents to the reader,
// which refuses a record by returning no value.
TEST(A2uiCatalog, TheBasicCatalogListsEighteenKindsAndTheRegistryOneEntry) {
    EXPECT_EQ(kBasicCatalogId.size(), 54u);
    EXPECT_EQ(kBasicCatalogId, tools::kA2uiBasicCatalogUrl);
    EXPECT_TRUE(kBasicCatalogId.ends_with("/v0_9/basic_catalog.json"));
    auto c = load_a2ui_catalog();
    EXPECT_EQ(c.catalog_id, kBasicCatalogId);
    EXPECT_FALSE(c.functions);
    EXPECT_FALSE(c.theme);
    ASSERT_TRUE(c.components);
    EXPECT_EQ(c.components->size(), 18u);
    EXPECT_EQ((*c.components)["heading"]["properties"]["level"]["maximum"], 6);
    EXPECT_EQ((*c.components)["text"]["properties"]["variant"]["enum"].back(), "overline");
    auto registry = build_catalog_registry();
    ASSERT_EQ(registry->size(), 1u);
    const auto& entry = registry->at(std::string(kBasicCatalogId));
    std::vector<std::string> schema_kinds, catalog_kinds;
    for (auto& [k, v] : (*entry.schema)["properties"].items()) schema_kinds.push_back(k);
    for (auto& [k, v] : c.components->items()) catalog_kinds.push_back(k);
    // JSON objects iterate in key order here, so equal sets of kinds give equal vectors.
    EXPECT_EQ(schema_kinds, catalog_kinds);
}

TEST(A2uiCatalog, CatalogRecordsAreReadStrictlyWhereTheyMustBe) {
    struct Case {
        const char* doc;
        bool ok;
    };
    // A string catalogId is required, and null counts as absent for the optional members. An
    // unknown key is accepted at the top level but refused inside a function, where parameters are
    // required and an object as returnType is refused.
    const Case cases[] = {
        {R"({"catalogId":"c"})", true},
        {R"({"catalogId":"c","components":null,"theme":null,"functions":null,"other":1})", true},
        {R"({"components":{}})", false},
        {R"({"catalogId":5})", false},
        {R"({"catalogId":"c","functions":{}})", false},
        {R"({"catalogId":"c","functions":[{"name":"f","parameters":{},"returnType":"void"}]})", true},
        {R"({"catalogId":"c","functions":[{"name":"f","parameters":{},"returnType":{"any":1}}]})", false},
        {R"({"catalogId":"c","functions":[{"name":"f","returnType":"void"}]})", false},
        {R"({"catalogId":"c","functions":[{"name":"f","parameters":{},"returnType":"void","x":1}]})", false},
    };
    for (const auto& c : cases) EXPECT_EQ(read_component_catalog(json::parse(c.doc)).has_value(), c.ok) << c.doc;
}

}  // namespace
}  // namespace orvo::server::a2ui
