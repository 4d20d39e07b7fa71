// The built-in browser when it is a Velkin: launched on a loopback port of
// its choosing with its command line, probed until its DevTools side
// answers, driven over the WebSocket it names, and relaunched on a new port
// after it died. A stand-in `velkin` script turns the command into Debian's
// Chromium with a DevTools port.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "browser/action_executor.h"
#include "browser/cdp_message.h"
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
namespace fs = std::filesystem;

std::vector<std::string> lines_of(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The pid of the browser serving DevTools on `port` (its main process).
std::string browser_pid(const std::string& port) {
    for (auto& e : fs::directory_iterator("/proc")) {
        std::ifstream cmd(e.path() / "cmdline");
        std::string s((std::istreambuf_iterator<char>(cmd)), {});
        if (s.find("--remote-debugging-port=" + port) != std::string::npos && s.find("--type=") == std::string::npos)
            return e.path().filename().string();
    }
    return {};
}

class VelkinLaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);
        if (!core::find_executable("chromium", "/usr/bin")) GTEST_SKIP() << "chromium is not installed";
        server.set_handler([](const test::RecordedRequest&) {
            return test::ScriptedResponse::text(200, "<!doctype html><p>served by velkin</p>", "text/html");
        });
    }
    // A stand-in velkin in its own folder with `body` as its script.
    std::shared_ptr<ActionExecutor> velkin(const std::string& body) {
        const auto script = bin.write("velkin", "#!/bin/sh\n"
                                                "here=$(dirname \"$0\")\n"
                                                "printf '%s\\n' \"$@\" >> \"$here/args\"\n"
                                                "echo \"$RUST_LOG\" > \"$here/rust_log\"\n" +
                                                    body + "\n");
        ::chmod(script.c_str(), 0755);
        return std::make_shared<ActionExecutor>(nullptr, std::make_shared<Tier2Browser>(script, data.path()), 1);
    }
    static constexpr const char* kChromium =
        "sandbox=; [ \"$(id -u)\" = 0 ] && sandbox=--no-sandbox\n"
        "exec /usr/bin/chromium $sandbox --headless=new --remote-debugging-address=\"$3\" "
        "--remote-debugging-port=\"$5\" --user-data-dir=\"$8\" --no-first-run --disable-gpu --disable-extensions "
        "--disable-dev-shm-usage about:blank";

    test::TempDir data, bin;
    test::FakeHttpServer server;
};

TEST_F(VelkinLaunchTest, RunsOnItsOwnPortAndIsRelaunchedAfterItDied) {
    auto exec = velkin(kChromium);
    test::LogCapture logs;
    const std::string url = server.url("/page");
    auto nav = exec->execute("navigate", {{"url", url}}, "s1");
    ASSERT_TRUE(nav) << nav.error().message << "\n" << logs.text();
    EXPECT_EQ(nav->value->dump(), json({{"ok", true}, {"url", url}}).dump());
    auto page = exec->execute("read_page", json::object(), "s1");
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_NE((*page->value)["pageContent"].get<std::string>().find("served by velkin"), std::string::npos);

    auto args = lines_of(bin / "args");
    ASSERT_EQ(args.size(), 8u);
    const std::string port = args[4];
    EXPECT_EQ(args, (std::vector<std::string>{"serve", "--host", "127.0.0.1", "--port", port, "--stealth",
                                              "--storage-dir", (data / "velkin-profile").string()}));
    EXPECT_GE(std::stoi(port), 10000);
    EXPECT_LE(std::stoi(port), 65535);
    EXPECT_EQ(lines_of(bin / "rust_log"), std::vector<std::string>{"velkin=info,velkin_cdp=info"});
    EXPECT_EQ(fs::status(data / "velkin-profile").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(test::LogCapture::count(logs.text(), "launching Velkin (CDP tier-2) port=" + port), 1u) << logs.text();
    EXPECT_EQ(test::LogCapture::count(logs.text(), "Velkin connected over CDP"), 1u);

    ASSERT_FALSE(browser_pid(port).empty());
    // What is killed is the browser this test started, found among this
    // process's own descendants.
    const pid_t own = test::own_process_naming({"--remote-debugging-port=" + port}, {"--type="});
    ASSERT_GT(own, 0);
    const std::string pid = std::to_string(own);
    ::kill(own, SIGKILL);
    ASSERT_TRUE(test::eventually([&] { return test::process_gone(std::stoi(pid)); }));
    nav = exec->execute("navigate", {{"url", url}}, "s1");
    ASSERT_TRUE(nav) << nav.error().message;
    EXPECT_EQ(test::LogCapture::count(logs.text(), "Velkin CDP connection dead — relaunching tier-2 browser"), 1u);
    args = lines_of(bin / "args");
    ASSERT_EQ(args.size(), 16u);
    const std::string second_port = args[12];
    EXPECT_FALSE(browser_pid(second_port).empty());
    exec->stop();
    EXPECT_TRUE(test::eventually([&] { return browser_pid(port).empty() && browser_pid(second_port).empty(); }));
}

TEST_F(VelkinLaunchTest, OneThatNeverAnswersTimesOutAndIsKilled) {
    auto exec = velkin("echo $$ > \"$here/pid\"\nexec sleep 120");
    auto r = exec->execute("navigate", {{"url", server.url("/page")}}, "s1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "timeout: velkin CDP not ready in time");
    const auto pid = lines_of(bin / "pid");
    ASSERT_EQ(pid.size(), 1u);
    EXPECT_TRUE(test::eventually([&] { return test::process_gone(std::stoi(pid[0])); }));
}

TEST(VelkinDevtools, OnlyItsOwnPortsSocketIsFollowed) {
    const struct {
        const char* body;
        bool ok;
    } cases[] = {
        {R"({"webSocketDebuggerUrl":"ws://127.0.0.1:40000/devtools/browser/abc"})", true},
        {R"({"webSocketDebuggerUrl":"ws://127.0.0.1:40001/devtools/browser/abc"})", false},
        {R"({"webSocketDebuggerUrl":"ws://127.0.0.1:400001/devtools"})", false},
        {R"({"webSocketDebuggerUrl":"ws://localhost:40000/devtools"})", false},
        {R"({"webSocketDebuggerUrl":"ws://198.51.100.7:40000/devtools"})", false},
        {R"({"webSocketDebuggerUrl":"wss://127.0.0.1:40000/devtools"})", false},
        {R"({"webSocketDebuggerUrl":"ws://127.0.0.1:40000@198.51.100.7/x"})", false},
        {R"({"webSocketDebuggerUrl":7})", false},
        {R"({"Browser":"x"})", false},
        {"not json", false},
    };
    for (const auto& c : cases) {
        auto url = devtools_socket_url(c.body, 40000);
        EXPECT_EQ(url.has_value(), c.ok) << c.body << " " << (url ? *url : url.error());
    }
}

}  // namespace
}  // namespace orvo::browser
