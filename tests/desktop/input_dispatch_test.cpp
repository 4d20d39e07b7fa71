/*
 * Checks the path of input actions from JSON to back end calls. The inputs go through
 * dispatch_desktop into a FakeDesktop, and the reply text, the error flag and the logged calls are
 * compared. Clocks are plain variables that the tests move by hand, so the age of a snapshot is
 * exact and nothing waits. The snapshot store and the key parser are also tested directly, since
 * dispatch relies on them to find a click's target and to name a key.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake_desktop.h"
#include "tools/desktop/desktop_tool.h"
#include "tools/desktop/key_table.h"

namespace orvo::tools::desktop {
namespace {

using nlohmann::json;

// The tool's lambdas capture this and read why and now at each call. A test can therefore change
// the session or the time after the tool is built, but the fixture must not be copied or moved.
struct Fixture {
    test::FakeDesktopLog log;
    // The reason why there is no usable session. Empty means that the desktop is available.
    std::optional<std::string> why;
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    DesktopTool tool{[this]() -> std::expected<std::unique_ptr<platform::DesktopBackend>, std::string> {
                         return std::make_unique<test::FakeDesktop>(log);
                     },
                     [this] { return why; },
                     [this] { return now; }};
};

// Refused inputs must leave no calls behind, and performed ones exactly the calls listed. The
// table shares one fixture, so the log is emptied between cases.
TEST(DesktopDispatch, Texts) {
    Fixture f;
    struct Case {
        // Resource and action names must match exactly: "Window", " input" and "Click" are
        // unknown. A resource that is not a string, or an input that is not an object, is reported
        // as the empty name.
        json input;
        // A failure after a first step keeps what was already done: when typing is refused after
        // the click, the text is the click's message followed by the error on its own line.
        std::string content;
        // Not set for a scroll whose dx and dy are both 0: it makes no call and only says so.
        bool error;
        // For scroll the numbers are vertical, then horizontal, with down and right positive. The
        // amount is 3 by default, a negative one is raised to 1, and 51 is refused. An amount that
        // is a string or does not fit a signed 64-bit integer falls back to 3. The direction "UP"
        // is not recognised because of its case and scrolls down, giving "scroll 3 0".
        std::vector<std::string> calls;
    };
    const std::string unknown_resource =
        "Unknown resource '{}'. Use: window, input, clipboard, notification, capture, ui, menu, dialog, space, "
        "shortcut, tts, dock";
    // Works on a copy, so the template keeps its placeholder for the next call; 2 is the length of
    // that placeholder.
    const auto unknown = [&](std::string_view r) {
        std::string s = unknown_resource;
        return s.replace(s.find("{}"), 2, r);
    };
    // A coordinate needs two integers: 100.5, a single number, a string and 9223372036854775808
    // (one more than a signed 64-bit integer holds) are refused, while a third entry is ignored. A
    // click_count of 2.0 is not an integer and gives a single click. The right button overrides
    // the count, so it clicks once. A ref that cannot be found stops even a key press, which has
    // no position. Paste ignores its text and presses ctrl+v.
    const Case cases[] = {
        {{{"action", "click"}}, unknown(""), true, {}},
        {{{"resource", "Window"}}, unknown("Window"), true, {}},
        {{{"resource", " input"}}, unknown(" input"), true, {}},
        {{{"resource", 5}}, unknown(""), true, {}},
        {json::array({"input"}), unknown(""), true, {}},
        {{{"resource", "capture"}, {"action", "shot"}}, "Unknown capture action 'shot'. Use: screenshot, see", true, {}},
        {{{"resource", "input"}, {"action", "Click"}},
         "Unknown input action 'Click'. Use: click, type, press, move, scroll, drag, paste", true, {}},
        {{{"resource", "input"}}, "Unknown input action ''. Use: click, type, press, move, scroll, drag, paste", true, {}},
        {{{"resource", "input"}, {"action", "type"}},
         "Missing required parameter 'text' for type action.\nExample: os(resource: \"input\", action: \"type\", text: "
         "\"hello\")",
         true, {}},
        {{{"resource", "input"}, {"action", "press"}, {"key", ""}},
         "Missing required parameter 'key' for press action.\nExample: os(resource: \"input\", action: \"press\", key: "
         "\"return\")",
         true, {}},
        {{{"resource", "input"}, {"action", "press"}, {"key", "hyper"}}, "Unknown key 'hyper'", true, {}},
        {{{"resource", "input"}, {"action", "click"}, {"coordinate", {100.5, 200}}},
         "click requires `ref` (from capture see) or `coordinate: [x, y]`.", true, {}},
        {{{"resource", "input"}, {"action", "click"}, {"coordinate", {100}}},
         "click requires `ref` (from capture see) or `coordinate: [x, y]`.", true, {}},
        {{{"resource", "input"}, {"action", "click"}, {"coordinate", "100,200"}},
         "click requires `ref` (from capture see) or `coordinate: [x, y]`.", true, {}},
        {{{"resource", "input"}, {"action", "click"}, {"coordinate", {9223372036854775808u, 1}}},
         "click requires `ref` (from capture see) or `coordinate: [x, y]`.", true, {}},
        {{{"resource", "input"}, {"action", "move"}}, "move requires `ref` or `coordinate: [x, y]`.", true, {}},
        {{{"resource", "input"}, {"action", "drag"}, {"coordinate", {1, 2}}},
         "drag requires `start_coordinate: [x, y]` and `coordinate: [x, y]` (end point).", true, {}},
        {{{"resource", "input"}, {"action", "press"}, {"ref", "B99"}},
         "Element 'B99' not found. Use capture(action: \"see\") first to detect elements.", true, {}},
        {{{"resource", "input"}, {"action", "click"}, {"ref", "B1"}, {"snapshot_id", "snap_1_0001"}},
         "Element 'B1' not found in snapshot 'snap_1_0001'. Use capture(action: \"see\") first to detect elements.", true,
         {}},
        {{{"resource", "input"}, {"action", "scroll"}, {"amount", 51}}, "amount must be at most 50", true, {}},
        // Performed actions.
        {{{"resource", "input"}, {"action", "click"}, {"coordinate", {100, 200}}}, "Clicked (100,200)", false,
         {"click 100,200 left x1"}},
        {{{"resource", "input"}, {"action", "click"}, {"coordinate", {-5, 20, 3}}, {"click_count", 2}},
         "Double-clicked (-5,20)", false, {"click -5,20 left x2"}},
        {{{"resource", "input"}, {"action", "click"}, {"coordinate", {1, 2}}, {"click_count", 2.0}}, "Clicked (1,2)",
         false, {"click 1,2 left x1"}},
        {{{"resource", "input"}, {"action", "click"}, {"coordinate", {1, 2}}, {"click_count", 2}, {"button", "right"}},
         "Right-clicked (1,2)", false, {"click 1,2 right x1"}},
        {{{"resource", "input"}, {"action", "right_click"}, {"x", 3}, {"y", 4}}, "Right-clicked (3,4)", false,
         {"click 3,4 right x1"}},
        {{{"resource", "input"}, {"action", "double_click"}, {"element_id", ""}, {"x", 3}, {"y", 4}},
         "Double-clicked (3,4)", false, {"click 3,4 left x2"}},
        {{{"resource", "input"}, {"action", "type"}, {"text", "hi"}, {"coordinate", {100, 200}}},
         "Clicked '' at (100,200) and typed text", false, {"click 100,200 left x1", "type hi"}},
        {{{"resource", "input"}, {"action", "type"}, {"text", "fail"}, {"coordinate", {1, 1}}},
         "Clicked '' at (1,1) and typed text\nDesktop error: typing refused", true, {"click 1,1 left x1", "type fail"}},
        {{{"resource", "input"}, {"action", "type"}, {"text", "a\"b\\c"}}, "OK", false, {"type a\"b\\c"}},
        {{{"resource", "input"}, {"action", "press"}, {"key", "escape"}}, "OK", false, {"press Escape"}},
        {{{"resource", "input"}, {"action", "hotkey"}, {"keys", "ctrl+shift+t"}}, "OK", false, {"press C-S-U0074"}},
        {{{"resource", "input"}, {"action", "move"}, {"coordinate", {7, 8}}}, "OK", false, {"move 7,8"}},
        {{{"resource", "input"}, {"action", "scroll"}}, "OK", false, {"scroll 3 0"}},
        {{{"resource", "input"}, {"action", "scroll"}, {"amount", -4}}, "OK", false, {"scroll 1 0"}},
        {{{"resource", "input"}, {"action", "scroll"}, {"amount", 2}, {"direction", "up"}}, "OK", false, {"scroll -2 0"}},
        {{{"resource", "input"}, {"action", "scroll"}, {"amount", "1024"}, {"direction", "UP"}}, "OK", false,
         {"scroll 3 0"}},
        {{{"resource", "input"}, {"action", "scroll"}, {"amount", 9223372036854775808u}}, "OK", false, {"scroll 3 0"}},
        {{{"resource", "input"}, {"action", "scroll"}, {"direction", "left"}}, "OK", false, {"scroll 0 -3"}},
        {{{"resource", "input"}, {"action", "scroll"}, {"dy", -2}}, "OK", false, {"scroll -2 0"}},
        {{{"resource", "input"}, {"action", "scroll"}, {"dy", 0}, {"dx", 0}}, "No scroll delta specified", false, {}},
        {{{"resource", "input"}, {"action", "drag"}, {"start_coordinate", {1, 2}}, {"coordinate", {30, 40}}}, "OK", false,
         {"drag 1,2 30,40"}},
        {{{"resource", "input"}, {"action", "drag"}, {"x", 1}, {"y", 2}, {"x2", 30}, {"y2", 40}}, "OK", false,
         {"drag 1,2 30,40"}},
        {{{"resource", "input"}, {"action", "paste"}, {"text", "ignored"}}, "OK", false, {"press C-v"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.dump());
        // Cleared before the dispatch, or the calls of earlier cases would be compared again.
        f.log.calls.clear();
        auto r = dispatch_desktop(c.input, f.tool);
        EXPECT_EQ(r.content, c.content);
        EXPECT_EQ(r.is_error, c.error);
        // Input replies carry text only.
        EXPECT_FALSE(r.image_url.has_value());
        EXPECT_EQ(f.log.calls, c.calls);
    }
}

TEST(DesktopDispatch, WithoutAnX11Session) {
    Fixture f;
    f.why = "Wayland does not let programs read the screen or drive other windows";
    auto r = dispatch_desktop({{"resource", "capture"}, {"action", "screenshot"}}, f.tool);
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(r.content,
              "os(resource: \"capture\") is not available on this platform: it needs an X11 session (Wayland does not "
              "let programs read the screen or drive other windows)");
    // The reason is asked for again at the next dispatch, so the same tool now gives the new one.
    f.why = "DISPLAY is not set";
    r = dispatch_desktop({{"resource", "input"}, {"action", "click"}, {"coordinate", {1, 2}}}, f.tool);
    EXPECT_EQ(r.content,
              "os(resource: \"input\") is not available on this platform: it needs an X11 session (DISPLAY is not set)");
    // Both actions were refused before the back end was used.
    EXPECT_TRUE(f.log.calls.empty());
    // Speech and notifications need no display.
    r = dispatch_desktop({{"resource", "tts"}, {"action", "speak"}}, f.tool);
    // Only the absence of the display message is checked, because the rest of the reply may depend
    // on what speech support the machine has.
    EXPECT_EQ(r.content.find("X11 session"), std::string::npos);
}

// Builds a button with the given bounds. The tests choose the bounds, since a click on a ref lands
// at their centre.
SnapshotElement element(std::string id, std::string label, std::int64_t x, std::int64_t y, std::int64_t w,
                        std::int64_t h) {
    return SnapshotElement{std::move(id), "AXButton", std::move(label), x, y, w, h, true};
}

TEST(DesktopDispatch, TargetsFromSnapshots) {
    Fixture f;
    using namespace std::chrono_literals;
    // Both snapshots have a B1 with different labels and places, so the reply shows which one was
    // searched. B2 exists only in the older one.
    f.tool.snapshots.insert({"snap_1_0001", {element("B1", "Old", 0, 0, 10, 10), element("B2", "Only old", 0, 0, 4, 4)}, {}, f.now});
    // Makes the second snapshot the newer one, while the first is still young enough to be found
    // by its id.
    f.now += 100s;
    f.tool.snapshots.insert({"snap_2_0002", {element("B1", "Submit", 10, 400, 100, 25), element("B3", "", 10, 0, 5, 5)}, {}, f.now});
    struct Case {
        json input;
        std::string content;
    };
    // The target is x + width / 2 and y + height / 2 in whole numbers: Submit gives 10 + 50 = 60
    // and 400 + 12 = 412, and B3 gives 10 + 2 = 12 and 0 + 2 = 2. An element without a label is
    // reported by position alone. A ref wins over a coordinate given with it.
    const Case cases[] = {
        {{{"ref", "B1"}, {"coordinate", {1, 1}}}, "Clicked 'Submit' at (60,412)"},
        {{{"ref", "B3"}}, "Clicked (12,2)"},
        {{{"ref", "B1"}, {"snapshot_id", "snap_1_0001"}}, "Clicked 'Old' at (5,5)"},
        // Only the newest snapshot is searched without an id.
        {{{"ref", "B2"}}, "Element 'B2' not found. Use capture(action: \"see\") first to detect elements."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.dump());
        // The case is const, so the two fields common to the table are added to a copy.
        json in = c.input;
        in["resource"] = "input";
        in["action"] = "click";
        EXPECT_EQ(dispatch_desktop(in, f.tool).content, c.content);
    }
    // 600 s after the newest: nothing is young any more.
    f.now += 600s;
    // The limit is exclusive: at an age of exactly 600 seconds the snapshot no longer counts.
    EXPECT_TRUE(dispatch_desktop({{"resource", "input"}, {"action", "click"}, {"ref", "B1"}}, f.tool).is_error);
    // One second back, at 599 seconds, the same ref works again. The failed lookup has hidden the
    // snapshot without removing it.
    f.now -= 1s;
    EXPECT_FALSE(dispatch_desktop({{"resource", "input"}, {"action", "click"}, {"ref", "B1"}}, f.tool).is_error);
}

TEST(SnapshotStore, KeepsTwentyFiveAndUniqueIds) {
    // The stores read this variable through a reference, so moving it ages what they hold.
    auto now = std::chrono::steady_clock::time_point(std::chrono::hours(5));
    SnapshotStore store([&] { return now; });
    // One more than the store keeps, with each label equal to its number, so the survivors can be
    // told apart.
    for (int i = 0; i < 26; ++i) store.insert({fmt::format("snap_{}_0000", i), {element("B1", std::to_string(i), 0, 0, 2, 2)}, {}, now});
    EXPECT_EQ(store.size(), 25u);
    // The oldest entry made room for the last one, and the next oldest is still there.
    EXPECT_FALSE(store.find("B1", "snap_0_0000"));
    EXPECT_EQ(store.find("B1", "snap_1_0000")->label, "1");
    // A separate store, so that ids taken above do not affect the numbering.
    SnapshotStore ids([&] { return now; });
    EXPECT_EQ(ids.insert({"snap_1_0000", {}, {}, now}), "snap_1_0000");
    // insert returns the id that was really used. A taken id has its last part counted up until it
    // is free: the third snap_1_0000 passes 0001 and becomes 0002.
    EXPECT_EQ(ids.insert({"snap_1_0000", {}, {}, now}), "snap_1_0001");
    EXPECT_EQ(ids.insert({"snap_1_0000", {}, {}, now}), "snap_1_0002");
    EXPECT_EQ(ids.insert({"snap_9_ffff", {}, {}, now}), "snap_9_ffff");
    // The last part is four hexadecimal digits and wraps around, so ffff is followed by 0000.
    EXPECT_EQ(ids.insert({"snap_9_ffff", {}, {}, now}), "snap_9_0000");
    // Expired ones leave at the next insertion.
    now += std::chrono::seconds(600);
    // Insertion is what clears out expired entries. The 25 from before are now 600 seconds old and
    // leave together, so only the new one is counted.
    store.insert({"snap_x_0000", {}, {}, now});
    EXPECT_EQ(store.size(), 1u);
}

TEST(DesktopDispatch, SuccessfulInputEmptiesTheSeeCache) {
    Fixture f;
    // Puts one empty scan in the cache under the key "". The lock ends with the lambda, so the
    // mutex is free again when dispatch runs.
    const auto fill = [&] {
        std::lock_guard lock(f.tool.see_cache.mutex);
        f.tool.see_cache.scans[""] = ElementScan{};
    };
    fill();
    dispatch_desktop({{"resource", "input"}, {"action", "click"}}, f.tool);  // error: no target
    // The failed click changed nothing on screen, so the scan remains and needs no second fill for
    // the next step.
    EXPECT_EQ(f.tool.see_cache.scans.size(), 1u);
    dispatch_desktop({{"resource", "input"}, {"action", "click"}, {"coordinate", {1, 1}}}, f.tool);
    // A click that was carried out may have changed the window, so scans made before it must not
    // be reused.
    EXPECT_TRUE(f.tool.see_cache.scans.empty());
}

// parse_key splits a text such as "cmd+k" into modifiers and one key. Both forms of result, the
// key and the error, are compared as one string.
TEST(KeyTable, Names) {
    struct Case {
        std::string key;
        std::string result;  // modifiers as C-/A-/S-/W-, then the keysym; or the error
    };
    // Names ignore case, but a single character keeps its own: "a" is U0061 and "A" is U0041. The
    // character may take several bytes, as "é" does. "delete" means BackSpace, and "forwarddelete"
    // is the Delete key. cmd maps to ctrl, while meta is a modifier of its own. An unknown
    // modifier is dropped and a repeated one is kept twice. In "cmd++" the last plus is the key;
    // in "ctrl+" nothing is left, so the key is empty.
    const Case cases[] = {
        {"Return", "Return"},    {"ENTER", "Return"},      {"esc", "Escape"},     {"F5", "F5"},
        {"f6", "F6"},            {"f12", "F12"},           {"home", "Home"},      {"PageDown", "Next"},
        {"forwarddelete", "Delete"}, {"delete", "BackSpace"}, {"a", "U0061"},     {"A", "U0041"},
        {"\"", "U0022"},         {"é", "U00E9"},           {"CMD+Shift+A", "C-S-U0041"},
        {"cmd++", "C-U002B"},    {"meta+k", "W-U006B"},    {"option + tab", "A-Tab"},
        {"hyper+x", "U0078"},    {"ctrl+ctrl+c", "C-C-U0063"}, {"f13", "Unknown key 'f13'"},
        {"", "Unknown key ''"},  {"ctrl+", "Unknown key ''"}, {"ctrl+nope", "Unknown key 'nope'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        auto k = parse_key(c.key);
        // On failure there is no key to read, so the error is compared and the rest of the loop is
        // skipped.
        if (!k) {
            EXPECT_EQ(k.error(), c.result);
            continue;
        }
        std::string m;
        // The same letters as FakeDesktop::press writes, so expectations look alike in both
        // tables.
        for (auto x : k->modifiers) m += x == platform::KeyModifier::ctrl ? "C-" : x == platform::KeyModifier::alt ? "A-" : x == platform::KeyModifier::shift ? "S-" : "W-";
        EXPECT_EQ(m + k->keysym, c.result);
    }
}

}  // namespace
}  // namespace orvo::tools::desktop
