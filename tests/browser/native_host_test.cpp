// The native-messaging host manifests: the browsers' folders, the text, the
// check of installed ones and the installation, in process; and the real
// program writing them at start-up into a browser folder of the home.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "browser/native_host.h"
#include "core/env.h"
#include "support/env_guard.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/orvo_process.h"
#include "support/temp_dir.h"

namespace orvo::browser {
namespace {

namespace fs = std::filesystem;

const std::string kIdA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const std::string kIdB = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
const std::string kIdC = "cccccccccccccccccccccccccccccccc";

std::string origin(const std::string& id) { return "chrome-extension://" + id + "/"; }

void write_file(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary | std::ios::trunc) << text; }

TEST(NativeHost, WritesOnlyIntoTheFoldersOfBrowsersTheUserHas) {
    test::TempDir config;
    EXPECT_TRUE(native_messaging_host_dirs(config.path()).empty());
    fs::create_directories(config / "chromium");
    fs::create_directories(config / "BraveSoftware/Brave-Browser");
    fs::create_directories(config / "google-chrome");
    EXPECT_EQ(native_messaging_host_dirs(config.path()),
              (std::vector<fs::path>{config / "google-chrome/NativeMessagingHosts",
                                     config / "BraveSoftware/Brave-Browser/NativeMessagingHosts",
                                     config / "chromium/NativeMessagingHosts"}));
    test::EnvGuard env;
    env.set("XDG_CONFIG_HOME", config.path().string());
    env.set("HOME", "/nonexistent");
    EXPECT_EQ(native_messaging_host_dirs().size(), 3u);
    // Not absolute: the home's .config.
    test::TempDir home;
    fs::create_directories(home / ".config/microsoft-edge");
    env.set("XDG_CONFIG_HOME", "relative");
    env.set("HOME", home.path().string());
    EXPECT_EQ(native_messaging_host_dirs(), (std::vector<fs::path>{home / ".config/microsoft-edge/NativeMessagingHosts"}));
    env.unset("XDG_CONFIG_HOME");
    env.unset("HOME");
    EXPECT_TRUE(native_messaging_host_dirs().empty());
}

TEST(NativeHost, TheManifestsTextAndOrigins) {
    EXPECT_EQ(allowed_origins({kIdA, kIdB}, ""), (std::vector<std::string>{origin(kIdA), origin(kIdB)}));
    EXPECT_EQ(allowed_origins({kIdA, kIdB}, kIdB), (std::vector<std::string>{origin(kIdA), origin(kIdB)}));
    EXPECT_EQ(allowed_origins({kIdA}, kIdC), (std::vector<std::string>{origin(kIdA), origin(kIdC)}));
    // Not an extension id: capitals, the wrong length, a letter past p.
    for (const std::string bad : {"CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC", "ccc", "zccccccccccccccccccccccccccccccc", "../x"})
        EXPECT_EQ(allowed_origins({kIdA}, bad), (std::vector<std::string>{origin(kIdA)})) << bad;

    EXPECT_EQ(native_host_manifest("/opt/Orvo \"x\"/orvo", {origin(kIdA), origin(kIdB)}),
              "{\n"
              "  \"allowed_origins\": [\n"
              "    \"chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/\",\n"
              "    \"chrome-extension://bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb/\"\n"
              "  ],\n"
              "  \"description\": \"Orvo Browser Automation Host\",\n"
              "  \"name\": \"dev.orvoai.orvo\",\n"
              "  \"path\": \"/opt/Orvo \\\"x\\\"/orvo\",\n"
              "  \"type\": \"stdio\"\n"
              "}");
}

TEST(NativeHost, AnInstalledManifestIsCheckedAndRewrittenWhenStale) {
    test::TempDir config;
    fs::create_directories(config / "google-chrome");
    fs::create_directories(config / "chromium");
    const auto dirs = native_messaging_host_dirs(config.path());
    const HostExtensions ext{{kIdA, kIdB}, kIdC};
    const std::string host = "/usr/bin/orvo";
    test::LogCapture logs;

    EXPECT_TRUE(native_host_manifest_needs_install(dirs, host, ext));
    ASSERT_TRUE(install_native_host_manifest(dirs, host, ext));
    for (const auto& dir : dirs) {
        const auto file = dir / "dev.orvoai.orvo.json";
        EXPECT_EQ(test::read_file(file), native_host_manifest(host, {origin(kIdA), origin(kIdB), origin(kIdC)}));
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    }
    EXPECT_FALSE(native_host_manifest_needs_install(dirs, host, ext));

    const auto chromium = dirs[1] / "dev.orvoai.orvo.json";
    auto write_chromium = [&](const std::string& text) { write_file(chromium, text); };
    struct Case {
        const char* name;
        std::string text;
        bool needs;
        const char* line;
    } cases[] = {
        {"origins in another order, and one more",
         R"({"path":"/usr/bin/orvo","allowed_origins":["x",")" + origin(kIdC) + R"(",")" + origin(kIdB) + R"(",")" +
             origin(kIdA) + R"("]})",
         false, nullptr},
        {"another path", R"({"path":"/usr/bin/orvo/","allowed_origins":[]})", true,
         "native messaging manifest has stale binary path"},
        {"no path", R"({"allowed_origins":[]})", true, "native messaging manifest has stale binary path"},
        {"a built-in origin missing",
         R"({"path":"/usr/bin/orvo","allowed_origins":[")" + origin(kIdA) + R"(",")" + origin(kIdC) + R"("]})", true,
         "native messaging manifest missing required extension origins"},
        {"the configured origin missing",
         R"({"path":"/usr/bin/orvo","allowed_origins":[")" + origin(kIdA) + R"(",")" + origin(kIdB) + R"("]})", true,
         "native messaging manifest missing configured extension origin"},
        {"truncated", R"({"path":"/usr/bin/orvo","allowed_or)", true, nullptr},
        {"empty", "", true, nullptr},
        {"not an object", "[]", true, "native messaging manifest has stale binary path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_chromium(c.text);
        const std::size_t before = c.line ? test::LogCapture::count(logs.text(), c.line) : 0;
        EXPECT_EQ(native_host_manifest_needs_install(dirs, host, ext), c.needs);
        if (c.line) {
            EXPECT_EQ(test::LogCapture::count(logs.text(), c.line), before + 1);
        }
    }
    // A folder whose manifest is missing needs one too.
    fs::remove(chromium);
    EXPECT_TRUE(native_host_manifest_needs_install(dirs, host, ext));
}

TEST(NativeHost, InstallingFailsOnlyWhenNoFolderTakesTheManifest) {
    test::TempDir config;
    fs::create_directories(config / "google-chrome");
    fs::create_directories(config / "chromium");
    // A file where Chrome's NativeMessagingHosts folder would be.
    config.write("google-chrome/NativeMessagingHosts", "");
    const auto dirs = native_messaging_host_dirs(config.path());
    const HostExtensions ext{{kIdA}, ""};
    ASSERT_TRUE(install_native_host_manifest(dirs, "/o", ext));
    EXPECT_TRUE(fs::exists(dirs[1] / "dev.orvoai.orvo.json"));

    auto none = install_native_host_manifest({dirs[0]}, "/o", ext);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "Failed to install native messaging manifest to any browser");
    EXPECT_FALSE(install_native_host_manifest({}, "/o", ext));
}

// The real program at start-up, with the id of the user's extension: the
// manifest names the program, a second start leaves it alone, and a manifest
// naming another program is rewritten.
TEST(NativeHostBinary, StartUpWritesTheManifestIntoTheBrowsersFolder) {
    test::TempDir config;
    fs::create_directories(config / "chromium");
    const auto file = config / "chromium/NativeMessagingHosts/dev.orvoai.orvo.json";
    const std::map<std::string, std::string> env{{"XDG_CONFIG_HOME", config.path().string()},
                                                 {"ORVO_BROWSER_EXTENSION_ID", kIdC}};
    const std::string binary = fs::canonical(core::env::get("ORVO_BINARY").value_or("orvo")).string();
    const std::string expected = native_host_manifest(binary, allowed_origins(builtin_extension_ids(), kIdC));
    ino_t written = 0;
    {
        test::OrvoProcess orvo({.env = env});
        ASSERT_TRUE(orvo.running()) << orvo.error();
        ASSERT_TRUE(fs::exists(file)) << orvo.output();
        EXPECT_EQ(test::read_file(file), expected);
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        written = st.st_ino;
    }
    {
        test::OrvoProcess orvo({.env = env});
        ASSERT_TRUE(orvo.running()) << orvo.error();
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        // Replaced files get a new inode: this one was left as it was.
        EXPECT_EQ(st.st_ino, written);
    }
    write_file(file, R"({"path":"/old/orvo","allowed_origins":[")" + origin(kIdC) + R"("]})");
    test::OrvoProcess orvo({.env = env});
    ASSERT_TRUE(orvo.running()) << orvo.error();
    EXPECT_EQ(test::read_file(file), expected);
    EXPECT_TRUE(test::eventually([&] {
        return orvo.output().find("native messaging manifest has stale binary path") != std::string::npos;
    })) << orvo.output();
}

}  // namespace
}  // namespace orvo::browser
