// The real program against a local release server: GET /update/check
// answers what the server offers, with the program's own User-Agent.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "core/env.h"
#include "core/hash.h"
#include "net/http_client.h"
#include "support/env_guard.h"
#include "support/eventually.h"
#include "support/fake_release_server.h"
#include "support/orvo_process.h"
#include "support/qapp_packages.h"
#include "support/ws_session.h"
#include "updater/install_method.h"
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

// A download an earlier run left behind (the program ended in the middle
// of it) is removed at the next start; nothing else in the folder is.
TEST(UpdateBinary, ADownloadLeftByAnEarlierRunGoesAtTheNextStart) {
    orvo::test::OrvoProcess orvo({.env = {{"ORVO_RELEASE_URL", ""}}});
    ASSERT_TRUE(orvo.running()) << orvo.error();
    namespace fs = std::filesystem;
    const fs::path dir = orvo.home() / "updates";
    fs::create_directories(dir);
    std::ofstream(dir / "orvo-update-0b0b0b0b-1111-2222-3333-444444444444") << std::string(4096, 'x');
    std::ofstream(dir / "notes.txt") << "kept";
    ASSERT_EQ(::kill(orvo.pid(), SIGKILL), 0);
    ASSERT_TRUE(orvo.restart()) << orvo.error();
    EXPECT_TRUE(orvo::test::eventually(
        [&] { return !fs::exists(dir / "orvo-update-0b0b0b0b-1111-2222-3333-444444444444"); }, std::chrono::seconds(30)));
    EXPECT_TRUE(fs::exists(dir / "notes.txt"));
}

TEST(UpdateBinary, WithoutAReleaseServerTheCheckSaysSo) {
    orvo::test::OrvoProcess orvo({.env = {{"ORVO_RELEASE_URL", ""}}});
    ASSERT_TRUE(orvo.running()) << orvo.error();
    net::HttpClient http;
    auto r = http.get(orvo.base_url() + "/api/v1/update/check");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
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
    orvo::test::WsSession ws(orvo.port());
    ASSERT_TRUE(ws.ok()) << ws.failure();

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

namespace orvo::server::test {
namespace {

namespace fs = std::filesystem;

bool is_zombie_or_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// The program installed as a release bundle (T/Apps/Orvo/orvo with the
// bundle marker): the apply stages the new bundle beside the install, the
// program ends by itself through its ordered shutdown, and the helper then
// swaps the folders and launches the new program, which takes the port.
TEST(UpdateBinary, ABundleInstallIsSwappedAfterTheProgramEndsItself) {
    using orvo::test::TarEntry;
    orvo::test::TempDir t;
    const auto original = core::env::get("ORVO_BINARY").value_or("");
    ASSERT_FALSE(original.empty());
    const auto apps = t / "Apps";
    fs::create_directories(apps / "Orvo");
    fs::copy_file(original, apps / "Orvo/orvo");
    fs::permissions(apps / "Orvo/orvo", fs::perms(0755));
    std::ofstream(apps / "Orvo" / std::string(updater::kBundleMarkerName)) << "{}";

    const std::string next =
        "#!/bin/sh\n"
        "if [ \"$1\" = --version ]; then echo 'Orvo 99.0.0'; exit 0; fi\n"
        "d=$(dirname -- \"$0\")\n"
        "echo $$ > \"$d/../ran\"\n"
        "exec /usr/bin/python3 -c 'import socket,time\n"
        "s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
        "s.bind((\"127.0.0.1\", int(open(\"'\"$d\"'/../port\").read()))); s.listen(); time.sleep(120)'\n";
    const auto bundle = orvo::test::make_tar_gz({{"Orvo/", "", 0755, TarEntry::Kind::directory},
                                                 {"Orvo/orvo", next, 0755},
                                                 {"Orvo/" + std::string(updater::kBundleMarkerName), "{}"}});
    orvo::test::FakeReleaseServer releases;
    releases.set_version("v99.0.0");
    releases.publish("99.0.0", updater::asset_name_for("app_bundle", "99.0.0"), bundle, orvo::test::release_signer());

    orvo::test::EnvGuard env;
    env.set("ORVO_BINARY", (apps / "Orvo/orvo").string());
    orvo::test::OrvoProcess orvo({.env = {{"ORVO_RELEASE_URL", releases.base_url()}}});
    ASSERT_TRUE(orvo.running()) << orvo.error();
    std::ofstream(apps / "port") << orvo.port();
    net::HttpClient http;
    auto check = http.get(orvo.base_url() + "/api/v1/update/check");
    ASSERT_TRUE(check);
    EXPECT_EQ(json::parse(check->body).value("installMethod", ""), "app_bundle") << check->body;
    auto apply = http.send(net::HttpRequest::post_json(orvo.base_url() + "/api/v1/update/apply", "{}"));
    ASSERT_TRUE(apply);
    ASSERT_EQ(apply->status, 200) << apply->body;
    EXPECT_EQ(json::parse(apply->body), (json{{"status", "restarting"}}));

    // The program ends by itself; its parent (here the test) reaps it.
    const auto pid = orvo.pid();
    ASSERT_TRUE(orvo::test::eventually([&] { return is_zombie_or_gone(pid); }, std::chrono::seconds(60))) << orvo.output();
    auto status = orvo.stop();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;

    const auto log = orvo.home() / "logs/update.log";
    ASSERT_TRUE(orvo::test::eventually([&] {
        return fs::exists(log) && orvo::test::read_file(log).find("update complete") != std::string::npos;
    }, std::chrono::seconds(60))) << (fs::exists(log) ? orvo::test::read_file(log) : "no update log");
    EXPECT_EQ(orvo::test::read_file(apps / "Orvo/orvo"), next);
    ASSERT_TRUE(fs::exists(apps / "ran"));
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(apps)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"Orvo", "port", "ran"}));
    EXPECT_FALSE(fs::exists(orvo.home() / "UPDATE_FAILED.json"));
    const auto relaunched = std::stoi(orvo::test::read_file(apps / "ran"));
    ::kill(relaunched, SIGKILL);
}

}  // namespace
}  // namespace orvo::server::test
