// Facts as the extractor reads them and as the store prepares them: the
// strict reader (object and array forms, defaults, duplicates, nulls), key
// normalisation, text cleaning, confidence and the layer of each list.
#include "agent/memory/memory_facts.h"

#include <gtest/gtest.h>

#include <string>

namespace orvo::agent::memory {
namespace {

// These tests call the fact functions directly, with no database or model. An answer passes
// through read_extracted_facts, which yields five lists or one error, and prepare_memories then
// turns those lists into rows with a namespace, a normalised key and a final confidence. The
// remaining tests check the helper rules for keys, texts, confidence, metadata and tags one at a
// time.
TEST(MemoryFacts, ReaderKeepsDefaultsAndBothForms) {
    auto r = read_extracted_facts(R"({"preferences":[{"key":"k","value":"v"}],"other":{"x":[1]}})");
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->preferences.size(), 1u);
    const Fact& f = r->preferences[0];
    EXPECT_EQ(f.category, "");
    EXPECT_TRUE(f.tags.empty());
    EXPECT_EQ(f.confidence, 0.75);
    EXPECT_FALSE(f.explicit_);
    EXPECT_FALSE(f.topic);
    EXPECT_TRUE(r->entities.empty() && r->styles.empty() && r->artifacts.empty() && r->topics.empty());

    // In array form position replaces the name: the first inner list is preferences, the second
    // entities, and lists left off the end stay empty. A fact's seven places are key, value,
    // category, tags, confidence, explicit and topic.
    auto arrays =
        read_extracted_facts(R"([[["a","b","c",["t"],1,true,"q"]],[{"key":"e","value":"f","explicit":null}]])");
    ASSERT_TRUE(arrays) << arrays.error().message();
    ASSERT_EQ(arrays->preferences.size(), 1u);
    EXPECT_EQ(arrays->preferences[0], (Fact{"a", "b", "c", {"t"}, 1.0, true, "q"}));
    ASSERT_EQ(arrays->entities.size(), 1u);
    // A null for explicit reads as not given, unlike a null list or null tags, which fail the
    // answer.
    EXPECT_FALSE(arrays->entities[0].explicit_);
}

// One bad fact rejects the whole answer, so no part of it is stored. There are five lists, which
// makes a sixth element trailing data. The outer array may be short, but a fact in array form
// needs its seven elements.
TEST(MemoryFacts, ReaderFailsTheWholeAnswer) {
    struct Row {
        const char* text;
        const char* error;
    };
    const Row rows[] = {
        {R"({"styles":null})", "invalid type: null, expected a sequence"},
        {R"({"topics":[],"topics":[]})", "duplicate field `topics`"},
        {R"([[],[],[],[],[],[]])", "trailing characters"},
        {R"({"preferences":[{"key":"k"}]})", "missing field `value`"},
        {R"({"preferences":[{"value":"v"}]})", "missing field `key`"},
        {R"({"preferences":[{"key":"k","value":"v","key":"x"}]})", "duplicate field `key`"},
        {R"({"preferences":[{"key":"k","value":"v","confidence":"0.5"}]})", "expected f64"},
        {R"({"preferences":[{"key":"k","value":"v","tags":null}]})", "expected a sequence"},
        {R"({"preferences":["k"]})", "expected struct Fact"},
        {R"({"preferences":[["k"]]})", "expected struct Fact with 7 elements"},
        {R"("text")", "expected struct ExtractedFacts"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        auto r = read_extracted_facts(row.text);
        ASSERT_FALSE(r);
        // The expected text is searched for within the message, so the message may say more around
        // it.
        EXPECT_NE(r.error().message().find(row.error), std::string::npos) << r.error().message();
    }
}

TEST(MemoryFacts, KeysNormalise) {
    // A run of three separators shrinks to two hyphens, not one, as "a___b" shows. Outer hyphens
    // go from "__a__" but stay in "/-x-/", where slashes enclose them. The last row lowercases one
    // character into two code points, so a key can grow.
    const std::pair<const char*, const char*> rows[] = {
        {"User Name", "user-name"},
        {"style/Concise_Replies", "style/concise-replies"},
        {"__a__", "a"},
        {"a___b", "a--b"},
        {"a - b", "a--b"},
        {"/Notes//Q3/", "notes/q3"},
        {"/-x-/", "-x-"},
        {"\u00c4rger/\u0130", "\u00e4rger/i\u0307"},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(normalize_memory_key(in), out) << in;
}

TEST(MemoryFacts, TextsAreCleanedAndCutOnCharacterBoundaries) {
    // Tab, carriage return, delete and U+0085 vanish without leaving a space, which joins "two"
    // and "words"; the newline is kept.
    EXPECT_EQ(clean_memory_text("two\twords\r\nand \x7f\u0085more", 2048), "twowords\nand more");
    EXPECT_EQ(clean_memory_text(std::string(200, 'k'), 128), std::string(128, 'k'));
    // A two-byte character at bytes 2048 and 2049 goes whole.
    const std::string value = std::string(2047, 'v') + "\u00e9tail";
    EXPECT_EQ(clean_memory_text(value, 2048), std::string(2047, 'v'));
}

TEST(MemoryFacts, ConfidenceAndLayers) {
    // An explicit flag overrides the stated confidence: true gives 0.9 even for 0.2, and false
    // gives 0.6 even for 1.0. With the flag unset the stated value counts, capped at 1.0, so 1.7
    // becomes 1.0.
    EXPECT_EQ(fact_confidence(Fact{"k", "v", "", {}, 0.2, true, {}}), 0.9);
    EXPECT_EQ(fact_confidence(Fact{"k", "v", "", {}, 1.0, false, {}}), 0.6);
    EXPECT_EQ(fact_confidence(Fact{"k", "v", "", {}, 1.7, {}, {}}), 1.0);
    EXPECT_EQ(fact_confidence(Fact{"k", "v"}), 0.75);

    ExtractedFacts facts;
    // The lists are filled in reverse on purpose: the result has preferences, then styles, then
    // topics, whatever the order of assignment.
    facts.topics = {Fact{"t/a", "x", "", {}, 0.75, {}, "q3-launch"}, Fact{"t/b", "y"}};
    facts.styles = {Fact{"Style/Terse", "z"}};
    facts.preferences = {Fact{"P", "w", "", {"a"}, 0.75, true, {}}};
    const std::vector<MemoryTopic> declared = {{"q3-launch", "the launch"}};
    auto prepared = prepare_memories(facts, declared);
    ASSERT_EQ(prepared.size(), 4u);
    EXPECT_EQ(prepared[0], (PreparedMemory{"tacit/preferences", "p", "w", {"a"}, 0.9, false, true}));
    EXPECT_EQ(prepared[1].namespace_, "tacit/personality");
    EXPECT_TRUE(prepared[1].style);
    EXPECT_EQ(prepared[1].key, "style/terse");
    // A topic that was declared becomes the namespace; the fact without a topic falls back to
    // "project".
    EXPECT_EQ(prepared[2].namespace_, "q3-launch");
    EXPECT_EQ(prepared[3].namespace_, "project");
    // With nothing declared, the same "q3-launch" fact lands in "project" too, so an answer cannot
    // create namespaces of its own.
    EXPECT_EQ(prepare_memories(facts, {})[2].namespace_, "project");

    EXPECT_EQ(confidence_metadata(0.9), R"({"confidence":0.9})");
    // At the first sighting both times are the given one and the count is 1, the starting point
    // for later reinforcement.
    EXPECT_EQ(first_style_metadata(0.6, 1700000000),
              R"({"confidence":0.6,"first_observed":1700000000,"last_reinforced":1700000000,"reinforced_count":1})");
    // No tags gives no value at all, not the text of an empty array.
    EXPECT_EQ(memory_tags_text({}), std::nullopt);
    EXPECT_EQ(memory_tags_text({"a", "b"}), R"(["a","b"])");
}

}  // namespace
}  // namespace orvo::agent::memory
