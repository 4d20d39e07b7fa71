// The window-state file: its accepted forms, the written form, the minimum
// size and the merge of one window's entry into the others.
#include "app/window_state.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace orvo::app {
namespace {

using orvo::test::read_file;
using orvo::test::TempDir;

TEST(WindowStateFile, AcceptedAndRefusedForms) {
    struct Case {
        const char* text;
        WindowStates expected;
    };
    // The bare single form is filed under "main", and unknown keys such as "maximized" are
    // ignored. A missing or non-numeric field, a repeated key or trailing text makes the whole
    // result empty. The minimum size isn't applied here: the 1 by 2 window parses.
    const Case cases[] = {
        {R"({"main":{"x":120.0,"y":80,"width":1280.0,"height":860.0}})", {{"main", {120, 80, 1280, 860}}}},
        {R"({"x":10,"y":20,"width":900,"height":700})", {{"main", {10, 20, 900, 700}}}},
        {R"({"main":{"x":1,"y":2,"width":900,"height":700,"maximized":true}})", {{"main", {1, 2, 900, 700}}}},
        {R"( {"a":{"x":-5,"y":-6,"width":500,"height":400},"b":{"x":0,"y":0,"width":1,"height":2}} )",
         {{"a", {-5, -6, 500, 400}}, {"b", {0, 0, 1, 2}}}},
        {R"({"main":{"x":1,"y":2,"width":900}})", {}},
        {R"({"main":{"x":1,"y":2,"width":900,"height":"700"}})", {}},
        {R"({"main":{"x":1,"x":1,"y":2,"width":900,"height":700}})", {}},
        {R"({"x":10,"y":20,"width":900,"height":700} x)", {}},
        {R"([1,2,3,4])", {}},
        {"", {}},
        {"not json", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_window_states(c.text), c.expected) << c.text;
}

TEST(WindowStateFile, WrittenFormIsCompactWithWholeNumbersKeptAsFloats) {
    EXPECT_EQ(serialize_window_states({{"main", {100, 50.5, 1280, 860}}}),
              R"({"main":{"x":100.0,"y":50.5,"width":1280.0,"height":860.0}})");
    // A quote inside a window label is escaped, so the label stays a valid JSON key.
    EXPECT_EQ(serialize_window_states({{"a\"b", {-1, 0, 400, 300}}}),
              R"({"a\"b":{"x":-1.0,"y":0.0,"width":400.0,"height":300.0}})");
}

// The limits are inclusive: a width of 399 or a height of 299 is refused, while exactly 400 by 300
// is returned.
TEST(WindowStateFile, LookupRefusesEntriesBelowTheMinimum) {
    TempDir dir;
    auto file = dir.write("window-state.json",
                          R"({"a":{"x":0,"y":0,"width":399,"height":800},"b":{"x":0,"y":0,"width":800,"height":299},)"
                          R"("c":{"x":3,"y":4,"width":400,"height":300}})");
    EXPECT_FALSE(saved_window_state(file, "a"));
    EXPECT_FALSE(saved_window_state(file, "b"));
    EXPECT_EQ(saved_window_state(file, "c"), (WindowState{3, 4, 400, 300}));
    // An unknown label and a missing file both give an empty result.
    EXPECT_FALSE(saved_window_state(file, "never"));
    EXPECT_FALSE(saved_window_state(dir / "missing.json", "c"));
}

TEST(WindowStateFile, SaveMergesKeepsOthersAndRewritesTheSingleForm) {
    TempDir dir;
    auto file = dir.write("window-state.json", R"({"x":10,"y":20,"width":900,"height":700})");
    // The old file holds the single form, which is read as "main". Saving "app-x" therefore writes
    // both windows in the labelled form.
    ASSERT_TRUE(save_window_state(file, "app-x", 1024, 768, std::pair{5.0, 6.0}));
    EXPECT_EQ(read_file(file), R"({"app-x":{"x":5.0,"y":6.0,"width":1024.0,"height":768.0},)"
                               R"("main":{"x":10.0,"y":20.0,"width":900.0,"height":700.0}})");
    // Too small: nothing written, the old entry stays.
    EXPECT_FALSE(save_window_state(file, "main", 399, 700, std::pair{0.0, 0.0}));
    // Reading the entry back shows that the refused save changed neither its size nor its
    // position.
    EXPECT_EQ(saved_window_state(file, "main"), (WindowState{10, 20, 900, 700}));
    // No position known: the entry keeps its position.
    ASSERT_TRUE(save_window_state(file, "main", 1280, 860, std::nullopt));
    // Width and height are the new ones, while 10 and 20 come from the entry already stored.
    EXPECT_EQ(saved_window_state(file, "main"), (WindowState{10, 20, 1280, 860}));
}

TEST(WindowStateFile, AnUnreadableFileIsReplacedByTheSavedWindowOnly) {
    TempDir dir;
    // The height is missing, so the file parses to no windows at all. The save has nothing to
    // merge with, and the old "main" entry is gone afterwards.
    auto file = dir.write("window-state.json", R"({"main":{"x":1,"y":2,"width":900}})");
    ASSERT_TRUE(save_window_state(file, "app-y", 500, 400, std::pair{1.0, 2.0}));
    EXPECT_EQ(read_file(file), R"({"app-y":{"x":1.0,"y":2.0,"width":500.0,"height":400.0}})");
}

}  // namespace
}  // namespace orvo::app
