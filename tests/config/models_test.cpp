/*
 * Follows the model catalog from text to lookup. parse_models_yaml turns text into a ModelsConfig
 * or an error, models_yaml_text writes one back, and load_models_config and save_models_config
 * work on the file under ORVO_HOME. The reader fails the whole text over one bad field, while
 * loading falls back to the built-in catalog, fills some gaps from it and migrates old ids.
 * Several writer tests parse their output again, so they depend on the reader as well. The tests
 * that use the file go through the CatalogFile fixture; the others work on strings and values in
 * memory.
 */
#include "config/models.h"

#include <cmath>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config/data_dir.h"
#include "config/yaml_doc.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace orvo::config {
namespace {

// A failed parse is recorded and an empty catalog returned, since ASSERT_TRUE cannot be used in a
// function that returns a value. A caller that then asks for providers.at("p") gets an exception,
// which also fails the test.
ModelsConfig must_parse(const std::string& text) {
    auto r = parse_models_yaml(text);
    EXPECT_TRUE(r) << text << "\n-> " << (r ? "" : r.error());
    return r ? *r : ModelsConfig{};
}

// The keys of the list item start after six characters, so fields must be lines indented by six
// spaces, or eight inside pricing, each with its line break. Otherwise they would not belong to
// model m.
std::string model_doc(const std::string& fields) {
    return "providers:\n  p:\n    - id: m\n" + fields;
}

// ---------------------------------------------------------------- reading

struct RejectCase {
    const char* name;
    const char* yaml;
};

class RejectedText : public ::testing::TestWithParam<RejectCase> {};

TEST_P(RejectedText, FailsTheWholeRead) {
    auto r = parse_models_yaml(GetParam().yaml);
    EXPECT_FALSE(r) << "read as " << (r ? debug_string(*r) : "");
}

// Some rows differ just a little from text that reads. A list or map left empty is fine, but an
// explicit null is not, as in providers_null and kind_null. active may be empty or null, preferred
// may not. Quoting turns true, 16 or 1.5 into text, which a flag, integer or price does not
// accept. fallbacks_scalar sits in task_routing, where fallbacks maps a task kind to a list; in
// defaults it is a plain list.
INSTANTIATE_TEST_SUITE_P(
    Reader, RejectedText,
    ::testing::Values(
        RejectCase{"empty_text", ""}, RejectCase{"only_comments", "# nothing here\n# at all\n"},
        RejectCase{"root_list", "- version: 1\n"}, RejectCase{"root_scalar", "hello\n"},
        RejectCase{"root_null", "~\n"},
        RejectCase{"two_documents", "version: a\n---\nversion: b\n"},
        RejectCase{"syntax_error", "version: [1, 2\n"},
        RejectCase{"duplicate_root_key", "version: 1\nversion: 2\n"},
        RejectCase{"duplicate_model_key", "providers:\n  p:\n    - id: a\n      id: b\n"},
        RejectCase{"duplicate_pricing_key", "providers:\n  p:\n    - id: a\n      pricing:\n        input: 1\n        input: 2\n"},
        RejectCase{"model_without_id", "providers:\n  p:\n    - displayName: x\n"},
        RejectCase{"empty_model_item", "providers:\n  p:\n    -\n"},
        RejectCase{"cli_without_id", "cli_providers:\n  - command: x\n"},
        RejectCase{"active_yes", "providers:\n  p:\n    - id: m\n      active: yes\n"},
        RejectCase{"active_quoted", "providers:\n  p:\n    - id: m\n      active: \"true\"\n"},
        RejectCase{"preferred_on", "providers:\n  p:\n    - id: m\n      preferred: on\n"},
        RejectCase{"preferred_empty", "providers:\n  p:\n    - id: m\n      preferred:\n"},
        RejectCase{"preferred_null", "providers:\n  p:\n    - id: m\n      preferred: ~\n"},
        RejectCase{"context_window_exponent", "providers:\n  p:\n    - id: m\n      contextWindow: 1e6\n"},
        RejectCase{"context_window_fraction", "providers:\n  p:\n    - id: m\n      contextWindow: 1.5\n"},
        RejectCase{"context_window_quoted", "providers:\n  p:\n    - id: m\n      contextWindow: '16'\n"},
        RejectCase{"context_window_empty", "providers:\n  p:\n    - id: m\n      contextWindow:\n"},
        RejectCase{"price_quoted", "providers:\n  p:\n    - id: m\n      pricing:\n        input: '1.5'\n"},
        RejectCase{"price_null", "providers:\n  p:\n    - id: m\n      pricing:\n        input: null\n"},
        RejectCase{"price_word", "providers:\n  p:\n    - id: m\n      pricing:\n        input: cheap\n"},
        RejectCase{"kind_null", "providers:\n  p:\n    - id: m\n      kind: null\n"},
        RejectCase{"kind_scalar", "providers:\n  p:\n    - id: m\n      kind: chat\n"},
        RejectCase{"providers_null", "providers: ~\n"}, RejectCase{"providers_list", "providers:\n  - a\n"},
        RejectCase{"aliases_scalar", "aliases: none\n"},
        RejectCase{"defaults_scalar", "defaults: ravik/orvo-1\n"},
        RejectCase{"defaults_list", "defaults:\n  - a\n"},
        RejectCase{"text_is_list", "version: [1]\n"},
        RejectCase{"text_is_map", "version:\n  major: 1\n"},
        RejectCase{"fallbacks_scalar", "task_routing:\n  fallbacks: x\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A text field keeps the spelling of the scalar and drops the quotes: 1.0 does not become 1, 007
// keeps its zeros, and ~ and null are text and not an absent value. A key with nothing after it
// gives the empty text.
TEST(Reader, TextFieldsTakeScalarsAsWritten) {
    auto cat = must_parse(
        "version: 1.0\ndefaults:\n  primary: ~\n  fallbacks: [null, 007, \"quoted\", 'single', true]\n");
    EXPECT_EQ(cat.version, "1.0");
    ASSERT_TRUE(cat.defaults);
    EXPECT_EQ(cat.defaults->primary, "~");
    EXPECT_EQ(cat.defaults->fallbacks, (std::vector<std::string>{"null", "007", "quoted", "single", "true"}));
    EXPECT_EQ(must_parse("version: \"1.0\"\n").version, "1.0");
    EXPECT_EQ(must_parse("version:\n").version, "");
}

TEST(Reader, OnlyVersionLeavesEverythingElseEmpty) {
    auto cat = must_parse("version: \"1.0\"\n");
    EXPECT_EQ(cat, ModelsConfig{.version = "1.0"});
}

// The marker opens a document without content, which counts as an empty catalog. A text with no
// document at all, and an explicit ~ at the root, are rejected above.
TEST(Reader, LoneDocumentStartReadsAsDefaults) { EXPECT_EQ(must_parse("---\n"), ModelsConfig{}); }

TEST(Reader, OptionalRecordsAndFlagsAreAbsentWhenNullOrEmpty) {
    for (const char* v : {"", " ~", " null", " Null", " NULL"}) {
        auto cat = must_parse(std::string("defaults:") + v + "\ntask_routing:" + v + "\nlane_routing:" + v +
                              "\n" + model_doc(std::string("      pricing:") + v + "\n      active:" + v + "\n"));
        EXPECT_FALSE(cat.defaults) << v;
        EXPECT_FALSE(cat.task_routing) << v;
        EXPECT_FALSE(cat.lane_routing) << v;
        const ModelDef& m = cat.providers.at("p").at(0);
        EXPECT_FALSE(m.pricing) << v;
        EXPECT_FALSE(m.active) << v;
    }
}

TEST(Reader, FlagSpellings) {
    for (const char* t : {"true", "True", "TRUE"}) {
        // active is optional, so this comparison also fails for a flag that was skipped.
        EXPECT_EQ(must_parse(model_doc(std::string("      active: ") + t + "\n")).providers.at("p")[0].active, true);
    }
    for (const char* f : {"false", "False", "FALSE"}) {
        EXPECT_EQ(must_parse(model_doc(std::string("      preferred: ") + f + "\n      active: " + f + "\n"))
                      .providers.at("p")[0]
                      .active,
                  false);
    }
}

TEST(Reader, IntegerForms) {
    struct Case {
        const char* text;
        std::int64_t value;
    };
    // The same 16 in other bases: 0x10 is 1*16, 0o20 is 2*8 and 0b10000 is 2 to the fourth. A
    // negative value is accepted.
    for (auto c : {Case{"16", 16}, Case{"+16", 16}, Case{"-1", -1}, Case{"0x10", 16}, Case{"0o20", 16},
                   Case{"0b10000", 16}, Case{"9223372036854775807", INT64_MAX}}) {
        auto cat = must_parse(model_doc(std::string("      contextWindow: ") + c.text + "\n"));
        EXPECT_EQ(cat.providers.at("p")[0].contextWindow, c.value) << c.text;
    }
    // One above INT64_MAX fails the read; it does not wrap or stop at the limit.
    EXPECT_FALSE(parse_models_yaml(model_doc("      contextWindow: 9223372036854775808\n")));
}

TEST(Reader, PriceForms) {
    struct Case {
        const char* text;
        double value;
    };
    // Negative and infinite prices are read as they stand, and integer forms such as 0x10 count as
    // well. The two prices left out become 0.0, so once read, a missing one cannot be told from a
    // price of zero.
    for (auto c : {Case{"2", 2.0}, Case{"0.50", 0.5}, Case{"-1.25", -1.25}, Case{"1e3", 1000.0}, Case{".5", 0.5},
                   Case{"0x10", 16.0}, Case{".inf", INFINITY}, Case{"-.inf", -INFINITY}}) {
        auto cat = must_parse(model_doc(std::string("      pricing:\n        input: ") + c.text + "\n"));
        const auto& p = *cat.providers.at("p")[0].pricing;
        EXPECT_EQ(p.input, c.value) << c.text;
        EXPECT_EQ(p.output, 0.0);
        EXPECT_EQ(p.cachedInput, 0.0);
    }
    // NaN is unequal to itself, so it cannot be a row of the table above.
    auto nan = must_parse(model_doc("      pricing:\n        input: .nan\n"));
    EXPECT_TRUE(std::isnan(nan.providers.at("p")[0].pricing->input));
}

TEST(Reader, ListsAndMapsGivenEmptyAreEmpty) {
    auto cat = must_parse("aliases:\nproviders:\ncli_providers:\ntask_routing:\n  fallbacks:\n");
    EXPECT_TRUE(cat.aliases.empty());
    EXPECT_TRUE(cat.providers.empty());
    EXPECT_TRUE(cat.cli_providers.empty());
    ASSERT_TRUE(cat.task_routing);
    EXPECT_TRUE(cat.task_routing->fallbacks.empty());
    EXPECT_TRUE(must_parse(model_doc("      kind:\n")).providers.at("p")[0].kind.empty());
}

TEST(Reader, RepeatedMapKeysKeepTheLaterEntry) {
    // Provider names and task kinds are free keys, and the later list replaces the earlier one
    // without joining it: p ends with one model, "second". Fixed keys such as version or id fail
    // the read when repeated.
    auto cat = must_parse(
        "providers:\n  p:\n    - id: first\n  p:\n    - id: second\ntask_routing:\n  fallbacks:\n    code: [a]\n    code: [b]\n");
    ASSERT_EQ(cat.providers.at("p").size(), 1u);
    EXPECT_EQ(cat.providers.at("p")[0].id, "second");
    EXPECT_EQ(cat.task_routing->fallbacks.at("code"), std::vector<std::string>{"b"});
}

TEST(Reader, UnknownKeysAreSkippedAtEveryLevel) {
    // extra appears twice without an error, so the rule against repeated keys does not reach
    // unknown ones. A misspelt optional key therefore goes unnoticed.
    auto cat = must_parse(
        "extra: {a: [1, 2]}\nextra: again\ndefaults:\n  primary: a/b\n  weight: 3\n"
        "providers:\n  p:\n    - id: m\n      colour: blue\n      pricing:\n        currency: EUR\n");
    EXPECT_EQ(cat.defaults->primary, "a/b");
    EXPECT_EQ(cat.providers.at("p")[0].id, "m");
}

TEST(Reader, NothingIsCheckedAcrossFields) {
    // Ids are not resolved and repeats are kept: alias x appears twice, provider a lists "same"
    // twice, and "other" is not among the models of c. A caller must be ready for such catalogs.
    auto cat = must_parse(
        "aliases:\n  - alias: x\n    modelId: nowhere/nothing\n  - alias: x\n    modelId: again\n"
        "providers:\n  a:\n    - id: same\n    - id: same\n  b:\n    - id: same\n"
        "cli_providers:\n  - id: c\n    models: [one]\n    defaultModel: other\n");
    EXPECT_EQ(cat.aliases.size(), 2u);
    EXPECT_EQ(cat.providers.at("a").size(), 2u);
    EXPECT_EQ(cat.providers.at("b").size(), 1u);
    EXPECT_EQ(cat.cli_providers[0].defaultModel, "other");
}

TEST(Reader, AnchorsAndAliasesAreFollowed) {
    auto cat = must_parse(
        "defaults:\n  primary: &main ravik/orvo-1\n  fallbacks: [*main]\n"
        "providers:\n  a: &list\n    - id: m\n  b: *list\n");
    EXPECT_EQ(cat.defaults->fallbacks, std::vector<std::string>{"ravik/orvo-1"});
    EXPECT_EQ(cat.providers.at("b"), cat.providers.at("a"));
}

// Aliases of aliases multiply: nine lines of ten aliases each would make a
// billion nodes. The copies have a budget; a file past it fails to read
// instead of exhausting memory, while ordinary sharing reads as before.
TEST(Reader, AliasesThatMultiplyPastTheBudgetFailTheRead) {
    // Line x0 holds ten plain values and each later line names the one before it ten times, so
    // line x8 of levels(9) stands for ten to the ninth values while the text stays under a
    // kilobyte.
    auto levels = [](int n) {
        std::string text = "x0: &a0 [v, v, v, v, v, v, v, v, v, v]\n";
        for (int i = 1; i < n; ++i) {
            text += "x" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
            for (int k = 0; k < 10; ++k) text += (k ? ", *a" : "*a") + std::to_string(i - 1);
            text += "]\n";
        }
        return text;
    };
    auto small = parse_yaml(levels(3));  // a few hundred copied nodes
    ASSERT_TRUE(small) << small.error();
    EXPECT_EQ(small->entries.back().second.items.size(), 10u);
    // In both texts the large lists sit under root keys that the catalog does not know. Such keys
    // are otherwise skipped, but that does not spare them the limit.
    for (const std::string& text : {levels(9), "providers:\n" + levels(9)}) {
        auto tree = parse_yaml(text);
        ASSERT_FALSE(tree);
        EXPECT_EQ(tree.error(), "YAML anchors and aliases expand to more than 100000 nodes");
        auto cat = parse_models_yaml(text);
        ASSERT_FALSE(cat);
        EXPECT_NE(cat.error().find("expand to more than 100000 nodes"), std::string::npos) << cat.error();
    }
}

// ---------------------------------------------------------------- writing

TEST(Writer, OnlyVersionIsWrittenWithEveryKey) {
    // Absent records are written as null, empty lists as [] and empty maps as {}. The forms
    // matter, since the reader rejects null for providers but reads it as absent for defaults.
    EXPECT_EQ(models_yaml_text(must_parse("version: \"1.0\"\n")),
              "version: '1.0'\n"
              "defaults: null\n"
              "task_routing: null\n"
              "lane_routing: null\n"
              "aliases: []\n"
              "providers: {}\n"
              "cli_providers: []\n");
}

TEST(Writer, FullLayout) {
    ModelsConfig cat;
    cat.version = "2";
    cat.defaults = Defaults{"a/x", {"b/y"}};
    cat.task_routing = TaskRouting{.vision = "a/v", .fallbacks = {{"code", {"a/c", "b/c"}}, {"vision", {}}}};
    cat.lane_routing = LaneRouting{.heartbeat = "a/h"};
    cat.aliases = {{"fast", "b/y"}};
    cat.providers["a"] = {ModelDef{.id = "x",
                                   .displayName = "X One",
                                   .contextWindow = -1,
                                   .pricing = ModelPricing{2, 0.5, 1e21},
                                   .capabilities = {"tools"},
                                   .preferred = true,
                                   .active = true},
                          ModelDef{.id = "v"}};
    cat.providers["empty"] = {};
    cat.cli_providers = {CliProviderDef{.id = "c", .command = "c", .models = {"m"}, .active = false}};
    // Compares the whole text, so key order, indentation and quoting are all fixed here. List
    // items start in the column of their key, 2 becomes 2.0, and the second model's active, which
    // was not set, is null and not false.
    EXPECT_EQ(models_yaml_text(cat),
              "version: '2'\n"
              "defaults:\n"
              "  primary: a/x\n"
              "  fallbacks:\n"
              "  - b/y\n"
              "task_routing:\n"
              "  vision: a/v\n"
              "  audio: ''\n"
              "  reasoning: ''\n"
              "  code: ''\n"
              "  general: ''\n"
              "  aux: ''\n"
              "  fallbacks:\n"
              "    code:\n"
              "    - a/c\n"
              "    - b/c\n"
              "    vision: []\n"
              "lane_routing:\n"
              "  heartbeat: a/h\n"
              "  events: ''\n"
              "  comm: ''\n"
              "  subagent: ''\n"
              "aliases:\n"
              "- alias: fast\n"
              "  modelId: b/y\n"
              "providers:\n"
              "  a:\n"
              "  - id: x\n"
              "    displayName: X One\n"
              "    contextWindow: -1\n"
              "    pricing:\n"
              "      input: 2.0\n"
              "      output: 0.5\n"
              "      cachedInput: 1e21\n"
              "    capabilities:\n"
              "    - tools\n"
              "    kind: []\n"
              "    preferred: true\n"
              "    active: true\n"
              "  - id: v\n"
              "    displayName: ''\n"
              "    contextWindow: 0\n"
              "    pricing: null\n"
              "    capabilities: []\n"
              "    kind: []\n"
              "    preferred: false\n"
              "    active: null\n"
              "  empty: []\n"
              "cli_providers:\n"
              "- id: c\n"
              "  displayName: ''\n"
              "  command: c\n"
              "  installHint: ''\n"
              "  models:\n"
              "  - m\n"
              "  defaultModel: ''\n"
              "  active: false\n");
}

TEST(Writer, PricesInShortestForm) {
    struct Case {
        double v;
        const char* text;
    };
    // Whole numbers get .0, and the change to an exponent lies between the rows here:
    // 1234567890123456.0 is written out but 1e16 is not, 0.00001 is written out but 0.000001
    // becomes 1e-6.
    for (auto c : {Case{5.0, "5.0"}, Case{0.5, "0.5"}, Case{0.1, "0.1"}, Case{1.25, "1.25"}, Case{-3.0, "-3.0"},
                   Case{0.0, "0.0"}, Case{1e16, "1e16"}, Case{1234567890123456.0, "1234567890123456.0"},
                   Case{0.0001, "0.0001"}, Case{0.00001, "0.00001"}, Case{0.000001, "1e-6"}, Case{1.5e-7, "1.5e-7"},
                   Case{INFINITY, ".inf"}, Case{-INFINITY, "-.inf"}, Case{NAN, ".nan"}}) {
        ModelsConfig cat;
        cat.providers["p"] = {ModelDef{.id = "m", .pricing = ModelPricing{c.v, 0, 0}}};
        std::string text = models_yaml_text(cat);
        EXPECT_NE(text.find(std::string("      input: ") + c.text + "\n"), std::string::npos) << text;
        // Needs an equality of catalogs that takes two NaN prices as equal, which == on doubles
        // does not; otherwise the last row would fail.
        EXPECT_EQ(must_parse(text), cat) << c.text;
    }
}

TEST(Writer, TextsThatWouldReadAsOtherTypesAreQuoted) {
    struct Case {
        const char* text;
        const char* written;
    };
    // Quotes appear where a YAML reader could see something else: null, a flag, a number, a
    // comment or an indicator such as - or @. An apostrophe inside a word needs none, but 'q'
    // starts with one, so its two are doubled and two more put around them. The tab is written as
    // an escape, which needs double quotes. "yes" stays plain, as this reader does not take it for
    // a flag.
    for (auto c : {Case{"", "''"}, Case{"~", "'~'"}, Case{"null", "'null'"}, Case{"True", "'True'"},
                   Case{"1.0", "'1.0'"}, Case{"42", "'42'"}, Case{"-7", "'-7'"}, Case{"0x1F", "'0x1F'"},
                   Case{"007", "'007'"}, Case{"-012", "'-012'"}, Case{".inf", "'.inf'"}, Case{"yes", "yes"},
                   Case{"it's", "it's"}, Case{"- x", "'- x'"}, Case{"a: b", "'a: b'"}, Case{"#tag", "'#tag'"},
                   Case{"a #b", "'a #b'"}, Case{" lead", "' lead'"}, Case{"@openai/codex", "'@openai/codex'"},
                   Case{"tab\there", "\"tab\\there\""}, Case{"Größe ✓", "Größe ✓"}, Case{"'q'", "'''q'''"}}) {
        ModelsConfig cat;
        cat.version = c.text;
        std::string text = models_yaml_text(cat);
        EXPECT_TRUE(text.starts_with(std::string("version: ") + c.written + "\n")) << text;
        // The reader here would take 1.0 or null as text even without quotes, so this check alone
        // could not show that they are missing; the one above does.
        EXPECT_EQ(must_parse(text).version, c.text);
    }
}

// YAML reads an implicit key of at most 1024 characters; a longer provider id
// or task kind is written as an explicit key, so the saved file still reads.
TEST(Writer, KeysOfAnyLengthReadBack) {
    // The lengths lie around the limit because quoting adds to them: with n = 1020, the key that
    // starts with "a: " has 1023 characters, and two quotes make it 1025.
    for (std::size_t n : {1020u, 1022u, 1024u, 1025u, 4000u}) {
        for (const std::string& key : {std::string(n, 'k'), "a: " + std::string(n, 'q'),
                                       std::string(n / 2, 'x') + "\n" + std::string(n / 2, 'y')}) {
            ModelsConfig cat;
            cat.version = "1.0";
            cat.providers[key] = {ModelDef{.id = "m", .displayName = "M"}};
            // Shares the whole long key and differs in its last character, so cutting keys short
            // on the way would merge the two providers.
            cat.providers[key + "2"] = {};
            cat.task_routing = TaskRouting{.fallbacks = {{key, {"a/b"}}, {key + "3", {}}}};
            const std::string text = models_yaml_text(cat);
            EXPECT_EQ(must_parse(text), cat) << "key of " << key.size() << " bytes";
        }
    }
}

TEST(Writer, MultiLineTextIsALiteralBlock) {
    // The texts differ in what the block header must say: no line break at the end, one, or
    // several to keep, and a first line with a leading space, whose indentation YAML cannot
    // detect. The check on | leaves the rest of the header open, and reading back shows that it
    // was right.
    for (const char* v : {"line one\nline two", "ends with\n", "keeps\n\n", " indented\nsecond"}) {
        ModelsConfig cat;
        cat.version = v;
        cat.defaults = Defaults{.fallbacks = {v}};
        std::string text = models_yaml_text(cat);
        EXPECT_TRUE(text.starts_with("version: |")) << text;
        auto back = must_parse(text);
        EXPECT_EQ(back.version, v) << text;
        EXPECT_EQ(back.defaults->fallbacks, std::vector<std::string>{v}) << text;
    }
}

// ---------------------------------------------------------------- built-in catalog

TEST(BuiltinCatalog, Content) {
    ModelsConfig cat = builtin_models_config();
    EXPECT_EQ(cat.version, "1.0");
    ASSERT_TRUE(cat.defaults);
    EXPECT_EQ(cat.defaults->primary, "ravik/orvo-1");
    EXPECT_EQ(cat.defaults->fallbacks,
              (std::vector<std::string>{"anthropic/claude-sonnet-4-6", "anthropic/claude-haiku-4-5-20251001"}));
    ASSERT_TRUE(cat.task_routing);
    EXPECT_EQ(cat.task_routing->general, "ravik/orvo-1");
    EXPECT_EQ(cat.task_routing->aux, "");
    EXPECT_EQ(cat.task_routing->fallbacks.size(), 4u);
    EXPECT_EQ(cat.task_routing->fallbacks.at("general"),
              (std::vector<std::string>{"anthropic/claude-haiku-4-5-20251001", "openai/gpt-5.4-nano"}));
    EXPECT_FALSE(cat.task_routing->fallbacks.contains("audio"));
    EXPECT_FALSE(cat.lane_routing);
    EXPECT_TRUE(cat.aliases.empty());

    std::map<std::string, std::vector<std::string>> ids;
    std::size_t total = 0;
    for (const auto& [p, models] : cat.providers) {
        for (const auto& m : models) {
            ids[p].push_back(m.id);
            ++total;
            EXPECT_TRUE(m.kind.empty());
            EXPECT_FALSE(m.preferred);
            // Models of ravik are active and the others are explicitly false; comparing the
            // optional with a bool would fail for an absent flag.
            EXPECT_EQ(m.active, p == "ravik") << m.id;
        }
    }
    // Also notices a model added to a provider whose ids are not listed below: openai and ravik
    // account for 4 + 3 of the 15.
    EXPECT_EQ(total, 15u);
    EXPECT_EQ(ids["openai"], (std::vector<std::string>{"gpt-5.4", "gpt-5.4-mini", "gpt-5.4-nano", "codex-mini-latest"}));
    EXPECT_EQ(ids["ravik"], (std::vector<std::string>{"orvo-1", "orvo-embed-small", "orvo-embed-large"}));
    const ModelDef& opus = cat.providers.at("anthropic")[0];
    EXPECT_EQ(opus.displayName, "Claude Opus 4.6");
    EXPECT_EQ(opus.contextWindow, 1000000);
    EXPECT_EQ(opus.pricing, (ModelPricing{5.0, 25.0, 0.5}));
    EXPECT_EQ(opus.capabilities, (std::vector<std::string>{"vision", "tools", "streaming", "code", "reasoning", "thinking"}));
    EXPECT_EQ(cat.providers.at("google")[0].pricing, (ModelPricing{1.25, 5.0, 0.0}));
    // No price is not the same as a price of zero: google above has cachedInput 0.0, while here
    // the whole record is absent.
    EXPECT_FALSE(cat.providers.at("openai")[0].pricing);
    EXPECT_EQ(cat.providers.at("ravik")[1].displayName, "Orvo Embeddings (Small)");
    EXPECT_EQ(cat.providers.at("ravik")[1].contextWindow, 8191);

    ASSERT_EQ(cat.cli_providers.size(), 3u);
    EXPECT_EQ(cat.cli_providers[0],
              (CliProviderDef{"claude-code", "Claude Agent", "claude",
#if defined(__APPLE__)
                              "brew install claude-code",
#else
                              // No Homebrew on Linux: the hint gives the npm package.
                              "npm i -g @anthropic-ai/claude-code",
#endif
                              {"opus", "sonnet", "haiku"}, "opus", false}));
    EXPECT_EQ(cat.cli_providers[1].installHint, "npm i -g @openai/codex");
    EXPECT_EQ(cat.cli_providers[2].defaultModel, "gemini-3.1-pro-preview");
    // The credentials section is there for a human reader only.
    EXPECT_NE(builtin_models_yaml().find("${ANTHROPIC_API_KEY}"), std::string_view::npos);
}

TEST(BuiltinCatalog, RoundTrip) {
    ModelsConfig cat = builtin_models_config();
    std::string text = models_yaml_text(cat);
    EXPECT_TRUE(text.starts_with("version: '1.0'\ndefaults:\n  primary: ravik/orvo-1\n"));
    EXPECT_EQ(text.find('#'), std::string::npos);
    // The catalog has no field for the credentials section of the built-in text, so writing drops
    // it.
    EXPECT_EQ(text.find("credentials"), std::string::npos);
    EXPECT_NE(text.find("  aux: ''\n"), std::string::npos);
    EXPECT_NE(text.find("lane_routing: null\n"), std::string::npos);
    EXPECT_NE(text.find("      cachedInput: 0.0\n"), std::string::npos);
    auto back = parse_models_yaml(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, cat);
    EXPECT_EQ(models_yaml_text(*back), text);
}

// ---------------------------------------------------------------- file, merge, lookup

class CatalogFile : public ::testing::Test {
protected:
    // Names the folder "home" without making it, so a test starts with neither file nor folder,
    // and the TempDir around it has room for other paths.
    void SetUp() override { env_.set("ORVO_HOME", (dir_ / "home").string()); }
    std::filesystem::path file() const { return dir_ / "home" / "models.yaml"; }
    void write(const std::string& text) const { dir_.write("home/models.yaml", text); }

    test::TempDir dir_;
    test::EnvGuard env_;
};

TEST_F(CatalogFile, MissingFileGivesBuiltinAndCreatesNothing) {
    EXPECT_EQ(load_models_config(), builtin_models_config());
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(CatalogFile, UnusableFilesGiveBuiltin) {
    // Loading hides the failure behind the built-in catalog: broken syntax, a model without an id,
    // an empty file and bytes that are not UTF-8 all end there.
    for (const char* text : {"version: [\n", "providers:\n  p:\n    - displayName: no id\n", "",
                             "version: \"\xff\xfe\"\n"}) {
        write(text);
        EXPECT_EQ(load_models_config(), builtin_models_config()) << text;
    }
}

TEST_F(CatalogFile, FileIsCompletedFromBuiltin) {
    // Two gaps are filled: the empty cli_providers and the missing ravik provider. Defaults and
    // routings stay absent, and the other built-in providers are not added, so the map ends with
    // one entry.
    write("version: 2.0\n");
    ModelsConfig cat = load_models_config();
    ModelsConfig builtin = builtin_models_config();
    EXPECT_EQ(cat.version, "2.0");
    EXPECT_FALSE(cat.defaults);
    EXPECT_FALSE(cat.task_routing);
    EXPECT_FALSE(cat.lane_routing);
    EXPECT_EQ(cat.cli_providers, builtin.cli_providers);
    ASSERT_EQ(cat.providers.size(), 1u);
    EXPECT_EQ(cat.providers.at("ravik"), builtin.providers.at("ravik"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "home" / "models.yaml.tmp"));
}

TEST_F(CatalogFile, OwnEntriesAreKept) {
    // The two empty lists are treated differently. For cli_providers, empty means unset and the
    // three built-in entries come in; for ravik the presence of the key decides, so a user can
    // leave it without models.
    write("cli_providers: []\nproviders:\n  ravik: []\n");
    ModelsConfig cat = load_models_config();
    EXPECT_EQ(cat.cli_providers.size(), 3u);
    EXPECT_TRUE(cat.providers.at("ravik").empty());

    // One entry of its own keeps the built-in ones out, and it is not completed by id either:
    // command stays empty though the built-in claude-code has one.
    write("cli_providers:\n  - id: claude-code\n");
    cat = load_models_config();
    ASSERT_EQ(cat.cli_providers.size(), 1u);
    EXPECT_EQ(cat.cli_providers[0].id, "claude-code");
    EXPECT_EQ(cat.cli_providers[0].command, "");
}

TEST_F(CatalogFile, GatewayIdsAreMigrated) {
    // Within ravik, an id loses one leading ravik/ and then one leading orvoai/, and a remaining
    // bare ravik becomes orvo-1. So ravik/orvoai/ravik goes to orvoai/ravik, ravik and orvo-1,
    // while orvoai/ravik/x stops at ravik/x. Several ids end as orvo-1, and the repeats are kept.
    write(
        "defaults:\n  primary: ravik/ravik\n"
        "providers:\n"
        "  anthropic:\n    - id: ravik/x\n"
        "  ravik:\n"
        "    - id: ravik/orvo-1\n    - id: orvoai/orvo-embed-small\n    - id: ravik\n      displayName: Ravik\n"
        "    - id: ravik/ravik\n    - id: ravik/orvoai/ravik\n    - id: orvoai/ravik/x\n"
        "    - id: ravik/orvo-1\n      displayName: Ravik\n");
    ModelsConfig cat = load_models_config();
    std::vector<std::string> ids;
    for (const auto& m : cat.providers.at("ravik")) ids.push_back(m.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"orvo-1", "orvo-embed-small", "orvo-1", "orvo-1", "orvo-1", "ravik/x",
                                             "orvo-1"}));
    // The name Ravik changes to Orvo 1 where the id was reduced to ravik. Entry 3 has no name and
    // gets none, and entry 6 had orvo-1 after its prefix, so its name stays.
    EXPECT_EQ(cat.providers.at("ravik")[2].displayName, "Orvo 1");
    EXPECT_EQ(cat.providers.at("ravik")[3].displayName, "");
    EXPECT_EQ(cat.providers.at("ravik")[6].displayName, "Ravik");
    EXPECT_EQ(cat.providers.at("anthropic")[0].id, "ravik/x");
    EXPECT_EQ(cat.defaults->primary, "ravik/ravik");
}

TEST_F(CatalogFile, SaveThenLoadGivesTheSameCatalog) {
    ModelsConfig cat = load_models_config();
    cat.defaults->primary = "openai/gpt-5.4";
    cat.cli_providers[0].active = true;
    ASSERT_TRUE(save_models_config(cat));
    // Also shows that completing and migrating leave this full catalog unchanged.
    EXPECT_EQ(load_models_config(), cat);
    std::string text = test::read_file(file());
    EXPECT_TRUE(text.starts_with("version: '1.0'\n"));
    EXPECT_EQ(text, models_yaml_text(cat));
    // No temporary file is left beside it.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_ / "home")) ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST_F(CatalogFile, SaveCreatesTheDataDirectory) {
    // Replaces the value from SetUp; none of the three folders exists, so saving has to make the
    // parents as well.
    env_.set("ORVO_HOME", (dir_ / "a" / "b" / "c").string());
    ASSERT_TRUE(save_models_config(builtin_models_config()));
    EXPECT_TRUE(std::filesystem::exists(dir_ / "a" / "b" / "c" / "models.yaml"));
}

TEST_F(CatalogFile, SaveFailuresAreReported) {
    // A regular file in the middle of the path makes creating the folder fail for root too, which
    // a permission bit would not.
    dir_.write("blocker", "a file where the folder should be");
    env_.set("ORVO_HOME", (dir_ / "blocker" / "home").string());
    auto r = save_models_config(ModelsConfig{});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("failed to create data dir: ")) << r.error();

    // The data folder now exists, so this failure comes from writing the file, and the start of
    // the message tells the two steps apart.
    std::filesystem::create_directories(dir_ / "home" / "models.yaml");  // a folder in the file's place
    env_.set("ORVO_HOME", (dir_ / "home").string());
    r = save_models_config(ModelsConfig{});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("failed to write models.yaml: ")) << r.error();

}

TEST(Lookup, FindModel) {
    ModelsConfig cat = builtin_models_config();
    EXPECT_EQ(find_model(cat, "ravik"), "orvo-1");
    // The primary belongs to ravik, so anthropic is answered by the first of the default fallbacks
    // that has its prefix. openai is in neither, so the first model of its list is taken, although
    // the built-in catalog marks it inactive.
    EXPECT_EQ(find_model(cat, "anthropic"), "claude-sonnet-4-6");
    EXPECT_EQ(find_model(cat, "openai"), "gpt-5.4");
    EXPECT_EQ(find_model(cat, "ollama"), std::nullopt);
    cat.providers["empty"] = {};
    EXPECT_EQ(find_model(cat, "empty"), std::nullopt);
    // Without defaults, anthropic also falls to its list, whose first model is opus and not
    // sonnet.
    cat.defaults.reset();
    EXPECT_EQ(find_model(cat, "anthropic"), "claude-opus-4-6");
    cat.providers["inactive"] = {ModelDef{.id = "off", .active = false}};
    EXPECT_EQ(find_model(cat, "inactive"), "off");
}

TEST(Lookup, StripProviderPrefix) {
    // The provider must be the whole part before the first slash, in the same case: "open" does
    // not match openai/. Later slashes stay in the result, as in library/llama3:8b. With nothing
    // after the slash the result is an empty text, which is not the same as nullopt.
    EXPECT_EQ(strip_provider_prefix("openai/gpt-5.4", "openai"), "gpt-5.4");
    EXPECT_EQ(strip_provider_prefix("openai/gpt-5.4", "open"), std::nullopt);
    EXPECT_EQ(strip_provider_prefix("gpt-5.4", "openai"), std::nullopt);
    EXPECT_EQ(strip_provider_prefix("openai/", "openai"), "");
    EXPECT_EQ(strip_provider_prefix("ollama/library/llama3:8b", "ollama"), "library/llama3:8b");
    EXPECT_EQ(strip_provider_prefix("OpenAI/gpt", "openai"), std::nullopt);
}

}  // namespace
}  // namespace orvo::config
