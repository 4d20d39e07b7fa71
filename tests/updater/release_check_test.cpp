#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "support/env_guard.h"
#include "support/fake_release_server.h"
#include "support/temp_dir.h"
#include "updater/install_method.h"
#include "updater/release_check.h"
#include "updater/release_version.h"
#include "updater/version_manifest.h"

namespace fs = std::filesystem;
using namespace orvo::updater;
using orvo::test::FakeReleaseServer;
using orvo::test::ScriptedResponse;

TEST(ReleaseVersion, TellsWhetherTheLatestIsNewer) {
    struct Case {
        const char* current;
        const char* latest;
        bool available;
    };
    const Case cases[] = {
        {"0.12.14", " v0.12.14 ", false}, {"0.12.14", "vv0.12.14", false},  {"0.12.14", "0.12.15-beta", false},
        {"0.12.14", "0.12.13", false},    {"0.12.14", "garbage", false},    {"0.12.14", "0.12.15", true},
        {"0.12.14", "0.100.0", true},     {"0.12.14", "0.13.0-beta", true}, {"2.3.9", "v2.4.0", true},
        {"  v2.3.9\u3000", "2.3.9", false}, {"dev", "99.0.0", false},        {"1.9.9", "1.10.0", true},
        {"1.2.1", "1.2.3-beta", false},   {"2.3.9", "2.3.8", false},        {"1.2.0", "1.2.3.4", false},
        {"1.2.2", "+1.+2.+3", true},      {"0.0.1", "4294967296.0.0", false},
    };
    for (const auto& c : cases) EXPECT_EQ(update_available(c.current, c.latest), c.available) << c.current << " " << c.latest;
    EXPECT_EQ(normalize_version(" vv1.2 "), "1.2");
    EXPECT_EQ(parse_version("1.2"), (std::array<std::uint32_t, 3>{1, 2, 0}));
}

TEST(VersionManifest, ReadsTheFieldsAndRefusesMalformedDocuments) {
    auto m = parse_version_manifest(R"({"version":"v2.4.0","release_url":"https://x/r","published_at":"2026-01-01","x":1})");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->version, "v2.4.0");
    EXPECT_EQ(m->release_url, "https://x/r");
    EXPECT_EQ(m->published_at, "2026-01-01");
    auto nulls = parse_version_manifest(R"({"version":"1","release_url":null,"published_at":null})");
    ASSERT_TRUE(nulls);
    EXPECT_FALSE(nulls->release_url);
    EXPECT_FALSE(nulls->published_at);
    for (const char* bad : {R"({"version":1})", "{}", R"({"version":"1","version":"2"})", "[1]", "not json",
                            R"({"version":"1","release_url":5})", R"({"version":"1","published_at":"a","published_at":null})"}) {
        EXPECT_FALSE(parse_version_manifest(bad)) << bad;
    }
    // Only listed keys may not repeat; a nested one may.
    EXPECT_TRUE(parse_version_manifest(R"({"version":"1","x":{"version":1,"version":2},"y":1,"y":2})"));
}

TEST(InstallMethod, TellsHowTheProgramWasInstalled) {
    orvo::test::TempDir t;
    const auto dpkg = t.path() / "dpkg";
    fs::create_directories(dpkg);
    auto exe = [&](const std::string& rel) {
        auto p = t.path() / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
        return p;
    };
    const auto deb = exe("usr/bin/orvo");
    std::ofstream(dpkg / "orvo.list") << "/.\n/usr\n" << deb.string() << "\n";
    const auto bundle = exe("Apps/Orvo/orvo");
    std::ofstream(bundle.parent_path() / "orvo-bundle.json") << "{}";
    const auto brew = exe("home/linuxbrew/.linuxbrew/Cellar/orvo/1/bin/orvo");
    fs::create_directories(t.path() / "home/linuxbrew/.linuxbrew/bin");
    fs::create_symlink(brew, t.path() / "home/linuxbrew/.linuxbrew/bin/orvo");
    const auto plain = exe("bin/orvo");
    // A link to the packaged file is still the package's.
    fs::create_symlink(deb, t.path() / "bin/orvo-link");

    struct Case {
        fs::path path;
        const char* method;
    };
    const Case cases[] = {
        {deb, "deb"},
        {t.path() / "bin/orvo-link", "deb"},
        {bundle, "app_bundle"},
        {t.path() / "home/linuxbrew/.linuxbrew/bin/orvo", "homebrew"},
        {"/opt/homebrew/bin/orvo", "homebrew"},
        {"/usr/local/Cellar/orvo/2.3.9/bin/orvo", "homebrew"},
        {plain, "direct"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detect_install_method({c.path, dpkg}), c.method) << c.path;
    EXPECT_FALSE(can_auto_update("deb"));
    EXPECT_FALSE(can_auto_update("homebrew"));
    EXPECT_TRUE(can_auto_update("direct"));
    EXPECT_TRUE(can_auto_update("app_bundle"));
}

TEST(ReleaseCheck, AsksTheServerWithTheProgramsUserAgent) {
    FakeReleaseServer server;
    server.put("version.json", R"({"version":"v99.0.0","release_url":"https://r","published_at":"p"})");
    auto r = check_for_update(server.base_url(), "0.12.14", "direct");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(to_json(*r), nlohmann::json::parse(R"({"available":true,"canAutoUpdate":true,"currentVersion":"0.12.14",
        "installMethod":"direct","latestVersion":"v99.0.0","releaseUrl":"https://r","publishedAt":"p"})"));
    auto reqs = server.requests_for("version.json");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].headers.get("user-agent"), "orvo/0.12.14");

    server.set_version("0.12.14");
    auto same = check_for_update(server.base_url(), "0.12.14", "deb");
    ASSERT_TRUE(same);
    EXPECT_EQ(to_json(*same), nlohmann::json::parse(R"({"available":false,"canAutoUpdate":false,
        "currentVersion":"0.12.14","installMethod":"deb","latestVersion":"0.12.14"})"));
}

TEST(ReleaseCheck, ReportsFailuresWithTheirTexts) {
    FakeReleaseServer server;
    server.put_response("version.json", ScriptedResponse::text(503, "down"));
    auto r = check_for_update(server.base_url(), "0.12.14", "direct");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "version check returned 503 Service Unavailable");
    for (const char* bad : {R"({"version":1})", "{}", R"({"version":"1","version":"2"})"}) {
        server.put("version.json", bad);
        auto e = check_for_update(server.base_url(), "0.12.14", "direct");
        ASSERT_FALSE(e) << bad;
        EXPECT_TRUE(e.error().text().starts_with("HTTP error: ")) << e.error().text();
    }
    auto ctl = check_for_update(server.base_url(), "0.12\n14", "direct");
    ASSERT_FALSE(ctl);
    EXPECT_TRUE(ctl.error().text().starts_with("HTTP error: "));
    EXPECT_EQ(server.requests_for("version.json").size(), 4u);
}

TEST(ReleaseCheck, AStalledServerEndsTheCheckWithinItsLimit) {
    FakeReleaseServer server;
    auto stall = ScriptedResponse::text(200, R"({"version":"9.9.9"})");
    stall.delay_before_headers = std::chrono::seconds(20);
    server.put_response("version.json", stall);
    const auto start = std::chrono::steady_clock::now();
    auto r = check_for_update(server.base_url(), "0.12.14", "direct");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("HTTP error: ")) << r.error().text();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(6500));
}

TEST(ReleaseCheck, FollowsRedirectsOnlyToAllowedUrls) {
    FakeReleaseServer server;
    ScriptedResponse moved = ScriptedResponse::text(302, "");
    moved.headers.set("Location", server.base_url() + "/moved.json");
    server.put_response("version.json", moved);
    server.put("moved.json", R"({"version":"1.0.0"})");
    auto r = check_for_update(server.base_url(), "0.12.14", "direct");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->latest_version, "1.0.0");

    moved.headers.set("Location", "http://example.invalid/releases/version.json");
    server.put_response("version.json", moved);
    auto refused = check_for_update(server.base_url(), "0.12.14", "direct");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "refused a release URL that is not https: http://example.invalid/releases/version.json");
}

TEST(ReleaseCheck, TheReleaseUrlComesFromTheEnvironmentAndMustBeHttps) {
    {
        orvo::test::EnvGuard env;
        env.unset("ORVO_RELEASE_URL");
        auto none = release_base_url("");
        ASSERT_TRUE(none);
        EXPECT_FALSE(*none);
        EXPECT_EQ(release_base_url("https://dl.example/releases/").value(), "https://dl.example/releases");
    }
    {
        orvo::test::EnvGuard env;
        env.set("ORVO_RELEASE_URL", "http://127.0.0.1:9/releases");
        EXPECT_EQ(release_base_url("https://other/releases").value(), "http://127.0.0.1:9/releases");
    }
    {
        orvo::test::EnvGuard env;
        env.set("ORVO_RELEASE_URL", "http://dl.example/releases");
        EXPECT_FALSE(release_base_url(""));
    }
}
