// The element scan's text read into elements, their role letters and ids.
#include <gtest/gtest.h>

#include "tools/desktop/element_lines.h"

namespace orvo::tools::desktop {
namespace {

// The header is up to two leading lines, APP and then WINDOWS, and what follows must be handed on
// untouched for the element reader.
TEST(ScanHeader, SplitsNameCountAndRest) {
    struct Case {
        std::string_view text;
        std::string app;
        // Empty when the line is missing or its number cannot be read, which differs from a count
        // of 0.
        std::optional<std::uint64_t> windows;
        std::string_view rest;
    };
    // The whole trimmed count must be an unsigned number: "+3" is read as 3, while "-3", "3
    // windows" and a value beyond 64 bits give none. A bad WINDOWS line is still consumed, so the
    // rest starts after it. WINDOWS may come without APP, but once another line has been seen the
    // header is over: a late APP line stays in the rest.
    const Case cases[] = {
        {"APP||  gedit \nWINDOWS|| 2 \nAXButton||OK||1,2,3,4\n", "gedit", 2, "AXButton||OK||1,2,3,4\n"},
        {"APP||gedit", "gedit", std::nullopt, ""},
        {"APP||x\nWINDOWS||+3\n", "x", 3, ""},
        {"APP||x\nWINDOWS||-3\nrest", "x", std::nullopt, "rest"},
        {"APP||x\nWINDOWS||3 windows\nrest", "x", std::nullopt, "rest"},
        {"APP||x\nWINDOWS||99999999999999999999\n", "x", std::nullopt, ""},
        {"WINDOWS||0\nAXButton||OK||1,2,3,4", "", 0, "AXButton||OK||1,2,3,4"},
        {"AXButton||OK||1,2,3,4\nAPP||late", "", std::nullopt, "AXButton||OK||1,2,3,4\nAPP||late"},
        {"", "", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const auto h = parse_scan_header(c.text);
        EXPECT_EQ(h.app, c.app) << c.text;
        EXPECT_EQ(h.window_count, c.windows) << c.text;
        EXPECT_EQ(h.rest, c.rest) << c.text;
    }
}

TEST(ElementLines, ReadsRoleLabelAndBounds) {
    struct Case {
        std::string_view line;
        std::string role, label;
        // In the order x, y, width, height.
        std::array<std::int64_t, 4> bounds;
    };
    // Bounds parts that are not whole numbers are dropped, and four must remain. "1,x,2,3,4"
    // therefore still gives 1, 2, 3, 4, while "12.5,40,100,20" keeps three and falls back to
    // zeros. The element is kept either way. Separators inside a label are not recovered: in
    // "a||b||1,2,3,4" the third part is "b", so the label is "a" and the bounds are zeros.
    const Case cases[] = {
        {"AXButton||OK||100,200,80,24", "AXButton", "OK", {100, 200, 80, 24}},
        {"  AXButton || OK || 100 , 200 , 80 , 24 \r", "AXButton", "OK", {100, 200, 80, 24}},
        {"AXButton||OK||1,2,3", "AXButton", "OK", {0, 0, 0, 0}},
        {"AXButton||OK||a,b,c,d", "AXButton", "OK", {0, 0, 0, 0}},
        {"AXButton||OK||1,x,2,3,4", "AXButton", "OK", {1, 2, 3, 4}},
        {"AXButton||OK||12.5,40,100,20", "AXButton", "OK", {0, 0, 0, 0}},
        {"AXButton||OK||-5,+6,7,8", "AXButton", "OK", {-5, 6, 7, 8}},
        {"AXButton||OK||+-5,6,7,8", "AXButton", "OK", {0, 0, 0, 0}},
        {"AXButton||a||b||1,2,3,4", "AXButton", "a", {0, 0, 0, 0}},
        {"AXTextField||||0,0,10,10", "AXTextField", "", {0, 0, 10, 10}},
    };
    for (const auto& c : cases) {
        const auto got = parse_element_lines(c.line);
        // Stops this test on a wrong count, because the checks below index the first element.
        ASSERT_EQ(got.size(), 1u) << c.line;
        EXPECT_EQ(got[0].role, c.role) << c.line;
        EXPECT_EQ(got[0].label, c.label) << c.line;
        EXPECT_EQ((std::array{got[0].x, got[0].y, got[0].width, got[0].height}), c.bounds) << c.line;
        // Reading leaves ids blank; assign_element_ids fills them in a separate step.
        EXPECT_TRUE(got[0].id.empty());
    }
}

TEST(ElementLines, SkipsLinesWithoutThreeParts) {
    // Blank lines, a line with two parts and a line with none are passed over without ending the
    // scan, so the link after them is still found.
    const auto got = parse_element_lines("\n  \nAXButton||OK\nplain\nAXLink||Home||1,2,3,4\n\n");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].role, "AXLink");
    EXPECT_TRUE(parse_element_lines("").empty());
}

TEST(ElementLines, RoleCodesTakeTheFirstRowThatMatches) {
    // Several names could fit more than one letter, so the order of the rows matters: AXMenuButton
    // is B and not M, and AXRadioGroup is B and not G. Roles that match no row, the empty one
    // included, get X.
    const std::pair<std::string_view, char> cases[] = {
        {"AXButton", 'B'},     {"AXMenuButton", 'B'}, {"AXPopUpButton", 'B'}, {"AXRadioGroup", 'B'},
        {"AXCheckBox", 'B'},   {"AXTextField", 'T'},  {"AXTextArea", 'T'},    {"AXComboBox", 'T'},
        {"AXSearchField", 'T'}, {"AXLink", 'L'},      {"AXStaticText", 'S'},  {"AXHeading", 'S'},
        {"AXImage", 'I'},      {"AXGroup", 'G'},      {"AXList", 'G'},        {"AXOutline", 'G'},
        {"AXMenuItem", 'M'},   {"AXMenuBar", 'M'},    {"AXWindow", 'X'},      {"", 'X'},
    };
    for (auto [role, code] : cases) EXPECT_EQ(element_role_code(role), code) << role;
    const auto e = parse_element_lines("AXMenuItem||Quit||0,0,1,1\nAXWindow||w||0,0,1,1\nAXStaticText||s||0,0,1,1");
    ASSERT_EQ(e.size(), 3u);
    // A menu item can be acted on; a window and static text cannot.
    EXPECT_TRUE(e[0].actionable);
    EXPECT_FALSE(e[1].actionable);
    EXPECT_FALSE(e[2].actionable);
}

TEST(ElementLines, IdsCountPerRoleLetter) {
    auto e = parse_element_lines(
        "AXButton||a||0,0,1,1\nAXTextField||b||0,0,1,1\nAXButton||c||0,0,1,1\nAXLink||d||0,0,1,1\nAXGroup||e||0,0,1,1");
    // An id that is already set must be overwritten, not kept or skipped in the count.
    e[0].id = "old";
    assign_element_ids(e);
    std::vector<std::string> ids;
    for (const auto& x : e) ids.push_back(x.id);
    // Each letter has its own counter in scan order, so the second button is B2 although a text
    // field stands between the two.
    EXPECT_EQ(ids, (std::vector<std::string>{"B1", "T1", "B2", "L1", "G1"}));
}

}  // namespace
}  // namespace orvo::tools::desktop
