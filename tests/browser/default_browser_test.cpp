// The one naming of browsers (what a relay reports, what the desktop's
// default is) and the detection of the default browser with a stand-in
// xdg-settings, whose answer makes the bridge prefer that browser.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "browser/browser_names.h"
#include "browser/default_browser.h"
#include "browser/extension_bridge.h"
#include "support/env_guard.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace orvo::browser {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST(BrowserNames, OneNamingForRelaysAndTheDefaultBrowser) {
    const std::pair<const char*, const char*> programs[] = {
        {"chrome", "chrome"},        {"Google Chrome", "chrome"}, {"Brave Browser", "brave"},
        {"msedge", "edge"},          {"firefox-esr", "firefox"},  {"Arc", "arc"},
        {"chromium", "chromium"},    {"  Chromium\n", "chromium"}, {"", "unknown"},
        {"test_browser", "test_browser"},
    };
    for (const auto& [program, name] : programs) EXPECT_EQ(browser_name_of(program), name) << program;

    const std::pair<const char*, const char*> xdg[] = {
        {"google-chrome.desktop\n", "chrome"},
        {"chromium.desktop\n", "chromium"},
        {"brave-browser.desktop\n", "brave"},
        {"microsoft-edge.desktop\r\n", "edge"},
        {"firefox-esr.desktop\n", "firefox"},
        {"org.mozilla.Firefox.desktop\nsecond line\n", "firefox"},
        {"", "unknown"},
        {"\n", "unknown"},
    };
    for (const auto& [output, name] : xdg) EXPECT_EQ(default_browser_from_xdg(output), name) << output;

    // Each name a relay reports for a browser has that browser's label.
    const std::pair<const char*, const char*> labels[] = {
        {"google-chrome.desktop", "Google Chrome"}, {"chromium.desktop", "Chromium"},
        {"brave-browser.desktop", "Brave Browser"}, {"microsoft-edge.desktop", "Microsoft Edge"},
        {"firefox.desktop", "Firefox"},
    };
    for (const auto& [desktop, label] : labels) EXPECT_EQ(browser_label(default_browser_from_xdg(desktop)), label);
    EXPECT_FALSE(browser_label("unknown"));
}

// A fake xdg-settings on PATH that names `desktop_id` as the default.
struct FakeXdgSettings {
    explicit FakeXdgSettings(const std::string& script_body) {
        auto script = dir.write("xdg-settings", "#!/bin/sh\n" + script_body + "\n");
        ::chmod(script.c_str(), 0755);
        env.set("PATH", dir.path().string() + ":/usr/bin:/bin");
    }
    test::TempDir dir;
    test::EnvGuard env;
};

TEST(DefaultBrowser, AsksXdgSettingsWithinTwoSeconds) {
    {
        FakeXdgSettings xdg(R"([ "$1 $2" = "get default-web-browser" ] && echo brave-browser.desktop)");
        EXPECT_EQ(detect_default_browser(), "brave");
    }
    {
        FakeXdgSettings xdg("exit 3");
        EXPECT_EQ(detect_default_browser(), "unknown");
    }
    {
        // One that never answers is given up after its time limit.
        FakeXdgSettings xdg("exec sleep 30");
        EXPECT_EQ(detect_default_browser(), "unknown");
    }
    test::EnvGuard env;
    env.set("PATH", "/nonexistent");
    EXPECT_EQ(detect_default_browser(), "unknown");
}

TEST(DefaultBrowser, TheDetectedBrowsersConnectionIsPreferred) {
    test::LogCapture logs;
    FakeXdgSettings xdg("echo brave-browser.desktop");
    auto bridge = std::make_shared<ExtensionBridge>(30s);
    std::mutex mu;
    std::vector<std::string> sent_to;
    auto sender = [&](std::string name) {
        return [&, name](std::string) {
            std::lock_guard lock(mu);
            sent_to.push_back(name);
            return true;
        };
    };
    bridge->register_connection("chrome", sender("chrome"));
    auto brave = bridge->register_connection("brave", sender("brave"));
    start_default_browser_detection(bridge);
    ASSERT_TRUE(test::eventually([&] {
        const auto text = logs.text();
        return text.find("detected default browser browser=brave") != std::string::npos &&
               text.find("Brave Browser") != std::string::npos;
    })) << logs.text();
    auto call = std::async(std::launch::async, [&] { return bridge->execute_tool("find", json::object(), "k"); });
    ASSERT_TRUE(test::eventually([&] {
        std::lock_guard lock(mu);
        return !sent_to.empty();
    }));
    {
        std::lock_guard lock(mu);
        EXPECT_EQ(sent_to, std::vector<std::string>{"brave"});
    }
    bridge->unregister_connection(brave);
    EXPECT_FALSE(call.get());
}

}  // namespace
}  // namespace orvo::browser
