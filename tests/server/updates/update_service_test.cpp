// The update flow of the server against a local release server: the
// announcement and its automatic download, the events the interface gets,
// and the apply with its one-at-a-time rule.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/hash.h"
#include "server/updates/update_service.h"
#include "support/eventually.h"
#include "support/fake_release_server.h"
#include "support/frame_schema.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "updater/update_download.h"

namespace orvo::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Collects what the service publishes. The lock is needed because an apply reports its failure
// after begin_apply has returned, while the test is polling the same list.
struct Events {
    std::mutex mu;
    std::vector<std::pair<std::string, json>> list;
    void add(std::string t, json d) {
        std::lock_guard l(mu);
        list.emplace_back(std::move(t), std::move(d));
    }
    // Returns copies in the order of arrival, so the result stays valid after the lock is released
    // and while further events are added.
    std::vector<json> of(const std::string& type) {
        std::lock_guard l(mu);
        std::vector<json> out;
        for (auto& [t, d] : list)
            if (t == type) out.push_back(d);
        return out;
    }
};

// One release server, one data folder and one service wired together. The default setup offers
// 99.0.0 to an installed 0.12.14, with automatic updates on and a method that allows them. Each
// test then changes the one condition it is about.
struct Flow {
    test::FakeReleaseServer server;
    test::TempDir home;
    Events events;
    bool auto_update = true;
    std::string method = "direct";
    std::string asset = std::string(250'000, 'x');
    // Declared last, so it is released before the members above are destroyed. The service's
    // callbacks hold a pointer to this Flow and read events, auto_update and method through it.
    std::shared_ptr<UpdateService> service;

    explicit Flow(std::function<std::expected<void, updater::UpdateError>(const updater::DownloadedUpdate&,
                                                                          const std::string&)> apply = {}) {
        // The offered version carries a "v" while the files are published under "99.0.0". The
        // announcement shows the first form and update_ready the second.
        server.set_version("v99.0.0");
        server.publish("99.0.0", updater::plain_asset_name(), asset, test::release_signer());
        UpdateParts p;
        p.base_url = server.base_url();
        p.current_version = "0.12.14";
        p.data_dir = home.path();
        p.publish = [this](std::string t, json d) { events.add(std::move(t), std::move(d)); };
        // This callback and the next read the members when they are called, so a test may still
        // change auto_update or method after the Flow is built.
        p.auto_update_enabled = [this] { return auto_update; };
        p.install_method = [this] { return method; };
        p.apply = std::move(apply);
        p.apply_delay = std::chrono::milliseconds(10);
        // Two seconds bound an apply that never returns, which keeps the timeout test short.
        p.apply_limit = std::chrono::milliseconds(2'000);
        service = std::make_shared<UpdateService>(std::move(p));
    }
    std::size_t asset_requests() { return server.requests_for("99.0.0/" + updater::plain_asset_name()).size(); }
    // Counts the entries of the "updates" folder. A folder that does not exist sets ec and leaves
    // the iterator at its end, so the answer is 0 and not an exception.
    std::size_t downloads_left() {
        std::size_t n = 0;
        std::error_code ec;
        for (fs::directory_iterator it(home.path() / "updates", ec), end; !ec && it != end; it.increment(ec)) ++n;
        return n;
    }
};

TEST(UpdateService, AnnouncesOnceAndKeepsTheVerifiedDownload) {
    Flow f;
    // The second and third checks find the same version, already announced and already downloaded,
    // so they add neither an event nor an asset request.
    for (int tick = 0; tick < 3; ++tick) f.service->check_once();
    auto available = f.events.of("update_available");
    ASSERT_EQ(available.size(), 1u);
    EXPECT_EQ(available[0], json::parse(R"({"autoUpdateEnabled":true,"canAutoUpdate":true,"currentVersion":"0.12.14",
                                           "installMethod":"direct","latestVersion":"v99.0.0"})"));
    EXPECT_EQ(test::frame_issues("update_available", available[0]), "");
    auto progress = f.events.of("update_progress");
    ASSERT_FALSE(progress.empty());
    for (const auto& p : progress) EXPECT_EQ(test::frame_issues("update_progress", p), "") << p.dump();
    // The last progress event must report the complete file: 250000 of 250000 bytes and 100
    // percent.
    EXPECT_EQ(progress.back(), (json{{"downloaded", f.asset.size()}, {"percent", 100}, {"total", f.asset.size()}}));
    EXPECT_EQ(f.events.of("update_ready"), (std::vector<json>{json{{"version", "99.0.0"}}}));
    EXPECT_EQ(test::frame_issues("update_ready", f.events.of("update_ready").at(0)), "");
    EXPECT_TRUE(f.service->has_pending());
    EXPECT_EQ(f.asset_requests(), 1u);  // the pending file is not fetched again
    for (auto& r : f.server.requests_for("99.0.0/" + updater::plain_asset_name()))
        EXPECT_EQ(r.headers.get("user-agent"), "orvo-updater");
}

TEST(UpdateService, NoDownloadWhenTurnedOffOrNotAllowed) {
    // Either condition alone stops the download: the setting turned off with a method that allows
    // it, or the setting on with a package-managed install. The announcement is sent in all three
    // cases.
    for (auto [enabled, method] : {std::pair{false, "direct"}, std::pair{true, "homebrew"}, std::pair{true, "deb"}}) {
        Flow f;
        f.auto_update = enabled;
        f.method = method;
        f.service->check_once();
        auto available = f.events.of("update_available");
        ASSERT_EQ(available.size(), 1u) << method;
        EXPECT_EQ(available[0]["autoUpdateEnabled"], enabled);
        EXPECT_EQ(f.asset_requests(), 0u) << method;
        EXPECT_TRUE(f.events.of("update_progress").empty());
    }
}

TEST(UpdateService, AWrongDigestIsReportedRemovedAndTriedAgain) {
    Flow f;
    // Replaces the file after it was published, so the published checksum still belongs to the
    // original asset and the digests differ.
    f.server.put("99.0.0/" + updater::plain_asset_name(), "tampered");
    test::LogCapture logs;
    f.service->check_once();
    auto errors = f.events.of("update_error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["error"], "checksum mismatch: expected " + core::sha256_hex(f.asset) + ", got " +
                                      core::sha256_hex("tampered"));
    // A download that is not the release is logged as a failed verification,
    // not as a failed transfer.
    const std::string log = logs.text();
    EXPECT_EQ(test::LogCapture::count(log, "update checksum verification failed: checksum mismatch"), 1u) << log;
    EXPECT_EQ(test::LogCapture::count(log, "update download failed"), 0u) << log;
    EXPECT_EQ(f.downloads_left(), 0u);
    EXPECT_FALSE(f.service->has_pending());
    // With nothing pending the next check downloads again, which brings the asset requests to two.
    // The version was already announced, so no second announcement follows.
    f.service->check_once();
    EXPECT_EQ(f.asset_requests(), 2u);
    EXPECT_EQ(f.events.of("update_available").size(), 1u);
}

TEST(UpdateService, CheckWithoutAReleaseServer) {
    UpdateService s(UpdateParts{});
    auto r = s.check();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "no release server configured");
    EXPECT_EQ(status_of(r.error()), 503);  // a state the caller can tell from a fault
    UpdateService unset(UpdateParts{.install_method = [] { return std::string("binary"); }});
    auto apply = unset.begin_apply();
    ASSERT_FALSE(apply);
    EXPECT_EQ(apply.error().status, 503);
    EXPECT_EQ(apply.error().error, "no release server configured");
}

TEST(UpdateService, ApplyAnswersForEachSituation) {
    {
        Flow f;
        // The server now offers exactly the installed version. No check_once comes first:
        // begin_apply asks the release server itself.
        f.server.set_version("0.12.14");
        EXPECT_EQ(json(f.service->begin_apply().value()), (json{{"status", "no_update"}}));
        EXPECT_EQ(f.asset_requests(), 0u);
    }
    {
        Flow f;
        f.method = "deb";
        auto r = f.service->begin_apply();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().status, 500);
        EXPECT_EQ(r.error().error, "Orvo was installed by the system package manager; update it with apt");
    }
    {
        Flow f;
        // Spoils only the signature of the checksum list. The apply must stop there, before the
        // asset is requested at all.
        f.server.put("99.0.0/checksums.txt.sig", "AAAA\n");
        auto r = f.service->begin_apply();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().error, "release signature verification failed");
        EXPECT_EQ(f.asset_requests(), 0u);
    }
}

TEST(UpdateService, OneApplyAtATimeAndItsFailureReachesTheClients) {
    // These locals come before the Flow because its apply callback refers to them, so they must
    // outlive it.
    std::atomic<bool> release{false};
    std::atomic<int> applied{0};
    std::string seen_digest;
    Flow f([&](const updater::DownloadedUpdate& u, const std::string& method) -> std::expected<void, updater::UpdateError> {
        // The plain string is written before the atomic counter is raised, and the test reads it
        // only after seeing the counter at 1. Swapping these two lines would make that read a data
        // race.
        seen_digest = u.sha256 + " " + method;
        ++applied;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return std::unexpected(updater::UpdateError::message("health check: non-zero exit"));
    });
    f.service->check_once();
    ASSERT_TRUE(f.service->has_pending());
    EXPECT_EQ(json(f.service->begin_apply().value()), (json{{"status", "restarting"}}));
    // begin_apply answers "restarting" before the apply has run. Waiting until the callback is
    // entered makes sure the second call meets an update that is really in progress.
    ASSERT_TRUE(test::eventually([&] { return applied == 1; }));
    auto second = f.service->begin_apply();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().status, 409);
    EXPECT_EQ(second.error().error, "update already in progress");
    // Lets the callback return its error. The caller already has its answer, so the failure can
    // reach the clients only as an update_error event.
    release = true;
    ASSERT_TRUE(test::eventually([&] { return !f.events.of("update_error").empty(); }));
    EXPECT_EQ(f.events.of("update_error")[0]["error"], "health check: non-zero exit");
    EXPECT_EQ(seen_digest, core::sha256_hex(f.asset) + " direct");
    EXPECT_EQ(f.asset_requests(), 1u);  // the pending download was used
}

TEST(UpdateService, AnApplyThatHangsIsReportedAsTimedOut) {
    // Shared: the hung apply outlives this test.
    auto release = std::make_shared<std::atomic<bool>>(false);
    // The callback holds its own reference to the flag, so it can keep polling after the test's
    // reference is gone.
    Flow f([release](const updater::DownloadedUpdate&, const std::string&) -> std::expected<void, updater::UpdateError> {
        while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return {};
    });
    EXPECT_EQ(json(f.service->begin_apply().value()), (json{{"status", "restarting"}}));
    ASSERT_TRUE(test::eventually([&] { return !f.events.of("update_error").empty(); }));
    // The wait here ends with the two-second limit set in Flow; the wording of the message does
    // not follow that limit.
    EXPECT_EQ(f.events.of("update_error")[0]["error"], "update apply timed out after 60s");
    *release = true;
}

}  // namespace
}  // namespace orvo::server
