// Interface elements over a private accessibility bus: a GTK window of the
// test's own on Xvfb with openbox, found by "see" and driven through its
// element ids.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/env_guard.h"
#include "support/eventually.h"
#include "support/private_bus.h"
#include "support/quiet_child.h"
#include "support/temp_dir.h"
#include "support/virtual_display.h"
#include "tools/desktop/desktop_tool.h"

namespace orvo::tools::desktop {
namespace {

using nlohmann::json;
constexpr const char* kBusLauncher = "/usr/libexec/at-spi-bus-launcher";

// One display and one accessibility bus for the whole test program: the
// AT-SPI library connects once per process. Stopped when the test
// program's environment is torn down (once, also when tests repeat).
struct AccessibleDesktop {
    // A missing requirement stores its reason in skip and returns before anything is started, so
    // display and bus stay empty. The fixture's SetUp later turns that reason into a skip for each
    // of its tests.
    AccessibleDesktop() {
        if (auto why = test::VirtualDisplay::missing()) {
            skip = *why;
            return;
        }
        if (auto why = test::PrivateBus::missing()) {
            skip = *why;
            return;
        }
        if (!std::filesystem::exists(kBusLauncher)) {
            skip = "needs at-spi2-core's at-spi-bus-launcher";
            return;
        }
        // Cleared before anything is started, because a child process takes the environment as it
        // stands at its start. With WAYLAND_DISPLAY set GTK may pick Wayland over Xvfb,
        // NO_AT_BRIDGE turns its accessibility support off, and AT_SPI_BUS_ADDRESS would point to
        // another bus.
        env.unset("WAYLAND_DISPLAY");
        env.unset("XDG_SESSION_TYPE");
        env.unset("NO_AT_BRIDGE");
        env.unset("AT_SPI_BUS_ADDRESS");
        display.emplace("1920x1080x24");
        bus.emplace();
        // The launcher is started only on a ready display, since || stops at the first failure.
        if (!display->ready() || !bus->start({kBusLauncher, "--launch-immediately"}, "org.a11y.Bus"))
            skip = "the display or the accessibility bus did not start";
    }
    // Empty means the desktop can be used; otherwise the reason that the tests are skipped with.
    std::string skip;
    // Declared before display and bus, so it is destroyed after them: the bus goes first, then the
    // display, then this guard.
    test::EnvGuard env;
    std::optional<test::VirtualDisplay> display;
    std::optional<test::PrivateBus> bus;
};

std::optional<AccessibleDesktop> shared_desktop;

AccessibleDesktop& accessible_desktop() {
    // Built on the first request rather than at program start, so a run that selects none of these
    // tests starts no display. A desktop that could not be set up is kept too, and its reason is
    // not worked out again for the next test.
    if (!shared_desktop) shared_desktop.emplace();
    return *shared_desktop;
}

class StopAccessibleDesktop : public ::testing::Environment {
    // Runs after the tests but before static objects are destroyed. When no test asked for the
    // desktop the optional is empty and reset does nothing.
    void TearDown() override {
        shared_desktop.reset();
    }
};
// The variable exists only so that its initialiser registers the environment before main runs the
// tests. GoogleTest takes ownership of the object, so it must not be deleted here.
[[maybe_unused]] const auto* const stop_desktop = ::testing::AddGlobalTestEnvironment(new StopAccessibleDesktop);

class Accessible : public ::testing::Test {
protected:
    // Gives each test its own data directory, form process and tool, while display and bus are
    // shared. The order matters: the form must report that it runs before it is worth looking for
    // it on the bus.
    void SetUp() override {
        if (const auto& why = accessible_desktop().skip; !why.empty()) GTEST_SKIP() << why;
        env_.set("ORVO_HOME", home_.path().string());
        events_ = home_.path() / "events.txt";
        form_ = test::start_quiet_child({ORVO_TEST_GTK_FORM, events_.string()});
        ASSERT_GT(form_, 0);
        ASSERT_TRUE(test::eventually([&] { return events().find("ready") != std::string::npos; }, std::chrono::seconds(30)));
        // Shown on the bus once its button can be read.
        ASSERT_TRUE(test::eventually(
            [&] {
                // The cache is emptied on each try, so that a look taken before the window
                // appeared cannot answer the next one.
                tool_.see_cache.clear();
                // The quotes are part of the search, so only a whole string OK counts. If see()
                // returned an error object, indexing it adds a null "elements", whose dump does
                // not match, and the wait goes on.
                return see()["elements"].dump().find("\"OK\"") != std::string::npos;
            },
            std::chrono::seconds(30), std::chrono::milliseconds(200)))
            << see().dump(2);
    }
    // GoogleTest calls this after a skipped or failed SetUp as well, when there may be no form to
    // stop; form_ is then not above 0.
    void TearDown() override {
        if (form_ > 0) test::stop_quiet_children({form_});
    }

    // Reads the whole file again on each call. A file that the form has not created yet gives an
    // empty text, so callers can poll from the start.
    std::string events() const {
        std::ifstream in(events_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The line break is part of the search, so a half-written line or a longer one does not count:
    // "clicked OK entry= comment=" is not found in "clicked OK entry= comment=x". Earlier lines
    // stay in the file, so a text that was already logged matches at once.
    bool happened(const std::string& line) {
        return test::eventually([&] { return events().find(line + "\n") != std::string::npos; }, std::chrono::seconds(20));
    }
    ToolResult run(json input) { return dispatch_desktop(input, tool_); }
    // An error becomes an object with the key "error", so that a failing check can print it with
    // dump() instead of stopping in the parser.
    json see() {
        auto r = run({{"resource", "capture"}, {"action", "see"}, {"app", "orvoform"}});
        if (r.is_error) return json{{"error", r.content}};
        return json::parse(r.content);
    }
    // Compares role and label exactly and returns the first match, or a null json when there is
    // none. The summary must hold "elements", since operator[] on a const json does not add a
    // missing key.
    static json element(const json& summary, const std::string& role, const std::string& label) {
        for (const auto& e : summary["elements"])
            if (e["role"] == role && e["label"] == label) return e;
        return {};
    }

    test::EnvGuard env_;
    test::TempDir home_;
    std::filesystem::path events_;
    pid_t form_ = -1;
    DesktopTool tool_;
};

TEST_F(Accessible, SeeFindsTheButtonAndTheEntryAndInputAimsAtThem) {
    const json s = see();
    EXPECT_TRUE(std::regex_match(s["snapshot_id"].get<std::string>(), std::regex(R"(^snap_\d+_[0-9a-f]{4}$)")));
    EXPECT_EQ(s["app"], "orvoform");
    const json ok = element(s, "AXButton", "OK");
    ASSERT_FALSE(ok.is_null()) << s.dump(2);
    EXPECT_EQ(ok["id"], "B1");
    EXPECT_EQ(ok["actionable"], true);
    // The entry has no label, so it is found by its role together with an empty label.
    const json entry = element(s, "AXTextField", "");
    ASSERT_FALSE(entry.is_null()) << s.dump(2);
    EXPECT_EQ(entry["id"], "T1");
    // A label with the field separator and a line break keeps its bounds.
    const json total = element(s, "AXStaticText", "Total | 5 items");
    ASSERT_FALSE(total.is_null()) << s.dump(2);
    EXPECT_GT(total["bounds"]["w"].get<int>(), 0);
    // Inside the window GTK placed near (300,200).
    EXPECT_GT(ok["bounds"]["w"].get<int>(), 0);
    EXPECT_GE(ok["bounds"]["x"].get<int>(), 250);

    // The tool is expected to click the centre, with halves rounded down as here: x 310 and width
    // 75 would give 310 + 37 = 347.
    const auto cx = ok["bounds"]["x"].get<int>() + ok["bounds"]["w"].get<int>() / 2;
    const auto cy = ok["bounds"]["y"].get<int>() + ok["bounds"]["h"].get<int>() / 2;
    // The call names neither an app nor a snapshot, so B1 is resolved from what was seen before.
    auto clicked = run({{"resource", "input"}, {"action", "click"}, {"ref", "B1"}});
    EXPECT_EQ(clicked.content, fmt::format("Clicked 'OK' at ({},{})", cx, cy));
    EXPECT_TRUE(happened("clicked OK entry= comment=")) << events();

    // Typing at a ref clicks the element first to give it the focus, which is why the answer has
    // both parts. The quotes are empty because the entry has no label.
    auto typed = run({{"resource", "input"}, {"action", "type"}, {"ref", "T1"}, {"text", "hello there"}});
    EXPECT_TRUE(std::regex_match(typed.content, std::regex(R"(Clicked '' at \(\d+,\d+\) and typed text)"))) << typed.content;
    // The form logs its fields only when OK is clicked, so a second click is needed to see the
    // typed text.
    run({{"resource", "input"}, {"action", "click"}, {"ref", "B1"}});
    EXPECT_TRUE(happened("clicked OK entry=hello there comment=")) << events();

    const auto missing = run({{"resource", "input"}, {"action", "click"}, {"ref", "B99"}});
    EXPECT_TRUE(missing.is_error);
    EXPECT_EQ(missing.content, "Element 'B99' not found. Use capture(action: \"see\") first to detect elements.");
}

TEST_F(Accessible, UiFindsClicksAndSetsValues) {
    // The label "O" is only a part of "OK", so this also checks that find accepts partial labels.
    // The answer may hold other matches, hence the search for one line in it.
    const auto find = run({{"resource", "ui"}, {"action", "find"}, {"app", "orvoform"}, {"label", "O"}});
    ASSERT_FALSE(find.is_error) << find.content;
    EXPECT_TRUE(std::regex_search(find.content, std::regex(R"(^AXButton \| OK \| \d+,\d+$)", std::regex::multiline)))
        << find.content;
    const auto buttons = run({{"resource", "ui"}, {"action", "tree"}, {"app", "orvoform"}, {"role", "AXButton"}});
    EXPECT_EQ(buttons.content, "AXButton |  | OK\nAXButton |  | Ask");

    // Quotes and a backslash would show a mistake in escaping on the way in or out. The value is
    // checked twice, through get_value and in the form's own log after the click.
    EXPECT_EQ(run({{"resource", "ui"}, {"action", "set_value"}, {"app", "orvoform"}, {"label", "Comment"},
                   {"value", "a \"quoted\" \\ value"}})
                  .content,
              "OK");
    EXPECT_EQ(run({{"resource", "ui"}, {"action", "get_value"}, {"app", "orvoform"}, {"label", "Comment"}}).content,
              "a \"quoted\" \\ value");
    // The "OK" expected here is the tool's word for success, as for set_value above, not the label
    // of the button.
    EXPECT_EQ(run({{"resource", "ui"}, {"action", "click"}, {"app", "orvoform"}, {"label", "OK"}}).content, "OK");
    EXPECT_TRUE(happened("clicked OK entry= comment=a \"quoted\" \\ value")) << events();

    const auto nothing = run({{"resource", "ui"}, {"action", "click"}, {"app", "orvoform"}, {"label", "Nope"}});
    EXPECT_TRUE(nothing.is_error);
    EXPECT_EQ(nothing.content, "Desktop error: no element named 'Nope' in the front window");
    EXPECT_NE(run({{"resource", "ui"}, {"action", "list_apps"}}).content.find("orvoform"), std::string::npos);
}

TEST_F(Accessible, MenuBarIsListedAndClicked) {
    EXPECT_EQ(run({{"resource", "menu"}, {"action", "list"}, {"app", "orvoform"}}).content, "File");
    EXPECT_EQ(run({{"resource", "menu"}, {"action", "menus"}, {"app", "orvoform"}}).content, "File:\n  Quit");
    // An item can be named by its path or, as further down, by its own name. Quit only writes a
    // line in this form and does not end it, so the calls after it still find the app.
    EXPECT_EQ(run({{"resource", "menu"}, {"action", "click"}, {"app", "orvoform"}, {"name", "File > Quit"}}).content, "OK");
    EXPECT_TRUE(happened("menu Quit")) << events();
    // Only the answer is checked, because the log already holds a "menu Quit" line from the first
    // click and happened() would accept that one.
    EXPECT_EQ(run({{"resource", "menu"}, {"action", "click"}, {"app", "orvoform"}, {"name", "Quit"}}).content, "OK");
    const auto wrong = run({{"resource", "menu"}, {"action", "click"}, {"app", "orvoform"}, {"name", "Edit > Quit"}});
    EXPECT_EQ(wrong.content, "Desktop error: the menu bar has no menu 'Edit'");
}

TEST_F(Accessible, DialogsAreDetectedFilledClickedAndDismissed) {
    EXPECT_EQ(run({{"resource", "dialog"}, {"action", "detect"}, {"app", "orvoform"}}).content, "No dialog detected");
    // With the pointer: GTK runs a button's accessible action inside the
    // bus call, and a dialog's own loop there holds the bus until it closes.
    const auto open_dialog = [&] {
        // The second opening must not work from the look taken for the first, so the cache is
        // emptied here too.
        tool_.see_cache.clear();
        const json ask = element(see(), "AXButton", "Ask");
        EXPECT_EQ(ask["id"], "B2");
        EXPECT_FALSE(run({{"resource", "input"}, {"action", "click"}, {"ref", ask["id"]}}).is_error);
        return test::eventually(
            [&] {
                return run({{"resource", "dialog"}, {"action", "detect"}, {"app", "orvoform"}}).content ==
                       "Dialog detected: 1 dialog(s), 0 sheet(s)";
            },
            std::chrono::seconds(20), std::chrono::milliseconds(100));
    };
    ASSERT_TRUE(open_dialog()) << events();
    const auto list = run({{"resource", "dialog"}, {"action", "list"}, {"app", "orvoform"}});
    EXPECT_NE(list.content.find("AXButton | Save"), std::string::npos) << list.content;
    EXPECT_EQ(run({{"resource", "dialog"}, {"action", "fill"}, {"app", "orvoform"}, {"value", "notes.txt"}}).content, "OK");
    EXPECT_EQ(run({{"resource", "dialog"}, {"action", "click"}, {"app", "orvoform"}, {"name", "Save"}}).content, "OK");
    EXPECT_TRUE(happened("dialog Save entry=notes.txt")) << events();

    // The first dialog has to be gone before the next is opened, or the detection in open_dialog
    // would be satisfied by the old one.
    ASSERT_TRUE(test::eventually([&] {
        return run({{"resource", "dialog"}, {"action", "detect"}, {"app", "orvoform"}}).content == "No dialog detected";
    }));
    ASSERT_TRUE(open_dialog());
    // Escape goes to the window with the keyboard focus: the dialog, once
    // the window manager has given it.
    ASSERT_TRUE(test::eventually(
        [&] {
            // No app is given, as the key press goes to whatever has the focus. It is repeated on
            // each try because an early one may reach another window.
            run({{"resource", "dialog"}, {"action", "dismiss"}});
            return events().find("dialog dismissed entry=") != std::string::npos;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(500)))
        << events();
}

// The expected name is fifteen characters long, the length at which Linux cuts a process name. It
// is not "orvoform", the name by which the other tests address the app.
TEST_F(Accessible, DockBadgesNameTheProgramsWithWindows) {
    // The window manager lists the window once it is mapped.
    EXPECT_TRUE(test::eventually(
        [&] { return run({{"resource", "dock"}, {"action", "badges"}}).content == "orvo-test-gtk-f"; },
        std::chrono::seconds(20), std::chrono::milliseconds(100)))
        << run({{"resource", "dock"}, {"action", "badges"}}).content;
}

// An unknown app is a valid look with no result, not an error: its name is returned as given, and
// "elements" is an empty list rather than null.
TEST_F(Accessible, AnAppThatIsNotThereGivesNoElements) {
    auto r = run({{"resource", "capture"}, {"action", "see"}, {"app", "no-such-app"}});
    ASSERT_FALSE(r.is_error) << r.content;
    const json s = json::parse(r.content);
    EXPECT_EQ(s["app"], "no-such-app");
    EXPECT_EQ(s["element_count"], 0);
    EXPECT_EQ(s["elements"], json::array());
}

}  // namespace
}  // namespace orvo::tools::desktop
