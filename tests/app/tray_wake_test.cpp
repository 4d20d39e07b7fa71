// The tray menu's entries and actions, the notification commands of the
// bridge, and the wake-from-sleep reconnect: its debounce and the bytes it
// sends to a listener on a loopback port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "app/desktop_host.h"
#include "app/tray_menu.h"
#include "app/wake.h"
#include "config/config.h"

namespace orvo::app {
namespace {

using namespace std::chrono_literals;

TEST(TrayMenu, EightEntriesWithTwoSeparatorsInOrder) {
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& e : tray_menu_entries()) got.emplace_back(e.id, e.label);
    // Comparing whole pairs in order pins each entry's place as well as its text. A separator is
    // an entry whose id and label are both empty.
    const std::vector<std::pair<std::string, std::string>> want = {
        {"show", "Show Orvo"},
        {"hide", "Hide"},
        {"", ""},
        {"check_update", "Check for Updates..."},
        {"help", "Help & Documentation"},
        {"feedback", "Send Feedback"},
        {"", ""},
        {"quit", "Quit Orvo"},
    };
    EXPECT_EQ(got, want);
    // The three escaped bytes are the UTF-8 form of an em dash, so the title is compared byte for
    // byte whatever the encoding of the source file.
    EXPECT_EQ(kTrayTitle, "Orvo \xE2\x80\x94 Running");
    EXPECT_EQ(kUpdateHookScript.size(), 62u);
}

TEST(TrayMenu, EachIdHasOneAction) {
    const TrayLinks links{"https://docs.example.invalid/help", "https://issues.example.invalid/new"};
    using K = TrayAction::Kind;
    struct Case {
        const char* id;
        K kind;
        std::string url;
    };
    // Ids match in exact case: "quit" quits, while "Quit" gives none. The empty id that the
    // separators carry gives none too, so a separator can't trigger anything.
    const Case cases[] = {
        {"show", K::show, ""},
        {"hide", K::hide, ""},
        {"check_update", K::check_update, ""},
        {"help", K::open_url, links.docs},
        {"feedback", K::open_url, links.feedback},
        {"quit", K::quit, ""},
        {"Quit", K::none, ""},
        {"", K::none, ""},
    };
    for (const auto& c : cases) {
        auto a = tray_action(c.id, links);
        EXPECT_EQ(a.kind, c.kind) << c.id;
        // The url is compared for the other kinds as well, so an action that opens nothing must
        // leave it empty.
        EXPECT_EQ(a.url, c.url) << c.id;
    }
}

// Help and Feedback open the addresses the host was given from the
// configuration, and its defaults without them.
TEST(TrayMenu, HostOpensTheConfiguredAddresses) {
    // The order of the two addresses matters: the first is opened by "help", the second by
    // "feedback".
    DesktopHost configured(28111, {"https://docs.example.invalid/help", "https://issues.example.invalid/new"});
    EXPECT_EQ(configured.menu_event("help").text, "https://docs.example.invalid/help");
    EXPECT_EQ(configured.menu_event("feedback").text, "https://issues.example.invalid/new");
    DesktopHost plain(28111);
    EXPECT_EQ(plain.menu_event("help").text, config::kDefaultDocsUrl);
    EXPECT_EQ(plain.menu_event("feedback").text, config::kDefaultFeedbackUrl);
}

// Closing the main window tells once that Orvo keeps running in the tray.
TEST(TrayMenu, FirstCloseOfTheMainWindowTellsOnce) {
    DesktopHost host(28111);
    auto first = host.main_window_hidden();
    // ASSERT rather than EXPECT, because the next lines dereference the optional.
    ASSERT_TRUE(first);
    EXPECT_EQ(first->first, kKeepsRunningTitle);
    EXPECT_NE(first->second.find("tray"), std::string::npos);
    // The host remembers that it has told the user, so the second and third close both give an
    // empty result.
    EXPECT_FALSE(host.main_window_hidden());
    EXPECT_FALSE(host.main_window_hidden());
}

TEST(TrayMenu, HostAnswersTheUpdateHookAndTheItem) {
    DesktopHost host(28111);
    auto answer = host.menu_event("check_update");
    EXPECT_EQ(answer.kind, MenuAnswer::Kind::check_update);
    // For this item the answer's text is the hook script, where "help" and "feedback" put an
    // address in the same field.
    EXPECT_EQ(answer.text, kUpdateHookScript);
    EXPECT_EQ(host.menu_event("nothing").kind, MenuAnswer::Kind::none);
    auto tray = host.tray();
    EXPECT_EQ(tray.title, kTrayTitle);
    EXPECT_EQ(tray.icon, "dev.orvoai.orvo-symbolic");
    EXPECT_EQ(tray.menu.size(), 8u);
}

class NotificationCommands : public ::testing::Test {
protected:
    // Builds the message as the bridge reads it: one JSON object with token, cmd and args. The
    // token comes from the same host, so a refusal in these tests is due to the command, its
    // arguments, the window label or the page. The defaults describe the main window on a page at
    // the host's own port.
    BridgeAnswer call(const std::string& cmd, nlohmann::json args, const std::string& label = "main",
                      const std::string& page = "http://localhost:28111/") {
        nlohmann::json m = {{"token", host.bridge_token()}, {"cmd", cmd}, {"args", std::move(args)}};
        return host.bridge_call(m.dump(), label, page);
    }
    DesktopHost host{28111};
};

TEST_F(NotificationCommands, PermissionIsGrantedAndNotifyCarriesTitleAndBody) {
    auto granted = call("plugin:notification|is_permission_granted", nlohmann::json::object());
    EXPECT_TRUE(granted.ok);
    // Values are JSON text, so the boolean comes back bare while "granted" below keeps its quotes.
    EXPECT_EQ(granted.value, "true");
    auto requested = call("plugin:notification|request_permission", nlohmann::json::object());
    EXPECT_TRUE(requested.ok);
    EXPECT_EQ(requested.value, "\"granted\"");
    auto sent = call("plugin:notification|notify", {{"title", "Done"}, {"body", "Report ready"}});
    ASSERT_TRUE(sent.ok) << sent.value;
    ASSERT_TRUE(sent.notify);
    EXPECT_EQ(sent.notify->first, "Done");
    EXPECT_EQ(sent.notify->second, "Report ready");
    // The empty braces make args a JSON null here, and the answer must carry no notification.
    EXPECT_FALSE(call("plugin:notification|is_permission_granted", {}).notify);
}

TEST_F(NotificationCommands, ArgumentsAndCallers) {
    // The title is required and must be a string: a missing one and the number 5 below are both
    // refused.
    auto no_title = call("plugin:notification|notify", {{"body", "b"}});
    EXPECT_FALSE(no_title.ok);
    EXPECT_FALSE(no_title.notify);
    auto number_title = call("plugin:notification|notify", {{"title", 5}});
    EXPECT_FALSE(number_title.ok);
    // The body is optional. A body of the wrong type doesn't refuse the call, it is sent as an
    // empty string.
    auto title_only = call("plugin:notification|notify", {{"title", "t"}, {"body", 7}});
    ASSERT_TRUE(title_only.ok);
    EXPECT_EQ(title_only.notify->second, "");
    // An app page in its own window: the notification commands, nothing else.
    auto app = call("plugin:notification|notify", {{"title", "t"}}, "app-x", "orvoapp://x/");
    EXPECT_TRUE(app.ok) << app.value;
    // The same label and page were accepted just above, so the refusal depends on the command.
    auto refused = call("save_artifact", {{"relPath", "a"}, {"saveName", "b"}}, "app-x", "orvoapp://x/");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "Command save_artifact not allowed by ACL");
    // The label "main" isn't enough by itself: a foreign page inside the main window is refused as
    // well.
    auto elsewhere = call("plugin:notification|notify", {{"title", "t"}}, "main", "https://example.invalid/");
    EXPECT_FALSE(elsewhere.ok);
}

// Sends counted on the detached threads; the test waits for the count.
struct SendCounter {
    std::mutex m;
    std::condition_variable cv;
    int sent = 0;
    void add() {
        std::lock_guard lock(m);
        ++sent;
        cv.notify_all();
    }
    // Returns true as soon as n sends were counted, also when they came before the call, and false
    // after ten seconds. Asking for 0 returns at once.
    bool wait_for(int n) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, 10s, [&] { return sent >= n; });
    }
};

TEST(WakeReconnect, DebounceOverInjectedClock) {
    struct Case {
        std::vector<double> at;  // seconds of each resume
        std::vector<bool> triggered;
    };
    // A resume triggers when at least 5 s have passed since the last one that triggered. With 0,
    // 4.9, 5.2 the middle one is refused and doesn't move the stored time, so 5.2 is measured from
    // 0 and passes. Measured from 4.9 it would be only 0.3 s and fail.
    const Case cases[] = {
        {{0}, {true}},
        {{0, 0.5}, {true, false}},
        {{0, 3}, {true, false}},
        {{0, 4.9, 5.2}, {true, false, true}},
        {{0, 1, 2.5, 4.9}, {true, false, false, false}},  // three more within 5 s
        {{0, 5}, {true, true}},
        {{10, 9, 14.9, 15}, {true, false, false, true}},  // a reading earlier than the stored one is too soon
    };
    for (const auto& c : cases) {
        // Shared ownership, copied into the callback, keeps the counter alive for a detached send
        // that is still running when this iteration ends.
        auto counter = std::make_shared<SendCounter>();
        // The clock callback reads this variable by reference, so assigning to it in the loop
        // moves time without any sleeping.
        std::chrono::steady_clock::time_point now{};
        ResumeReconnect wake(
            4242, [&] { return now; },
            [counter](std::uint16_t port) {
                EXPECT_EQ(port, 4242);
                counter->add();
            });
        int expected = 0;
        for (std::size_t i = 0; i < c.at.size(); ++i) {
            // The cast is needed because fractional seconds don't convert implicitly to the
            // clock's integer ticks.
            now = std::chrono::steady_clock::time_point{} +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(c.at[i]));
            EXPECT_EQ(wake.resumed(), c.triggered[i]) << "event " << i;
            expected += c.triggered[i];
        }
        // Waiting first is needed because sends are counted on other threads. The exact comparison
        // afterwards also catches a surplus send that has arrived by then.
        ASSERT_TRUE(counter->wait_for(expected));
        std::lock_guard lock(counter->m);
        EXPECT_EQ(counter->sent, expected);
    }
}

// A TCP listener on loopback whose port the system picks, so tests don't collide on a fixed
// number. The destructor closes the listening socket, which a later test uses to get a port nobody
// serves.
struct Listener {
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, so the port is 0 at bind and the system assigns a free one. getsockname then
        // reads back which one it was.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 4);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd); }
    // Everything one connection sent until the sender closed it.
    std::string receive_one() {
        // Blocks until a client connects.
        int c = ::accept(fd, nullptr, nullptr);
        std::string got;
        char buf[256];
        // read returns 0 once the peer has closed, which ends the loop. A sender that kept its
        // connection open would leave the test blocked here.
        for (ssize_t n; (n = ::read(c, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
        ::close(c);
        return got;
    }
    int fd = -1;
    std::uint16_t port = 0;
};

TEST(WakeReconnect, SendsTheFixedRequestAndCloses) {
    Listener listener;
    // The request runs on its own thread so that this one can accept and read meanwhile. The join
    // comes after the read has seen the close.
    std::thread sender([&] { request_cloud_reconnect(listener.port); });
    std::string got = listener.receive_one();  // returns at the sender's close
    sender.join();
    // 40 bytes of request line, 17 of Host, 19 of Content-Length and 2 for the blank line make 78.
    EXPECT_EQ(got.size(), 78u);
    EXPECT_EQ(got, "POST /api/v1/orvoai/reconnect HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n");
}

TEST(WakeReconnect, NobodyListeningEndsQuietly) {
    std::uint16_t port;
    {
        // Leaving this block closes the socket, so the port was valid a moment ago and now has no
        // listener.
        Listener gone;
        port = gone.port;
    }
    request_cloud_reconnect(port);  // refused: returns, throws nothing
    SUCCEED();
}

}  // namespace
}  // namespace orvo::app
