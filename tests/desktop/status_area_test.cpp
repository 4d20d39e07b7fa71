// The menu resource's status area against a watcher with three items on a
// private session bus, their menus served by libdbusmenu.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/desktop/status_area.h"
#include "support/env_guard.h"
#include "support/eventually.h"
#include "support/private_bus.h"
#include "support/temp_dir.h"
#include "tools/desktop/desktop_tool.h"

namespace orvo::tools::desktop {
namespace {

using nlohmann::json;

TEST(StatusItemNames, AddressesAndLabels) {
    // An entry is split at its first slash into bus name and object path; without a slash the path
    // is /StatusNotifierItem. The refused entries break D-Bus naming: an empty path element, a
    // trailing slash, a blank in the path, a bus name without a dot or with an empty part.
    const std::pair<std::string, std::optional<std::pair<std::string, std::string>>> addresses[] = {
        {":1.42/org/ayatana/NotificationItem/app", {{":1.42", "/org/ayatana/NotificationItem/app"}}},
        {"org.kde.StatusNotifierItem-12-1", {{"org.kde.StatusNotifierItem-12-1", "/StatusNotifierItem"}}},
        {":1.7/", {{":1.7", "/"}}},
        {"", std::nullopt},
        {"/StatusNotifierItem", std::nullopt},
        {":1.7//x", std::nullopt},
        {":1.7/x/", std::nullopt},
        {":1.7/a b", std::nullopt},
        {"noDots", std::nullopt},
        {"org..kde", std::nullopt},
        {"org.kde:x", std::nullopt},
    };
    for (const auto& [entry, want] : addresses) {
        auto got = platform::parse_status_item_address(entry);
        // Stops here on a mismatch, so `want` is known to hold a value when it is read below.
        ASSERT_EQ(got.has_value(), want.has_value()) << entry;
        if (got) {
            EXPECT_EQ(std::make_pair(got->service, got->path), *want) << entry;
        }
    }
    EXPECT_EQ(platform::menu_label_text("_File"), "File");
    // A doubled underscore stands for one real underscore, while a single one marks the shortcut
    // letter and is dropped.
    EXPECT_EQ(platform::menu_label_text("snake__case_"), "snake_case");
    // Line breaks and tabs become blanks, which keeps a label on one line of the listing.
    EXPECT_EQ(platform::menu_label_text("two\nlines\tand tab"), "two lines and tab");
}

TEST(StatusArea, WithoutAWatcher) {
    // Both the back end and the display check refuse, so an answer about the bus shows that the
    // call got past the need for a display.
    DesktopTool tool{[&]() -> std::expected<std::unique_ptr<platform::DesktopBackend>, std::string> {
                         return std::unexpected(std::string("no display"));
                     },
                     [] { return std::optional<std::string>("no DISPLAY"); }};
    {
        // No session bus at all; no display is needed either.
        test::TempDir runtime;
        test::EnvGuard env;
        env.unset("DBUS_SESSION_BUS_ADDRESS");
        // With the address unset, a client may still look for a bus socket in the runtime
        // directory; an empty directory rules that out too.
        env.set("XDG_RUNTIME_DIR", runtime.path().string());
        auto r = dispatch_desktop({{"resource", "menu"}, {"action", "status"}}, tool);
        EXPECT_TRUE(r.is_error);
        EXPECT_EQ(r.content,
                  "os(resource: \"menu\", action: \"status\") is not available on this platform: the desktop has no "
                  "status area on the session bus (no StatusNotifierItem watcher: no D-Bus session bus)");
    }
    // The check comes after the first block, which needs no bus and so runs on every machine.
    if (auto why = test::PrivateBus::missing()) GTEST_SKIP() << *why;
    test::PrivateBus bus;
    // Now there is a bus but nobody on it owns the watcher's name, and the answer begins the same
    // way.
    auto r = dispatch_desktop({{"resource", "menu"}, {"action", "click_status"}, {"name", "Wi-Fi"}}, tool);
    EXPECT_TRUE(r.is_error);
    EXPECT_TRUE(r.content.starts_with("os(resource: \"menu\", action: \"click_status\") is not available on this "
                                      "platform: the desktop has no status area on the session bus"))
        << r.content;
    // The rest of the menu resource still needs the display.
    r = dispatch_desktop({{"resource", "menu"}, {"action", "list"}, {"app", "x"}}, tool);
    EXPECT_EQ(r.content, "os(resource: \"menu\") is not available on this platform: it needs an X11 session (no DISPLAY)");
}

// Starts a private bus with the fake status area on it for each test. The fake writes what it is
// asked to do into a file, and the tests compare that with the answers of the tool.
class StatusAreaBus : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = test::PrivateBus::missing()) GTEST_SKIP() << *why;
        if (!test::python_with_gi()) GTEST_SKIP() << "needs python3-gi";
        // The import prints nothing when it works. Error output is joined in, so any text at all
        // means that the library or its version is absent.
        if (test::command_output("/usr/bin/python3 -c \"import gi; gi.require_version('Dbusmenu', '0.4')\" 2>&1") !=
            "")
            GTEST_SKIP() << "needs gir1.2-dbusmenu-glib-0.4";
        // The bus is made here and not with the fixture, so that a machine lacking its programs
        // skips before it is started.
        bus_.emplace();
        record_ = bus_->home() / "record.jsonl";
        ASSERT_TRUE(bus_->start_fake("status-area", {record_.string()}, "org.kde.StatusNotifierWatcher"));
    }
    ToolResult call(const json& input) {
        json full = input;
        full["resource"] = "menu";
        return dispatch_desktop(full, tool_);
    }
    std::vector<json> recorded() const { return test::recorded_lines(record_); }
    std::optional<test::PrivateBus> bus_;
    std::filesystem::path record_;
    // No display and no back end are on offer, so these tests also show that the status area works
    // without them.
    DesktopTool tool_{[]() -> std::expected<std::unique_ptr<platform::DesktopBackend>, std::string> {
                          return std::unexpected(std::string("no display"));
                      },
                      [] { return std::optional<std::string>("no DISPLAY"); }};
};

TEST_F(StatusAreaBus, StatusListsItemsAndTheirMenus) {
    auto r = call({{"action", "status"}, {"app", "ignored"}, {"name", "ignored"}});
    EXPECT_FALSE(r.is_error) << r.content;
    // Items stand at the margin with their menu entries indented below. A submenu has no line of
    // its own; its entries carry the path, as in "Quality > High".
    EXPECT_EQ(r.content,
              "Player\n"
              "  Play\n"
              "  Quality > High\n"
              "  Quality > Low\n"
              "  Disabled Thing (disabled)\n"
              "network-id\n"
              "  Wi-Fi\n"
              "Bare");
}

TEST_F(StatusAreaBus, ClickStatusRunsAnItemOrClicksAMenuEntry) {
    struct Case {
        std::string name;
        std::string content;  // "OK" for a click
        // Left empty where the call must be refused and nothing may reach the fake.
        std::optional<json> record;
    };
    // A bare name activates the item at 0,0, and a name with ">" clicks an entry of its menu.
    // Blanks around ">" don't matter but case does, and a submenu such as Quality is not an entry
    // that can be clicked. The record for Play keeps the raw label "_Play", though it is asked for
    // without the underscore.
    const Case cases[] = {
        {"Player", "OK", json{{"activate", "player-id"}, {"args", {0, 0}}}},
        {"Bare", "OK", json{{"activate", "bare-id"}, {"args", {0, 0}}}},
        {"Player > Play", "OK", json{{"clicked", "_Play"}}},
        {" Player >Quality>  Low ", "OK", json{{"clicked", "Low"}}},
        {"network-id > Wi-Fi", "OK", json{{"clicked", "Wi-Fi"}}},
        {"Player > Quality", "Desktop error: the status item 'Player' has no menu entry 'Quality'", std::nullopt},
        {"Player > Hidden", "Desktop error: the status item 'Player' has no menu entry 'Hidden'", std::nullopt},
        {"Player > Disabled Thing", "Desktop error: the menu entry 'Disabled Thing' is disabled", std::nullopt},
        {"Clock", "Desktop error: no status item named 'Clock'", std::nullopt},
        {"player > play", "Desktop error: no status item named 'player'", std::nullopt},
    };
    std::size_t expected = 0;
    for (const auto& c : cases) {
        auto r = call({{"action", "click_status"}, {"name", c.name}, {"app", "ignored"}});
        EXPECT_EQ(r.content, c.content) << c.name;
        EXPECT_EQ(r.is_error, c.content != "OK") << c.name;
        if (!c.record) continue;
        ++expected;
        // The fake is another process and may write its line after the tool has answered, hence
        // the wait. Counting lines also keeps an earlier record from passing for this one.
        ASSERT_TRUE(test::eventually([&] { return recorded().size() >= expected; }, std::chrono::seconds(20))) << c.name;
        EXPECT_EQ(recorded().back(), *c.record) << c.name;
    }
    // The total shows that the refused calls added no line.
    EXPECT_EQ(recorded().size(), expected);
}

}  // namespace
}  // namespace orvo::tools::desktop
