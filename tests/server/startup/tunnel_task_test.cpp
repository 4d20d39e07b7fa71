// The tunnel task's loop against the fake hub: when it starts, the token
// read before each dial, the redial after the hub closed, and the logged
// failures.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "config/config.h"
#include "server/tunnel/tunnel_startup.h"
#include "server/tunnel/tunnel_task.h"
#include "support/eventually.h"
#include "support/fake_tunnel_hub.h"
#include "support/log_capture.h"

namespace orvo::server {
namespace {

using test::FakeTunnelHub;

TEST(TunnelTask, StartsOnlyWhenEnabledWithAnAddressAndRemoteAccess) {
    struct Case {
        const char* enabled;
        const char* url;
        const char* remote;
        bool wanted;
    };
    const Case cases[] = {
        {"true", "wss://hub/t", "yes", true},  {" YES ", "wss://hub/t", "1", true},
        {"", "wss://hub/t", "true", true},     {"false", "wss://hub/t", "yes", false},
        {"true", "", "yes", false},            {"true", "wss://hub/t", "", false},
        {"true", "wss://hub/t", "no", false},
    };
    for (const auto& c : cases) {
        config::OrvoAIConfig o;
        o.Enabled = c.enabled;
        o.TunnelURL = c.url;
        o.RemoteAccess = c.remote;
        EXPECT_EQ(tunnel_task_wanted(o), c.wanted) << c.enabled << "|" << c.url << "|" << c.remote;
        // The start-up's handle exists exactly when the tunnel is wanted; it
        // stops at once while it waits for a token.
        auto tunnel = start_reverse_tunnel(o, nullptr, {});
        EXPECT_EQ(tunnel != nullptr, c.wanted) << c.enabled << "|" << c.url << "|" << c.remote;
        if (tunnel) tunnel->stop();
    }
}

class NoServer final : public comm::TunnelServer {
public:
    bool admits(std::string_view, std::string_view, bool) const override { return true; }
    std::expected<void, std::string> adopt(int) override { return std::unexpected(std::string("none")); }
};

constexpr TunnelTaskTimings kQuick{.token_wait = std::chrono::milliseconds(20),
                                   .first_backoff = std::chrono::milliseconds(10),
                                   .max_backoff = std::chrono::milliseconds(40),
                                   .long_lived = std::chrono::seconds(60),
                                   .after_long = std::chrono::milliseconds(10)};

TEST(TunnelTask, WaitsForATokenAndRedialsAfterTheHubCloses) {
    std::string why;
    if (!FakeTunnelHub::available(&why)) GTEST_SKIP() << why;
    test::LogCapture logs;
    FakeTunnelHub hub("tok");
    std::mutex mu;
    std::optional<std::string> token;
    auto task = TunnelTask::start(
        hub.url(),
        [&]() -> std::optional<std::string> {
            std::lock_guard lk(mu);
            return token;
        },
        std::make_shared<NoServer>(), kQuick);
    EXPECT_NE(logs.text().find("tunnel: remote access is on"), std::string::npos);
    EXPECT_EQ(hub.state().connections + hub.state().refused, 0);
    {
        std::lock_guard lk(mu);
        token = "tok";
    }
    ASSERT_TRUE(hub.wait_open());
    ASSERT_TRUE(hub.close_tunnel());
    EXPECT_TRUE(test::eventually([&] { return hub.state().connections == 2 && hub.state().open; }));
    auto text = logs.text();
    EXPECT_NE(text.find("tunnel: hub closed the connection"), std::string::npos);
    EXPECT_NE(text.find("tunnel: closed by hub, redialing"), std::string::npos);
    EXPECT_EQ(text.find("tok\""), std::string::npos) << "the token is never logged";
    task->stop();
}

TEST(TunnelTask, LogsEachFailedDialAndGoesOn) {
    test::LogCapture logs;
    auto task = TunnelTask::start("http://x", [] { return std::optional<std::string>("tok"); },
                                  std::make_shared<NoServer>(), kQuick);
    EXPECT_TRUE(test::eventually([&] {
        return test::LogCapture::count(logs.text(), "tunnel: tunnel dial failed: hub url must be wss://, got http://x") >= 2;
    }));
    task->stop();
}

}  // namespace
}  // namespace orvo::server
