// The model name index: which names lead to which model, and which win.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/routing/model_catalog.h"

namespace orvo::agent::routing {
namespace {

// The arguments are positional, so an inactive model needs every earlier one written out, as in
// m("y", "", {"code"}, false, false). With the id alone, the model is active, not preferred, and
// has no display name or capabilities.
CatalogModel m(std::string id, std::string display = "", std::vector<std::string> caps = {}, bool preferred = false,
               bool active = true) {
    CatalogModel out;
    out.id = std::move(id);
    out.display_name = std::move(display);
    out.capabilities = std::move(caps);
    out.preferred = preferred;
    out.active = active;
    return out;
}

TEST(ModelIdWords, TableOfCases) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"claude-sonnet-4-6", {"sonnet"}},
        {"gpt-5.4-mini", {"mini"}},
        {"gemini-3.1-pro-preview", {"gemini", "pro", "preview"}},
        {"claude-haiku-4-5-20251001", {"haiku"}},
        {"codex-mini-latest", {"codex", "mini", "latest"}},
        {"a--bcd__efg", {"bcd", "efg"}},
        {"", {}},
        {"4o1", {"4o1"}},
    };
    // Ids are cut at "-" and "_". Pieces that are plain numbers or versions drop out ("4", "3.1",
    // "20251001"), as does the single letter "a", while "4o1" stays. "claude" and "gpt" are left
    // out too, but "gemini" and "codex" are kept.
    for (const auto& [id, want] : cases) EXPECT_EQ(model_id_words(id), want) << id;
}

TEST(BuildModelCatalog, NamesOfOneModel) {
    const auto index =
        build_model_catalog({}, {{"anthropic", {m("claude-sonnet-4-6", "Claude Sonnet 4.6")}}}, {{"anthropic", true}});
    for (const char* key :
         {"anthropic", "claude-sonnet-4-6", "anthropic/claude-sonnet-4-6", "claude sonnet 4.6", "sonnet", "api"}) {
        ASSERT_TRUE(index.contains(key)) << key;
        EXPECT_EQ(index.at(key), "anthropic/claude-sonnet-4-6") << key;
    }
    // The six keys above must be the whole index, so an extra name such as "claude" would fail
    // here.
    EXPECT_EQ(index.size(), 6u);
}

TEST(BuildModelCatalog, PrecedenceOfNames) {
    // "vision" belongs to x-mini and y-mini, of which y-mini is preferred; "code" belongs to
    // x-mini and b/mini, neither preferred. "mini" is both a word of two ids and the full id of
    // b/mini.
    const ProviderModels providers = {
        {"a", {m("x-mini", "", {"vision", "code"}), m("inactive-one", "", {}, false, false)}},
        {"b", {m("y-mini", "", {"vision"}, true), m("mini", "", {"code"})}},
        {"openai", {m("gpt-5")}},
    };
    const auto index = build_model_catalog({{"openai", "elsewhere/x"}, {"Fav", "a/x-mini"}, {"api", "b/mini"}},
                                           providers, {{"a", false}, {"b", true}});
    EXPECT_EQ(index.at("fav"), "a/x-mini");         // lower-cased alias
    EXPECT_EQ(index.at("openai"), "openai/gpt-5");  // a provider replaces an alias
    EXPECT_EQ(index.at("mini"), "b/mini");          // an id replaces the word of an earlier model
    EXPECT_EQ(index.at("vision"), "b/y-mini");      // the preferred model
    EXPECT_EQ(index.at("code"), "a/x-mini");        // the first visited
    EXPECT_EQ(index.at("api"), "b/mini");           // a user alias "api" stays
    EXPECT_FALSE(index.contains("inactive-one"));
    EXPECT_FALSE(index.contains("a/inactive-one"));
}

TEST(BuildModelCatalog, ApiKeyNeedsALoadedProvider) {
    const ProviderModels providers = {{"a", {m("a1")}}};
    // A provider missing from the loaded flags counts the same as one marked false.
    EXPECT_FALSE(build_model_catalog({}, providers, {}).contains("api"));
    EXPECT_FALSE(build_model_catalog({}, providers, {{"a", false}}).contains("api"));
    EXPECT_EQ(build_model_catalog({}, providers, {{"a", true}}).at("api"), "a/a1");
}

TEST(BuildModelCatalog, AllInactiveGivesOnlyTheAliases) {
    // The alias points at the very model that is inactive and still stays: alias targets are not
    // checked against the active models.
    const auto index =
        build_model_catalog({{"x", "p/y"}}, {{"p", {m("y", "", {"code"}, false, false)}}}, {{"p", true}});
    // Comparing the whole map also shows that the loaded provider "p" adds neither its own name,
    // nor "code", nor "api".
    EXPECT_EQ(index, (NameIndex{{"x", "p/y"}}));
}

}  // namespace
}  // namespace orvo::agent::routing
