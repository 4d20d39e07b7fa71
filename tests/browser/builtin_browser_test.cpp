// The built-in browser against Debian's Chromium and a local page.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>

#include "browser/action_executor.h"
#include "browser/tier2_browser.h"
#include "core/process.h"
#include "support/eventually.h"
#include "support/fake_http_server.h"
#include "support/log_capture.h"
#include "support/process_state.h"
#include "support/temp_dir.h"

namespace orvo::browser {
namespace {

using nlohmann::json;

constexpr const char* kPage = R"(<!doctype html><html><body>
<p id="t">hello page</p>
<button id="b" style="width:80px;height:30px" onclick="n++;document.getElementById('c').textContent='clicked '+n">go</button>
<p id="c">none</p>
<form id="f" onsubmit="event.preventDefault();document.getElementById('s').textContent='submitted '+document.getElementById('i').value">
<input id="i" type="text"></form>
<p id="s">not submitted</p>
<script>var n=0;</script>
</body></html>)";

std::optional<std::filesystem::path> chromium() {
    return core::find_executable("chromium", "/usr/bin:/usr/local/bin");
}

class BuiltinBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);
        auto bin = chromium();
        if (!bin) GTEST_SKIP() << "chromium is not installed";
        server.set_handler([](const test::RecordedRequest&) { return test::ScriptedResponse::text(200, kPage, "text/html"); });
        tier2 = std::make_shared<Tier2Browser>(*bin, dir.path());
        exec = std::make_shared<ActionExecutor>(nullptr, tier2, 1);
    }

    std::string run_ok(std::string_view action, const json& args, std::string_view session = "s1") {
        auto r = exec->execute(action, args, session);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
        return r ? r->value->dump() : "";
    }
    std::string page_text(std::string_view session = "s1") {
        auto r = exec->execute("read_page", json::object(), session);
        return r ? (*r->value)["pageContent"].get<std::string>() : "error: " + r.error().message;
    }

    test::TempDir dir;
    test::FakeHttpServer server;
    std::shared_ptr<Tier2Browser> tier2;
    std::shared_ptr<ActionExecutor> exec;
};

TEST_F(BuiltinBrowserTest, NavigatesReadsClicksTypesAndPresses) {
    std::string url = server.url("/page");
    EXPECT_EQ(run_ok("navigate", {{"url", url}}), json({{"ok", true}, {"url", url}}).dump());
    EXPECT_NE(page_text().find("hello page"), std::string::npos);

    auto clicked = exec->execute("click", {{"selector", "#b"}}, "s1");
    ASSERT_TRUE(clicked) << clicked.error().message;
    EXPECT_TRUE((*clicked->value)["text"].get<std::string>().starts_with("Clicked at ("));
    EXPECT_NE(page_text().find("clicked 1"), std::string::npos);

    run_ok("click", {{"selector", "#i"}});
    EXPECT_EQ(run_ok("type", {{"text", "hé😀"}}), json({{"text", "Typed 3 chars"}}).dump());
    EXPECT_EQ(run_ok("press", {{"key", "Enter"}}), json({{"text", "Pressed Enter"}}).dump());
    EXPECT_TRUE(test::eventually([&] { return page_text().find("submitted hé😀") != std::string::npos; }));

    EXPECT_EQ(run_ok("evaluate", {{"expression", "({b: 1, a: 'x'})"}}), json({{"text", R"({"a":"x","b":1})"}}).dump());
    EXPECT_EQ(run_ok("evaluate", {{"expression", "undefined"}}), json({{"text", ""}}).dump());
}

TEST_F(BuiltinBrowserTest, FailuresCarryTheirTexts) {
    struct Case {
        const char* action;
        json args;
        std::string prefix;
    };
    const Case cases[] = {
        {"navigate", {{"url", "http://no-such-host.invalid/"}}, "cdp navigate: net::ERR_NAME_NOT_RESOLVED"},
        {"click", {{"selector", "#missing"}}, "element not found or not visible: #missing"},
        {"click", {{"selector", "[[["}}, "cdp resolve_point: "},
        {"click", json::object(), "click requires 'selector' or 'coordinate'"},
        {"evaluate", {{"expression", "throw new Error('boom')"}}, "cdp evaluate: "},
        {"press", {{"key", "ENTER"}}, "press: unknown key 'ENTER' (CDP tier supports"},
    };
    for (const auto& c : cases) {
        auto r = exec->execute(c.action, c.args, "s1");
        ASSERT_FALSE(r) << c.action;
        EXPECT_TRUE(r.error().message.starts_with(c.prefix)) << r.error().message;
    }
}

TEST_F(BuiltinBrowserTest, UnsupportedActionsAndMissingArgumentsStartNoBrowser) {
    const std::pair<const char*, std::string> cases[] = {
        {"scroll", "built-in browser (CDP) does not support 'scroll' yet"},
        {"Navigate", "built-in browser (CDP) does not support 'Navigate' yet"},
        {"navigate", "navigate requires 'url'"},
        {"type", "type requires 'text'"},
        {"press", "press requires 'key'"},
        {"evaluate", "evaluate requires 'expression'"},
    };
    for (const auto& [action, message] : cases) {
        auto r = exec->execute(action, json::object(), "s1");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, message);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "browser-profile"));
}

TEST_F(BuiltinBrowserTest, OwnServerIsRefused) {
    auto own = std::make_shared<ActionExecutor>(nullptr, tier2, 27895);
    for (std::string url : {"http://127.0.0.1:27895/", "http://localhost:27895/x", "http://[::1]:27895/"}) {
        auto r = own->execute("navigate", {{"url", url}}, "s1");
        ASSERT_FALSE(r) << url;
        EXPECT_EQ(r.error().message, "navigate: the local Orvo server cannot be opened by the agent's browser");
    }
    EXPECT_FALSE(is_own_server_url("http://127.0.0.1:27896/", 27895));
    EXPECT_FALSE(is_own_server_url("http://example.com:27895/", 27895));
}

TEST_F(BuiltinBrowserTest, ADeadBrowserIsRelaunchedByTheNextAction) {
    run_ok("navigate", {{"url", server.url("/page")}});
    auto pids = [&] {
        std::string out;
        for (auto& e : std::filesystem::directory_iterator("/proc")) {
            std::ifstream cmd(e.path() / "cmdline");
            std::string s((std::istreambuf_iterator<char>(cmd)), {});
            if (s.find("--user-data-dir=" + (dir / "browser-profile").string()) != std::string::npos &&
                s.find("--remote-debugging-pipe") != std::string::npos && s.find("--type=") == std::string::npos)
                out = e.path().filename().string();
        }
        return out;
    };
    ASSERT_FALSE(pids().empty());
    // What is killed is the browser this test's executor started, found
    // among this process's own descendants.
    const pid_t own = test::own_process_naming(
        {"--user-data-dir=" + (dir / "browser-profile").string(), "--remote-debugging-pipe"}, {"--type="});
    ASSERT_GT(own, 0);
    const std::string pid = std::to_string(own);
    // The browser's temporary files (its singleton socket, which a killed
    // browser leaves behind) are in the profile, not in the system's folder.
    auto own_tmp_used = [&] {
        std::error_code ec;
        for (auto& e : std::filesystem::directory_iterator(dir / "browser-profile" / "tmp", ec))
            if (e.path().filename().string().starts_with("org.chromium.")) return true;
        return false;
    };
    EXPECT_TRUE(test::eventually(own_tmp_used));
    ::kill(std::stoi(pid), SIGKILL);
    test::LogCapture logs;
    // Ended: a zombie waiting for its parent to reap it.
    EXPECT_TRUE(test::eventually([&] {
        std::ifstream st("/proc/" + pid + "/stat");
        std::string line;
        std::getline(st, line);
        auto close = line.rfind(')');
        return close == std::string::npos || line.substr(close + 2, 1) == "Z";
    }));
    run_ok("navigate", {{"url", server.url("/page")}});
    EXPECT_NE(page_text().find("hello page"), std::string::npos);
    EXPECT_EQ(test::LogCapture::count(logs.text(), "Velkin CDP connection dead — relaunching tier-2 browser"), 1u);
    exec->stop();
    EXPECT_TRUE(test::eventually([&] { return pids().empty(); }));
}

TEST_F(BuiltinBrowserTest, TwoSessionsGetTwoPagesAndClosingOneKeepsTheOther) {
    run_ok("navigate", {{"url", server.url("/page")}}, "a");
    run_ok("evaluate", {{"expression", "document.body.textContent='page b'"}}, "b");
    EXPECT_NE(page_text("a").find("hello page"), std::string::npos);
    EXPECT_EQ(page_text("b"), "page b");
    exec->close_session_page("a");
    EXPECT_EQ(page_text("b"), "page b");
    EXPECT_EQ(page_text("a"), "");  // a fresh blank page
}

}  // namespace
}  // namespace orvo::browser
