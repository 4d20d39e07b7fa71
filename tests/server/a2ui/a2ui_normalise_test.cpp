// Component normalisation, button labels and the root column, and data-model
// writes at a JSON Pointer.
#include <gtest/gtest.h>

#include <regex>

#include <nlohmann/json.hpp>

#include "server/a2ui/a2ui_normalise.h"

namespace orvo::server::a2ui {
namespace {

using nlohmann::json;

// Table-driven checks of the functions that bring loosely written UI components and data writes
// into a fixed form. Raw entries go through normalize_components, which settles kind and id and
// parks a button's label under _auto_label. apply_auto_labels takes such a list, turns parked
// labels into Text components and puts a root column in front. set_data_at_path changes a model in
// place and reports whether it wrote, and parse_json_text decides which texts count as JSON.
// Generated ids are matched by pattern, auto- and 32 lowercase hex digits, instead of by value.
bool is_generated(const json& id) {
    return id.is_string() && std::regex_match(id.get<std::string>(), std::regex("auto-[0-9a-f]{32}"));
}

// One entry normalised, its generated id checked and dropped.
json normalised(json entry) {
    auto out = normalize_components({std::move(entry)});
    EXPECT_EQ(out.size(), 1u);
    json c = out.front();
    // The is_object() test must come first, because looking up a key on a plain number such as 42
    // throws. If an entry came back without an id, the lookup would add a null one, which is not
    // erased and so makes the comparison fail instead of hiding the gap.
    if (c.is_object() && is_generated(c["id"])) c.erase("id");
    return c;
}

// Where in has no id, out has none either, since normalised() drops the generated one. Where in
// brings its own id, out must repeat it.
struct NormaliseCase {
    const char* name;
    json in;
    json out;
};

// Heading levels show the variant rule: 3 gives h3, 6 is held at h5, and 2.0 gives h1 because a
// floating-point level is not taken as 2. A variant already present beats the level. For actions,
// an event given as text beats a name, and an empty action becomes a click event.
TEST(A2uiNormalise, RewritesEachEntryIntoTheStandardForm) {
    const NormaliseCase cases[] = {
        {"bare text", "Hello", {{"component", "Text"}, {"text", "Hello"}}},
        {"a text holding a component", R"({"type":"button","label":"OK"})",
         {{"component", "Button"}, {"_auto_label", "OK"}}},
        {"a number-like text stays a text component", "42", {{"component", "Text"}, {"text", "42"}}},
        {"a json number stays", 42, 42},
        {"heading", {{"component", "heading"}, {"content", "Title"}, {"level", 3}},
         {{"component", "Text"}, {"variant", "h3"}, {"text", "Title"}}},
        {"heading level 6 is the smallest heading",
         {{"component", "heading"}, {"content", "T"}, {"level", 6}},
         {{"component", "Text"}, {"variant", "h5"}, {"text", "T"}}},
        {"heading level 2.0 is h1", {{"component", "heading"}, {"content", "T"}, {"level", 2.0}},
         {{"component", "Text"}, {"variant", "h1"}, {"text", "T"}}},
        {"heading keeps its variant", {{"component", "heading"}, {"variant", "h4"}, {"level", 2}},
         {{"component", "Text"}, {"variant", "h4"}}},
        {"image", {{"component", "image"}, {"src", "a.png"}, {"alt", "A"}},
         {{"component", "Image"}, {"url", "a.png"}, {"description", "A"}}},
        {"button with a child keeps no label", {{"component", "Button"}, {"label", "Go"}, {"child", "c1"}},
         {{"component", "Button"}, {"child", "c1"}}},
        {"action by name", {{"id", "b"}, {"component", "button"}, {"action", {{"name", "save"}}}},
         {{"id", "b"}, {"component", "Button"}, {"action", {{"event", {{"name", "save"}}}}}}},
        {"empty action", {{"id", "b"}, {"component", "Button"}, {"action", json::object()}},
         {{"id", "b"}, {"component", "Button"}, {"action", {{"event", {{"name", "click"}}}}}}},
        {"event text wins", {{"id", "b"}, {"component", "Button"}, {"action", {{"event", "submit"}, {"name", "o"}}}},
         {{"id", "b"}, {"component", "Button"}, {"action", {{"event", {{"name", "submit"}}}}}}},
        {"standard action stays",
         {{"id", "b"}, {"component", "Button"}, {"action", {{"event", {{"name", "x"}}}, {"context", json::object()}}}},
         {{"id", "b"}, {"component", "Button"}, {"action", {{"event", {{"name", "x"}}}, {"context", json::object()}}}}},
        {"props merge, present keys win", {{"id", "t"}, {"label", "B"}, {"props", {{"label", "A"}, {"x", 1}}}},
         {{"id", "t"}, {"label", "B"}, {"x", 1}}},
        {"text keeps text and content", {{"id", "t"}, {"component", "Text"}, {"text", "a"}, {"content", "b"}},
         {{"id", "t"}, {"component", "Text"}, {"text", "a"}, {"content", "b"}}},
        {"text takes content", {{"id", "t"}, {"component", "text"}, {"content", "b"}},
         {{"id", "t"}, {"component", "Text"}, {"text", "b"}}},
        {"unknown case stays", {{"id", "t"}, {"component", "TEXT"}}, {{"id", "t"}, {"component", "TEXT"}}},
        {"no kind still gets an id", json::object(), json::object()},
        {"type when component is present stays", {{"id", "t"}, {"component", "row"}, {"type", "x"}},
         {{"id", "t"}, {"component", "Row"}, {"type", "x"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(normalised(c.in), c.out) << c.name;
}

TEST(A2uiNormalise, GeneratedIdsAreFreshAndAnExistingIdStays) {
    auto out = normalize_components({"a", "b", json{{"id", 7}}});
    EXPECT_TRUE(is_generated(out[0]["id"]));
    EXPECT_TRUE(is_generated(out[1]["id"]));
    EXPECT_NE(out[0]["id"], out[1]["id"]);
    // An id need not be text: the number 7 is kept as it is and not replaced by a generated one.
    EXPECT_EQ(out[2]["id"], 7);
}

// Runs both steps in their working order, as the label must first be parked by
// normalize_components before apply_auto_labels can turn it into a component.
TEST(A2uiLabels, AButtonGetsItsLabelAndTheRootListsOnlyTopLevelIds) {
    auto out = apply_auto_labels(normalize_components(
        {json{{"id", "save"}, {"component", "button"}, {"label", "Save"}, {"action", {{"name", "save"}}}}}));
    // One button becomes three entries in a fixed order: the root, the button, then its label. The
    // assertion is fatal because the lines below index into the list.
    ASSERT_EQ(out.size(), 3u);
    // save-label is missing from the root's children because the button already refers to it as
    // its child; listing it here would show the text twice.
    EXPECT_EQ(out[0], json({{"id", "root"}, {"component", "Column"}, {"children", {"save"}}}));
    EXPECT_EQ(out[1], json({{"id", "save"}, {"component", "Button"}, {"child", "save-label"},
                            {"action", {{"event", {{"name", "save"}}}}}}));
    EXPECT_EQ(out[2], json({{"id", "save-label"}, {"component", "Text"}, {"text", "Save"}}));
}

TEST(A2uiLabels, NestedChildrenAreNotRepeatedUnderTheRoot) {
    auto out = apply_auto_labels({json{{"id", "card"}, {"component", "Card"}, {"children", {"a", "b"}}},
                                  json{{"id", "a"}, {"component", "Text"}}, json{{"id", "b"}, {"component", "Text"}},
                                  json{{"id", "c"}, {"component", "Text"}}});
    // Of the four components, a and b are claimed by the card, which leaves card and c, in their
    // input order.
    EXPECT_EQ(out[0]["children"], json({"card", "c"}));
}

TEST(A2uiLabels, ExistingRootNonTextIdsAndEmptyLists) {
    EXPECT_TRUE(apply_auto_labels({}).empty());
    auto with_root = apply_auto_labels({json{{"id", "root"}, {"component", "Row"}}, json{{"id", "x"}}});
    // A list that already has a root gets no second one, and x is not added to it although nothing
    // refers to x.
    EXPECT_EQ(with_root.size(), 2u);
    auto numbered = apply_auto_labels({json{{"id", 5}, {"component", "Button"}, {"_auto_label", "A"}},
                                       json{{"id", 6}, {"component", "Button"}, {"_auto_label", "B"}}});
    // Two buttons give five entries: the new root, both buttons and a label for each.
    ASSERT_EQ(numbered.size(), 5u);
    // A numeric id offers no text to put "-label" behind, so the label gets a generated id
    // instead.
    EXPECT_TRUE(is_generated(numbered[1]["child"]));
    EXPECT_NE(numbered[1]["child"], numbered[2]["child"]);  // no shared "btn-label"
    EXPECT_EQ(numbered[0]["children"], json({5, 6}));
}

// For a refused write, written is false and out repeats model, so the table also shows that a
// refusal changes nothing.
struct PathCase {
    const char* name;
    json model;
    const char* path;
    json value;
    json out;
    bool written;
};

// On an array, an index below the size replaces and an index equal to the size appends, as does a
// dash; for a one-element array /items/1 appends and /items/3 is refused. In /a~1b/c~0d the
// escapes decode to the keys a/b and c~d, so an escaped slash does not split a segment. The
// leading slash may be missing, as in a/b.
TEST(A2uiPaths, WritesFollowJsonPointer) {
    const PathCase cases[] = {
        {"member of an empty object", json::object(), "/title", "My CRM", {{"title", "My CRM"}}, true},
        {"empty path replaces", {{"a", 1}}, "", 5, 5, true},
        {"slash alone replaces", {{"a", 1}}, "/", json(nullptr), json(nullptr), true},
        {"array index", {{"items", {1, 2}}}, "/items/0", 9, {{"items", {9, 2}}}, true},
        {"dash appends", {{"items", {1}}}, "/items/-", 2, {{"items", {1, 2}}}, true},
        {"index of the size appends", {{"items", {1}}}, "/items/1", 2, {{"items", {1, 2}}}, true},
        {"nested in an array element", {{"users", {{{"name", "a"}}}}}, "/users/0/name", "b",
         {{"users", {{{"name", "b"}}}}}, true},
        {"index past the end is refused", {{"items", {1}}}, "/items/3", 2, {{"items", {1}}}, false},
        {"word on an array is refused", {{"items", {1}}}, "/items/x/y", 2, {{"items", {1}}}, false},
        {"leading zero is refused", {{"items", {1, 2}}}, "/items/01", 2, {{"items", {1, 2}}}, false},
        {"escapes", json::object(), "/a~1b/c~0d", 1, {{"a/b", {{"c~d", 1}}}}, true},
        {"missing keys become objects", json::object(), "/a/b/c", 1, {{"a", {{"b", {{"c", 1}}}}}}, true},
        {"a scalar on the way becomes an object", {{"a", 5}}, "a/b", 1, {{"a", {{"b", 1}}}}, true},
        {"empty segments are skipped", json::object(), "a//b/", 1, {{"a", {{"b", 1}}}}, true},
        {"a scalar model becomes an object", 3, "/k", 1, {{"k", 1}}, true},
    };
    for (const auto& c : cases) {
        // The write happens in place and the cases are const, so each one works on its own copy.
        json model = c.model;
        EXPECT_EQ(set_data_at_path(model, c.path, c.value), c.written) << c.name;
        EXPECT_EQ(model, c.out) << c.name;
    }
}

// Numbers, booleans, null and quoted strings are valid JSON but are refused here, in line with the
// first table, where the text 42 stays a Text component.
TEST(A2uiJsonText, OnlyObjectsAndArraysParse) {
    json out;
    EXPECT_TRUE(parse_json_text(R"( {"n":1} )", out));
    EXPECT_EQ(out, json({{"n", 1}}));
    EXPECT_TRUE(parse_json_text("[1]", out));
    for (const char* stays : {"12345", "true", "null", "\"x\"", "{broken", "hello", ""})
        EXPECT_FALSE(parse_json_text(stays, out)) << stays;
}

}  // namespace
}  // namespace orvo::server::a2ui
