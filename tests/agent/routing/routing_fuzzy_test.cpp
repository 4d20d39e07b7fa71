// Loosely typed model names against the name index, and the model list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/routing/fuzzy.h"
#include "agent/routing/model_selector.h"

namespace orvo::agent::routing {
namespace {

TEST(BoundedEditDistance, TableOfCases) {
    // Three edits is the largest distance reported. An empty string against a non-empty one gives
    // no distance even within that bound: "" to "abc" would take three edits, yet the result is
    // nullopt.
    const std::vector<std::tuple<std::string, std::string, std::optional<std::size_t>>> cases = {
        {"same", "same", 0},
        {"", "", 0},
        {"", "abc", std::nullopt},
        {"abc", "abcdefg", std::nullopt},  // lengths differ by 4
        {"sonet", "sonnet", 1},
        {"kitten", "sitting", 3},
        {"abcdef", "uvwxyz", std::nullopt},  // 6 > 3
        {"gpt54mini", "gpt54mini", 0},
        {"café", "cafe", 1},  // one character, two bytes
    };
    for (const auto& [a, b, want] : cases) EXPECT_EQ(bounded_edit_distance(a, b), want) << a << " / " << b;
}

TEST(NormalizeAndVariants, TableOfCases) {
    // Case, spaces, dots, hyphens and underscores all go, so differently punctuated spellings of
    // one model compare equal.
    EXPECT_EQ(normalize_model_name("GPT 5.4-Mini_x"), "gpt54minix");
    // Variant words are found inside longer words: "mini" comes from "gemini". The next case shows
    // that the result does not follow the order in the name, since "preview" comes before "lite"
    // there.
    EXPECT_EQ(model_variant_words("gemini-2.5-pro"), (std::vector<std::string>{"mini", "pro"}));
    EXPECT_EQ(model_variant_words("Flash-Lite-PREVIEW"), (std::vector<std::string>{"preview", "lite"}));
    EXPECT_TRUE(model_variant_words("sonnet").empty());
}

TEST(ModelMatchScore, TableOfCases) {
    struct Case {
        const char* query;
        const char* key;
        const char* value;
        std::int32_t want;
    };
    // The weights are spelled out because the rows pin exact sums; the "sonnet" row adds up to
    // 1910. In the "qqq mini" row the entry's own "pro" costs nothing: the charge of 15 for each
    // extra variant word applies only when the query has none, so just the missing "mini" counts,
    // giving -30.
    const std::vector<Case> cases = {
        // 250 + 130 + 120 + 80 + 70 (normalized), edits 2 and 0 (100 + 160),
        // three tokens at 60, the variant word "mini" (60).
        {"gpt 5.4 mini", "gpt-5.4-mini", "openai/gpt-5.4-mini", 1150},
        // Every equality, prefix and containment bonus, both edit bonuses,
        // the token (120), no variant words on either side.
        {"sonnet", "sonnet", "anthropic/claude-sonnet-4-6",
         300 + 250 + 150 + 140 + 130 + 120 + 100 + 90 + 80 + 70 + 200 + 160 + 120},
        // A query without variant words: each variant word of the entry costs 15.
        {"zzz", "mini-pro", "p/mini-pro", -30},
        // A variant word asked for that the entry lacks costs 30.
        {"qqq mini", "other", "p/pro", -30},
        // Only the token found in the provider part (40).
        {"abcd", "wxyz", "abcdprov/q", 40},
    };
    for (const auto& c : cases) EXPECT_EQ(model_match_score(c.query, c.key, c.value), c.want) << c.query;
}

// x/only-digits and x/short can be reached only by a name of digits and a name of two letters. The
// model list test relies on both being left out, so giving either a longer name changes its
// expected text.
NameIndex sample_index() {
    return {
        {"gpt-5.4-mini", "openai/gpt-5.4-mini"},
        {"openai/gpt-5.4-mini", "openai/gpt-5.4-mini"},
        {"gpt-5.4", "openai/gpt-5.4"},
        {"openai/gpt-5.4", "openai/gpt-5.4"},
        {"mini", "openai/gpt-5.4-mini"},
        {"openai", "openai/gpt-5.4"},
        {"sonnet", "anthropic/claude-sonnet-4-6"},
        {"claude-sonnet-4-6", "anthropic/claude-sonnet-4-6"},
        {"4", "x/only-digits"},
        {"ab", "x/short"},
    };
}

TEST(FuzzyMatchModel, TableOfCases) {
    const NameIndex index = sample_index();
    // "GPT-5.4" must find the plain model although "gpt-5.4-mini" begins with the same text.
    // Queries that are empty or blank give no match rather than the best of many poor scores.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"gpt 5.4 mini", "openai/gpt-5.4-mini"},
        {"  Sonnet  ", "anthropic/claude-sonnet-4-6"},
        {"sonet", "anthropic/claude-sonnet-4-6"},
        {"GPT-5.4", "openai/gpt-5.4"},
        {"   ", std::nullopt},
        {"", std::nullopt},
        {"zzzzzzzz", std::nullopt},
    };
    for (const auto& [query, want] : cases) EXPECT_EQ(fuzzy_match_model(index, query), want) << query;
    EXPECT_EQ(fuzzy_match_model({}, "sonnet"), std::nullopt);
}

TEST(FuzzyMatchModel, NothingReachingFiftyIsNoMatch) {
    const NameIndex weak = {{"wxyz", "abcdprov/q"}};
    EXPECT_EQ(fuzzy_match_model(weak, "abcd"), std::nullopt);  // 40
    // "abcd" now sits in the model part of the reference, which is worth 50 instead of the 40 for
    // the provider part. That lands exactly on the threshold, so the lower limit is inclusive.
    const NameIndex fifty = {{"wxyz", "p/abcdmodel"}};
    EXPECT_EQ(model_match_score("abcd", "wxyz", "p/abcdmodel"), 50);
    EXPECT_EQ(fuzzy_match_model(fifty, "abcd"), "p/abcdmodel");
}

TEST(FuzzyMatchModel, EqualScoresGoToTheShorterReference) {
    const NameIndex tie = {{"k1", "provider/longer-model"}, {"k2", "p/m"}};
    // This guards the premise: "k3" is one edit from both keys. If a change to the weights made
    // the scores differ, the next check would no longer exercise the tie rule.
    EXPECT_EQ(model_match_score("k3", "k1", "provider/longer-model"), model_match_score("k3", "k2", "p/m"));
    EXPECT_EQ(fuzzy_match_model(tie, "k3"), "p/m");
}

TEST(FormatModelList, ShortestNameOfEachModel) {
    // Each model appears once, under its shortest usable name: "openai" (6 characters) beats
    // "gpt-5.4" (7). The lines are not ordered by reference, or the anthropic one would come
    // first, and no newline follows the last line.
    EXPECT_EQ(format_model_list(sample_index()),
              "- mini: openai/gpt-5.4-mini\n"
              "- openai: openai/gpt-5.4\n"
              "- sonnet: anthropic/claude-sonnet-4-6");
    EXPECT_EQ(format_model_list({}), "");
    // With only a digit name, a two-letter name and the reference itself, the model is left out
    // altogether.
    EXPECT_EQ(format_model_list({{"4", "a/b"}, {"ab", "a/b"}, {"a/b", "a/b"}}), "");
}

TEST(ModelSelector, ATypedNameBecomesTheCatalogueReference) {
    SelectorConfig c;
    CatalogModel mini;
    mini.id = "gpt-5.4-mini";
    CatalogModel full;
    full.id = "gpt-5.4";
    // gpt-5.4 is put first because the provider name "openai" leads to the provider's first model
    // here; swapping the two would change the list expected below.
    c.models_by_provider = {{"openai", {full, mini}}};
    ModelSelector s(c);
    // No catalogue build is called before this, so the constructor alone must have filled the name
    // index.
    EXPECT_EQ(s.fuzzy_match_model("gpt 5.4 mini"), "openai/gpt-5.4-mini");
    EXPECT_EQ(s.build_model_list_text(),
              "- mini: openai/gpt-5.4-mini\n"
              "- openai: openai/gpt-5.4");
}

}  // namespace
}  // namespace orvo::agent::routing
