// The real program against a local release server: GET /update/check
// answers what the server offers, with the program's own User-Agent.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <vector>

#include "core/env.h"
#include "core/hash.h"
#include "net/http_client.h"
#include "support/env_guard.h"
#include "support/eventually.h"
#include "support/fake_release_server.h"
#include "support/orvo_process.h"
#include "support/ws_test_client.h"
#include "updater/update_download.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;

TEST(UpdateBinary, CheckAnswersWhatTheReleaseServerOffers) {
    orvo::test::FakeReleaseServer releases;
    releases.set_version("v99.0.0");
    orvo::test::OrvoProcess orvo({.env = {{"ORVO_RELEASE_URL", releases.base_url()}}});
    ASSERT_TRUE(orvo.running()) << orvo.error();
    net::HttpClient http;
    auto r = http.get(orvo.base_url() + "/api/v1/update/check");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(json::parse(r->body), json::parse(R"({"available":true,"canAutoUpdate":true,"currentVersion":"0.12.14",
                                                   "installMethod":"direct","latestVersion":"v99.0.0"})"));
    auto reqs = releases.requests_for("version.json");
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs.back().headers.get("user-agent"), "orvo/0.12.14");

    releases.put_response("version.json", orvo::test::ScriptedResponse::text(503, "busy"));
    auto failed = http.get(orvo.base_url() + "/api/v1/update/check");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 500);
    EXPECT_EQ(json::parse(failed->body), (json{{"error", "version check returned 503 Service Unavailable"}}));

    // A page of another site cannot start an apply.
    const auto before = releases.requests().size();
    auto foreign = http.send(net::HttpRequest::post_json(orvo.base_url() + "/api/v1/update/apply", "{}")
                                 .header("Origin", "https://evil.example"));
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 403);
    EXPECT_EQ(releases.requests().size(), before);

    // Nothing newer: the apply answers so and fetches no asset.
    releases.set_version("0.12.14");
    auto apply = http.send(net::HttpRequest::post_json(orvo.base_url() + "/api/v1/update/apply", "{}"));
    ASSERT_TRUE(apply);
    EXPECT_EQ(apply->status, 200) << apply->body;
    EXPECT_EQ(json::parse(apply->body), (json{{"status", "no_update"}}));
    for (auto& q : releases.requests()) EXPECT_EQ(q.target.find("orvo-linux"), std::string::npos) << q.target;
}

TEST(UpdateBinary, WithoutAReleaseServerTheCheckSaysSo) {
    orvo::test::OrvoProcess orvo({.env = {{"ORVO_RELEASE_URL", ""}}});
    ASSERT_TRUE(orvo.running()) << orvo.error();
    net::HttpClient http;
    auto r = http.get(orvo.base_url() + "/api/v1/update/check");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    EXPECT_EQ(json::parse(r->body), (json{{"error", "no release server configured"}}));
}

}  // namespace
}  // namespace orvo::server::test

namespace orvo::server::test {
namespace {

namespace fs = std::filesystem;

std::string sha_of(const fs::path& p) { return core::sha256_hex(orvo::test::read_file(p)); }

// The program copied to T/bin/orvo, started with extra arguments: the apply
// answers at once, and soon the same process runs the new file with the
// same arguments and environment, the old program kept beside it.
TEST(UpdateBinary, APlainApplyRestartsTheSameProcessOnTheNewFile) {
    orvo::test::TempDir t;
    const auto original = core::env::get("ORVO_BINARY").value_or("");
    ASSERT_FALSE(original.empty());
    fs::create_directories(t / "bin");
    fs::copy_file(original, t / "bin/orvo");
    fs::permissions(t / "bin/orvo", fs::perms(0755));
    const auto old_digest = sha_of(t / "bin/orvo");

    const std::string asset =
        "#!/bin/sh\n"
        "if [ \"$1\" = --version ]; then echo 'Orvo 99.0.0'; exit 0; fi\n"
        "{ echo \"pid=$$\"; echo \"args=$*\"; echo \"mark=$ORVO_TEST_MARK\"; } > \"$ORVO_HOME/restarted.tmp\"\n"
        "mv \"$ORVO_HOME/restarted.tmp\" \"$ORVO_HOME/restarted\"\n"
        "while :; do sleep 1; done\n";
    orvo::test::FakeReleaseServer releases;
    releases.set_version("v99.0.0");
    releases.publish("99.0.0", updater::plain_asset_name(), asset, orvo::test::release_signer());

    orvo::test::EnvGuard env;
    env.set("ORVO_BINARY", (t / "bin/orvo").string());
    orvo::test::OrvoProcess orvo({.env = {{"ORVO_RELEASE_URL", releases.base_url()}, {"ORVO_TEST_MARK", "kept"}},
                                  .args = {"--extra", "two words"}});
    ASSERT_TRUE(orvo.running()) << orvo.error();
    net::HttpClient http;
    auto apply = http.send(net::HttpRequest::post_json(orvo.base_url() + "/api/v1/update/apply", "{}"));
    ASSERT_TRUE(apply);
    ASSERT_EQ(apply->status, 200) << apply->body;
    EXPECT_EQ(json::parse(apply->body), (json{{"status", "restarting"}}));

    const auto marker = orvo.home() / "restarted";
    ASSERT_TRUE(orvo::test::eventually([&] { return fs::exists(marker); }, std::chrono::seconds(30))) << orvo.output();
    EXPECT_EQ(orvo::test::read_file(marker),
              "pid=" + std::to_string(orvo.pid()) + "\nargs=--extra two words\nmark=kept\n");
    EXPECT_EQ(orvo::test::read_file(t / "bin/orvo"), asset);
    EXPECT_EQ((fs::status(t / "bin/orvo").permissions() & fs::perms::all), fs::perms(0755));
    EXPECT_EQ(sha_of(t / "bin/orvo.old"), old_digest);
    // The new image holds no socket of the old one.
    for (auto& fd : fs::directory_iterator("/proc/" + std::to_string(orvo.pid()) + "/fd")) {
        std::error_code ec;
        auto target = fs::read_symlink(fd.path(), ec).string();
        EXPECT_FALSE(target.starts_with("socket:")) << fd.path() << " " << target;
    }
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(orvo.home() / "updates", ec));
    for (const char* path : {"99.0.0/checksums.txt", "99.0.0/checksums.txt.sig"})
        for (auto& r : releases.requests_for(path)) EXPECT_EQ(r.headers.get("user-agent"), "orvo-updater");
}

}  // namespace
}  // namespace orvo::server::test

namespace orvo::server::test {
namespace {

// Desktop mode: the background checker's first tick announces the release
// to an interface client, downloads it with the updater's identity and
// keeps it verified in the private updates folder.
TEST(UpdateBinary, TheBackgroundCheckerAnnouncesAndDownloads) {
    const std::string asset(300'000, 'z');
    orvo::test::FakeReleaseServer releases;
    releases.set_version("v99.0.0");
    releases.publish("99.0.0", updater::plain_asset_name(), asset, orvo::test::release_signer());
    orvo::test::OrvoProcess orvo({.env = {{"ORVO_RELEASE_URL", releases.base_url()}}});
    ASSERT_TRUE(orvo.running()) << orvo.error();
    orvo::test::WsTestClient ws(orvo.port(), "/ws");
    ASSERT_TRUE(ws.ok());
    ASSERT_TRUE(ws.open_interface_session());

    std::map<std::string, std::vector<json>> seen;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(45);
    while (seen["update_ready"].empty() && seen["update_error"].empty() && std::chrono::steady_clock::now() < until) {
        auto text = ws.next_text(std::chrono::seconds(5));
        if (!text) continue;
        auto frame = json::parse(*text, nullptr, false);
        if (frame.is_object() && frame.contains("type") && frame["type"].is_string())
            seen[frame["type"].get<std::string>()].push_back(frame.value("data", json()));
    }
    ASSERT_TRUE(seen["update_error"].empty()) << seen["update_error"][0];
    ASSERT_EQ(seen["update_available"].size(), 1u) << orvo.output();
    EXPECT_EQ(seen["update_available"][0], json::parse(R"({"autoUpdateEnabled":true,"canAutoUpdate":true,
        "currentVersion":"0.12.14","installMethod":"direct","latestVersion":"v99.0.0"})"));
    ASSERT_FALSE(seen["update_progress"].empty());
    EXPECT_EQ(seen["update_progress"].back(), (json{{"downloaded", asset.size()}, {"percent", 100}, {"total", asset.size()}}));
    EXPECT_EQ(seen["update_ready"], (std::vector<json>{json{{"version", "99.0.0"}}}));
    auto reqs = releases.requests_for("99.0.0/" + updater::plain_asset_name());
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].headers.get("user-agent"), "orvo-updater");
    const auto dir = orvo.home() / "updates";
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms(0700));
    std::size_t files = 0;
    for (auto& e : fs::directory_iterator(dir)) {
        ++files;
        EXPECT_EQ(orvo::test::read_file(e.path()), asset);
        EXPECT_EQ(e.status().permissions() & fs::perms::all, fs::perms(0755));
    }
    EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace orvo::server::test
