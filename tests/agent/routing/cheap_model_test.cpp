// The cheap model for side calls: cheapest active model of a loaded
// provider, else the first tagged cheap or fast, else the default.
#include "agent/routing/model_selector.h"

#include <gtest/gtest.h>

namespace orvo::agent::routing {
namespace {

// Builds one catalogue entry for the cases below, with `price` as the pair of input and output
// price. Without a price `m.pricing` stays unset, which is not the same entry as a price of zero,
// though the selector is expected to rank it as free.
config::ModelDef model(std::string id, std::optional<std::pair<double, double>> price = std::nullopt,
                       std::vector<std::string> kind = {}, bool active = true) {
    config::ModelDef m;
    m.id = std::move(id);
    if (price) {
        config::ModelPricing p;
        p.input = price->first;
        p.output = price->second;
        m.pricing = p;
    }
    m.kind = std::move(kind);
    m.active = active;
    return m;
}

// The default, `openai/gpt-default`, belongs to no provider the cases list, so getting it back
// proves that neither price nor tag found a model. The map walks providers by id and the vector
// keeps models in the order written, which settles what "first" means here.
config::ModelsConfig catalog(std::map<std::string, std::vector<config::ModelDef>> providers) {
    config::ModelsConfig c;
    c.defaults = config::Defaults{"openai/gpt-default", {}};
    c.providers = std::move(providers);
    return c;
}

// Each case goes catalogue, loaded ids, selector config, answer.
TEST(CheapModel, Passes) {
    struct Case {
        std::string name;
        config::ModelsConfig catalog;
        std::map<std::string, bool> configured;
        std::string want;
    };
    // The costs in the second case's name fit input plus twice output: 1.0 + 2 * 5.0 = 11 and 3.0
    // + 2 * 2.0 = 7, so `m7` wins.
    const std::vector<Case> cases = {
        {"empty catalogue", catalog({}), {}, "openai/gpt-default"},
        {"priced example: cost 11 against cost 7",
         catalog({{"a", {model("m11", {{1.0, 5.0}}), model("m7", {{3.0, 2.0}})}}}),
         {{"a", true}},
         "a/m7"},
        {"equal costs keep the first",
         catalog({{"a", {model("x", {{1, 1}}), model("y", {{1, 1}})}}}),
         {{"a", true}},
         "a/x"},
        {"no pricing costs nothing",
         catalog({{"a", {model("priced", {{0.1, 0.1}}), model("free")}}}),
         {{"a", true}},
         "a/free"},
        {"unconfigured provider skipped in pass 1",
         catalog({{"a", {model("dear", {{9, 9}})}}, {"b", {model("cheapest", {{0, 0}})}}}),
         {{"a", true}, {"b", false}},
         "a/dear"},
        {"inactive models fall through to the tags",
         catalog({{"a", {model("off", {{0, 0}}, {}, false)}}, {"b", {model("quick", std::nullopt, {"fast"})}}}),
         {{"a", true}},
         "b/quick"},
        {"none configured: the first tagged cheap or fast",
         catalog({{"a",
                   {model("plain"), model("quick", std::nullopt, {"fast"}), model("cheap", std::nullopt, {"cheap"})}}}),
         {},
         "a/quick"},
        {"tags match exactly",
         catalog({{"a", {model("upper", std::nullopt, {"Cheap"}), model("space", std::nullopt, {"fast "})}}}),
         {},
         "openai/gpt-default"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> loaded;
        // An id marked false and an id left out both end up missing from `loaded`.
        for (const auto& [id, on] : c.configured) {
            if (on) loaded.push_back(id);
        }
        const SelectorConfig config = build_selector_config(c.catalog, loaded, {});
        EXPECT_EQ(select_cheap_model(config), c.want) << c.name;
        // The member function must agree with the free one. Its result may be empty, and
        // `value_or("")` turns that into a plain mismatch.
        ModelSelector selector(config);
        EXPECT_EQ(selector.select_cheap_model().value_or(""), c.want) << c.name;
    }
}

// The third argument overrides the catalogue: `a/cheap` is active there and costs 0, yet the
// stored false removes it and the model priced 9 and 9 is chosen.
TEST(CheapModel, AStoredActiveFlagCounts) {
    auto c = catalog({{"a", {model("dear", {{9, 9}}), model("cheap", {{0, 0}})}}});
    EXPECT_EQ(select_cheap_model(build_selector_config(c, {"a"}, {{"a/cheap", false}})), "a/dear");
}

}  // namespace
}  // namespace orvo::agent::routing
