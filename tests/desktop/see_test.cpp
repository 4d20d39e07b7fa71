// "see" on a fake back end and a scripted element scan: the JSON summary,
// the snapshot it keeps, the see cache and its emptying after input.
#include <gtest/gtest.h>

#include <regex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fake_desktop.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "tools/desktop/desktop_tool.h"

namespace orvo::tools::desktop {
namespace {

using nlohmann::json;

// Puts the tool on a fake back end, a scripted scan and a clock that the test moves by hand, so
// nothing depends on a real desktop or on real time. The tool's callbacks reach the other members
// through this, so those are declared before the tool: they are built first and destroyed last.
struct SeeFixture : ::testing::Test {
    SeeFixture() {
        env.set("ORVO_HOME", home.path().string());
        // The call is written down before its outcome is chosen, so a failing scan counts in
        // `scans` as well. An entry reads "gtkform 500": the application, then the limit passed to
        // the scan.
        tool.scan_elements = [this](const std::string& app, std::size_t limit) -> std::expected<std::string, std::string> {
            scans.push_back(fmt::format("{} {}", app, limit));
            if (!scan_error.empty()) return std::unexpected(scan_error);
            return scan_text;
        };
    }
    // update() lets keys of `extra` replace the defaults, and a key left out of it stays missing
    // from the call.
    ToolResult see(json extra = json::object()) {
        json input = {{"resource", "capture"}, {"action", "see"}};
        input.update(extra);
        return dispatch_desktop(input, tool);
    }
    static json body(const ToolResult& r) { return json::parse(r.content); }

    test::TempDir home;
    test::EnvGuard env;
    test::FakeDesktopLog log;
    // Time stands still unless a test adds to it, which makes the cache's age exact to the
    // millisecond.
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    std::string scan_text;
    std::string scan_error;
    std::vector<std::string> scans;
    DesktopTool tool{[this]() -> std::expected<std::unique_ptr<platform::DesktopBackend>, std::string> {
                         return std::make_unique<test::FakeDesktop>(log);
                     },
                     [] { return std::optional<std::string>(); }, [this] { return now; }};
};

TEST_F(SeeFixture, AnswersSortedPrettyJsonWithTheScreenshot) {
    // An element line holds role, label and bounds as x,y,w,h; "||||" means that the label is
    // empty.
    scan_text = "APP||gtkform\nWINDOWS||1\nAXTextField||||10,20,200,30\nAXButton||OK||100,200,80,24\n"
                "AXGroup||||0,0,1,1\nAXStaticText||Name||5,5,40,10\n";
    const auto r = see({{"app", "gtkform"}});
    ASSERT_FALSE(r.is_error) << r.content;
    ASSERT_TRUE(r.image_url && r.image_url->starts_with("data:image/jpeg;base64,"));
    EXPECT_EQ(scans, std::vector<std::string>{"gtkform 500"});
    const json j = body(r);
    EXPECT_TRUE(std::regex_match(j["snapshot_id"].get<std::string>(), std::regex(R"(^snap_\d+_[0-9a-f]{4}$)")));
    EXPECT_EQ(j["app"], "gtkform");
    // The count takes in the unlabelled group, so it is one more than the length of the list
    // below.
    EXPECT_EQ(j["element_count"], 4);
    EXPECT_FALSE(j.contains("window_count"));
    ASSERT_EQ(j["elements"].size(), 3u);  // the unlabelled group is left out
    EXPECT_EQ(j["elements"][0], json::parse(R"({"actionable":true,"bounds":{"h":30,"w":200,"x":10,"y":20},"id":"T1","label":"","role":"AXTextField"})"));
    EXPECT_EQ(j["elements"][1]["id"], "B1");
    EXPECT_EQ(j["elements"][2], json::parse(R"({"actionable":false,"bounds":{"h":10,"w":40,"x":5,"y":5},"id":"S1","label":"Name","role":"AXStaticText"})"));
    // Two blanks a level, keys in order, ": " between key and value.
    EXPECT_EQ(r.content, j.dump(2));
    EXPECT_NE(r.content.find("\n  \"app\": \"gtkform\",\n  \"element_count\": 4,"), std::string::npos) << r.content;

    // The elements are targets now: B1's centre.
    const auto click = dispatch_desktop({{"resource", "input"}, {"action", "click"}, {"ref", "B1"}}, tool);
    // The bounds 100,200,80,24 give 100 + 80/2 = 140 and 200 + 24/2 = 212.
    EXPECT_EQ(click.content, "Clicked 'OK' at (140,212)");
    EXPECT_EQ(log.calls.back(), "click 140,212 left x1");
}

// A scan that fails is not a failed call: the answer has an empty list, and the application's name
// comes from the request.
TEST_F(SeeFixture, FailedScanStillStoresAnEmptySnapshot) {
    scan_error = "no accessible application named 'ghost'";
    const auto r = see({{"app", "ghost"}});
    ASSERT_FALSE(r.is_error) << r.content;
    const json j = body(r);
    EXPECT_EQ(j["app"], "ghost");
    EXPECT_EQ(j["element_count"], 0);
    EXPECT_EQ(j["elements"], json::array());
    EXPECT_NE(r.content.find("\"elements\": []"), std::string::npos);
    EXPECT_EQ(tool.snapshots.size(), 1u);
}

TEST_F(SeeFixture, NoWindowAddsTheNote) {
    scan_text = "APP||daemon\nWINDOWS||0\n";
    // No application is asked for here, so the name in the answer can come only from the scan's
    // APP line.
    const json j = body(see());
    EXPECT_EQ(j["window_count"], 0);
    EXPECT_EQ(j["note"],
              "This application is running but has no open window, so no elements could be read. The screenshot shows "
              "the screen as a whole.");
    EXPECT_EQ(j["app"], "daemon");
}

TEST_F(SeeFixture, MaxElementsCutsTheSnapshotAndFiftyAreListed) {
    // 120 elements: every other one an unlabelled group.
    scan_text = "APP||big\nWINDOWS||1\n";
    // Even numbers become labelled buttons and odd ones groups, 600 in all, which is enough to run
    // into the upper limit of 500.
    for (int i = 0; i < 600; ++i)
        scan_text += i % 2 ? "AXGroup||||0,0,1,1\n" : fmt::format("AXButton||b{}||{},0,10,10\n", i, i * 10);
    // Each pair is the value asked for and the number kept. Zero is honoured and 1000 is cut to
    // 500; a negative, a fraction, a string and a missing value all fall back to 100.
    const std::pair<json, int> cases[] = {{0, 0}, {1000, 500}, {-5, 100}, {2.5, 100}, {"7", 100}, {json(), 100}, {120, 120}};
    for (const auto& [max, kept] : cases) {
        now += std::chrono::seconds(5);  // a scan of its own each time
        json extra = {{"app", "big"}};
        // Null stands for leaving the parameter out, not for sending a null.
        if (!max.is_null()) extra["max_elements"] = max;
        const json j = body(see(extra));
        EXPECT_EQ(j["element_count"], kept) << max;
        // Buttons come first in each pair, so half of the kept elements, rounded up, have a label.
        // For 120 that is 60, of which 50 are listed.
        EXPECT_EQ(j["elements"].size(), std::min(kept / 2 + kept % 2, 50)) << max;
    }
    // All 120 of the last call can be aimed at, the last button B60.
    EXPECT_FALSE(dispatch_desktop({{"resource", "input"}, {"action", "move"}, {"ref", "B60"}}, tool).is_error);
    // The call that kept 500 elements had a B61 too, so an error here shows that an older snapshot
    // does not answer for the latest one.
    EXPECT_TRUE(dispatch_desktop({{"resource", "input"}, {"action", "move"}, {"ref", "B61"}}, tool).is_error);
}

TEST_F(SeeFixture, CacheServesTwoSecondsAndInputEmptiesIt) {
    scan_text = "APP||a\nWINDOWS||1\nAXButton||OK||0,0,10,10\n";
    const auto first = body(see({{"app", "a"}}));
    now += std::chrono::milliseconds(1999);
    const auto second = body(see({{"app", "a"}}));
    EXPECT_EQ(scans.size(), 1u);
    // A cached scan still yields a snapshot of its own, with a new id.
    EXPECT_NE(first["snapshot_id"], second["snapshot_id"]);
    // Another app has its own entry.
    see({{"app", "b"}});
    EXPECT_EQ(scans.size(), 2u);
    // This makes exactly 2000 ms since the first scan: the entry has run out, and being read at
    // 1999 ms did not extend it.
    now += std::chrono::milliseconds(1);
    see({{"app", "a"}});
    EXPECT_EQ(scans.size(), 3u);
    // A failed input keeps the cache; a successful one empties it.
    dispatch_desktop({{"resource", "input"}, {"action", "click"}, {"ref", "B9"}}, tool);
    // B9 is not in the snapshot, which has a single button, so the click before this failed.
    see({{"app", "a"}});
    EXPECT_EQ(scans.size(), 3u);
    dispatch_desktop({{"resource", "input"}, {"action", "click"}, {"coordinate", {1, 1}}}, tool);
    // The clock has not moved since the third scan, so only the emptied cache explains a fourth.
    see({{"app", "a"}});
    EXPECT_EQ(scans.size(), 4u);
}

TEST_F(SeeFixture, ScreenshotErrorsComeBackUnchanged) {
    const auto r = see({{"region", "10,20,300"}});
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(r.content, "Region format: 'x,y,w,h'");
    // The bad region ends the call before anything is scanned or stored.
    EXPECT_TRUE(scans.empty());
    EXPECT_EQ(tool.snapshots.size(), 0u);
}

}  // namespace
}  // namespace orvo::tools::desktop
