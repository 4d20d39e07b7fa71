// What the start-up does with the plugin folders before anything runs: the
// installs a crash left half done, and the stored settings put into the
// store.
#include "qapp/plugins/plugins_startup.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/qapp_packages.h"
#include "support/temp_dir.h"

namespace orvo::qapp {
namespace {

namespace fs = std::filesystem;

std::string enveloped_package(const std::string& version) {
    // The version is the one part that varies; a test passes the version of the folder it puts the
    // package beside.
    const std::string manifest = R"({"id":"p-gh","slug":"gh","name":"gh","version":")" + version +
                                 R"(","platforms":{"other-arch":{"binaryName":"gh","sha256":"","signature":"","size":0,"downloadUrl":""}}})";
    // The executable is packed with mode 0644 on purpose. The first test expects 0755 after the
    // install, so the execute bits have to come from the installer and not from the archive.
    const std::string archive = test::make_tar_gz(
        {{"./plugin.json", manifest}, {"./gh", "#!/bin/sh\necho ok\n", 0644}});
    // Sealed with the build's envelope key, so an unaltered package passes the envelope check and
    // a resume can run to its end.
    return test::make_envelope(archive, test::TestSigner::build_key("qapp-envelope"));
}

class ResumedInstalls : public ::testing::Test {
protected:
    fs::path installed(const std::string& rel) const { return tmp / "installed" / rel; }
    void dir(const fs::path& p) const { fs::create_directories(p); }
    void file(const fs::path& p, std::string_view bytes) const {
        fs::create_directories(p.parent_path());
        test::write_bytes(p, bytes);
    }
    test::TempDir tmp;
    test::LogCapture logs;
    // Built from tmp, so it has to stay declared after it. Creating the store needs no folders;
    // dir() and file() make the ones a test wants.
    PluginStore store{tmp / "user", tmp / "installed", tmp / "data"};
};

TEST_F(ResumedInstalls, EachStagingFolderEndsOneWay) {
    // stale: the version is installed
    dir(installed("gh/1.2.0"));
    // The finished 1.2.0 folder beside this one decides the case: the staging folder is dropped
    // and the installed version is left alone.
    dir(installed("gh/1.2.0.staging"));
    // resumable: the package was kept
    dir(installed("gh/1.3.0.staging"));
    // The kept package sits next to the staging folder under the same version, and it is what
    // makes a resume possible. The jq staging folder below has none and is removed.
    file(installed("gh/1.3.0.qapp"), enveloped_package("1.3.0"));
    // orphaned
    dir(installed("jq/2.0.0.staging"));
    // a file of that name is no staging folder
    file(installed("jq/1.0.0.staging"), "x");

    start_resumed_installs(store);

    EXPECT_FALSE(fs::exists(installed("gh/1.2.0.staging")));
    EXPECT_TRUE(fs::exists(installed("gh/1.2.0")));
    struct stat st {};
    ASSERT_EQ(::stat(installed("gh/1.3.0/gh").c_str(), &st), 0);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file
    // type, so the comparison also shows that no special bit was set.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_FALSE(fs::exists(installed("gh/1.3.0.staging")));
    EXPECT_FALSE(fs::exists(installed("gh/1.3.0.prev")));
    EXPECT_FALSE(fs::exists(installed("jq/2.0.0.staging")));
    EXPECT_TRUE(fs::is_regular_file(installed("jq/1.0.0.staging")));

    const auto text = logs.text();
    const auto stale = text.find("startup: removed stale .staging (version already installed)");
    ASSERT_NE(stale, std::string::npos) << text;
    // The search starts at the message found above, so a version logged earlier for another folder
    // can't satisfy it.
    EXPECT_NE(text.find("version=1.2.0", stale), std::string::npos);
    EXPECT_NE(text.find("startup: resumed interrupted .qapp install"), std::string::npos) << text;
    const auto orphan = text.find("startup: removed orphaned .staging with no retained .qapp to resume from");
    ASSERT_NE(orphan, std::string::npos) << text;
    // Searching backwards from the message finds a level printed before it. Removing an orphan
    // loses an install that can't be completed, hence a warning.
    EXPECT_NE(text.rfind("WARN", orphan), std::string::npos);
}

TEST_F(ResumedInstalls, ATamperedRetainedPackageInstallsNothing) {
    dir(installed("gh/1.3.0.staging"));
    std::string bytes = enveloped_package("1.3.0");
    // Flipping the lowest bit of the last byte keeps the length the same, so the package is
    // refused for its contents and not for being cut short.
    bytes.back() = static_cast<char>(bytes.back() ^ 1);
    file(installed("gh/1.3.0.qapp"), bytes);

    start_resumed_installs(store);

    EXPECT_FALSE(fs::exists(installed("gh/1.3.0")));
    const auto text = logs.text();
    const auto line = text.find("startup: failed to resume interrupted .qapp install");
    ASSERT_NE(line, std::string::npos) << text;
    EXPECT_NE(text.find("payload hash mismatch: file corrupted or tampered", line), std::string::npos) << text;
    // The failure line alone would not rule out a success logged as well, so the absence of the
    // success message is checked too.
    EXPECT_EQ(text.find("startup: resumed interrupted"), std::string::npos);
}

// An interrupted install is resumed once: a resume that fails, or one that
// never finished, drops it, and nothing of it stays for the next start.
TEST_F(ResumedInstalls, AnInstallIsResumedOnceThenDropped) {
    // The archive claims an entry of 3 << 30 bytes, which is 3 GiB, against the limit of
    // 1073741824 bytes (1 GiB) named in the error. The envelope is properly sealed, so unpacking
    // is what fails.
    const std::string bomb = test::make_envelope(
        test::make_tar_gz_with_huge_entry({{"./gh", "#!/bin/sh\n", 0755}}, "./zeros", std::uint64_t{3} << 30,
                                          std::string(1 << 16, '\0')),
        test::TestSigner::build_key("qapp-envelope"));
    dir(installed("bomb/1.0.0.staging"));
    // Left-over content from the interrupted attempt, which has to go with the staging folder.
    file(installed("bomb/1.0.0.staging/zeros"), std::string(1 << 16, '\0'));
    file(installed("bomb/1.0.0.qapp"), bomb);
    // A resume that began and never ended (the mark made before it stayed).
    dir(installed("gh/1.3.0.staging"));
    // This package is valid and would install if it were tried. That 1.3.0 is absent afterwards
    // shows that the mark alone stops a second attempt.
    file(installed("gh/1.3.0.qapp"), enveloped_package("1.3.0"));
    file(installed("gh/1.3.0.resuming"), "");

    start_resumed_installs(store);
    const auto first = logs.text();
    EXPECT_EQ(test::LogCapture::count(first, "startup: failed to resume interrupted .qapp install"), 1u) << first;
    EXPECT_NE(first.find("archive unpacks to more than 1073741824 bytes"), std::string::npos) << first;
    EXPECT_EQ(test::LogCapture::count(first, "startup: dropped an interrupted .qapp install whose resume did not finish"),
              1u)
        << first;
    // The whole plugin folder is gone, not just the staging folder and the package, because no
    // version was left in it.
    EXPECT_FALSE(fs::exists(installed("bomb"))) << first;
    EXPECT_FALSE(fs::exists(installed("gh/1.3.0")));
    EXPECT_FALSE(fs::exists(installed("gh/1.3.0.staging")));
    EXPECT_FALSE(fs::exists(installed("gh/1.3.0.qapp")));
    EXPECT_FALSE(fs::exists(installed("gh/1.3.0.resuming")));

    // The next start finds nothing to resume.
    start_resumed_installs(store);
    // The captured text must be identical, so the second start may not log even a harmless line
    // about these folders.
    EXPECT_EQ(logs.text(), first);
}

TEST_F(ResumedInstalls, BothFoldersAreScannedInstalledFirst) {
    // The two folders use different versions so that their log lines can be told apart. Both are
    // orphans, with no package kept beside them.
    dir(installed("gh/1.0.0.staging"));
    dir(tmp / "user" / "gh" / "1.1.0.staging");
    start_resumed_installs(store);
    EXPECT_FALSE(fs::exists(installed("gh/1.0.0.staging")));
    EXPECT_FALSE(fs::exists(tmp / "user" / "gh" / "1.1.0.staging"));
    const auto text = logs.text();
    const auto first = text.find("version=1.0.0");
    const auto second = text.find("version=1.1.0");
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(second, std::string::npos) << text;
    // The position in the log stands for the order of the scan: the installed folder's 1.0.0 has
    // to come before the user folder's 1.1.0.
    EXPECT_LT(first, second);
}

// ---- stored settings ----

std::size_t LogCaptureCount(const std::string& text, const std::string& what) {
    return test::LogCapture::count(text, what);
}

// Makes a plugin directly under the user folder, with no version level, and an executable named
// after the slug. The settings tests need it because the plugins asked about are those found on
// disk.
void flat_plugin(const test::TempDir& tmp, const std::string& slug) {
    const std::string manifest = R"({"id":"p","slug":")" + slug + R"(","name":"n","version":"1.0.0","platforms":{}})";
    std::filesystem::create_directories(tmp / "user" / slug);
    test::write_bytes(tmp / "user" / slug / "plugin.json", manifest);
    auto exe = tmp / "user" / slug / slug;
    test::write_bytes(exe, "#!/bin/sh\n");
    ::chmod(exe.c_str(), 0755);
}

TEST(PluginSettings, StoredValuesBecomeEnvironmentValues) {
    test::TempDir tmp;
    test::LogCapture logs;
    for (const char* slug : {"empty-only", "sealed", "unreadable", "plain", "unknown-key"}) flat_plugin(tmp, slug);
    PluginStore store(tmp / "user", tmp / "installed", tmp / "data");
    // Values set beforehand show whether a plugin was left untouched: if its settings are empty or
    // can't be read, the earlier values must survive.
    store.set_env_overrides("empty-only", {{"KEPT", "before"}});
    store.set_env_overrides("unreadable", {{"KEPT", "before"}});

    // Empty values count as unset, sealed or not. In "plain" just PATH is usable; the other four
    // rows have names that are refused. The last name is built with an explicit length of 4, as a
    // plain literal would end at the null byte.
    const std::map<std::string, std::vector<StoredPluginSetting>> rows = {
        {"empty-only", {{"A", "", false}, {"B", "", true}}},
        {"sealed", {{"TOKEN", "enc:good", true}, {"BROKEN", "enc:bad", true}, {"MODE", "fast", false}}},
        {"plain", {{"PATH", "/opt/bin", false}, {"LD_PRELOAD", "/tmp/evil.so", false},
                   {"bash_func_x%%", "() { :; }", true}, {"A=B", "c", false}, {std::string("N\0UL", 4), "v", false}}},
    };
    std::vector<std::string> asked;
    auto read = [&](const std::string& slug) -> std::expected<std::vector<StoredPluginSetting>, std::string> {
        asked.push_back(slug);
        if (slug == "unreadable") return std::unexpected("database is locked");
        auto it = rows.find(slug);
        return it == rows.end() ? std::vector<StoredPluginSetting>{} : it->second;
    };
    auto open = [](std::string_view sealed) -> std::expected<std::string, std::string> {
        if (sealed == "enc:good") return std::string("s3cret");
        // Lets the sealed function-like value open, so that a failed unsealing can't be what keeps
        // its row out.
        if (sealed == "() { :; }") return std::string(sealed);
        return std::unexpected("decryption failed: crypto error: bad tag");
    };

    // Counts the plugins that received values, "sealed" and "plain". The one with empty rows, the
    // one without rows and the unreadable one do not count.
    EXPECT_EQ(start_plugin_settings(store, read, open), 2u);
    // The plugins are asked about in sorted order, not in the order they were created above, and a
    // failed read does not end the round.
    EXPECT_EQ(asked, (std::vector<std::string>{"empty-only", "plain", "sealed", "unknown-key", "unreadable"}));
    EXPECT_EQ(store.env_overrides("empty-only"), (EnvMap{{"KEPT", "before"}}));
    EXPECT_EQ(store.env_overrides("unreadable"), (EnvMap{{"KEPT", "before"}}));
    // One value that can't be unsealed costs only its own key; the other two settings of the
    // plugin are still applied.
    EXPECT_EQ(store.env_overrides("sealed"), (EnvMap{{"MODE", "fast"}, {"TOKEN", "s3cret"}}));
    EXPECT_EQ(store.env_overrides("plain"), (EnvMap{{"PATH", "/opt/bin"}}));
    EXPECT_TRUE(store.env_overrides("unknown-key").empty());

    const auto text = logs.text();
    EXPECT_NE(text.find("stored plugin setting could not be unsealed"), std::string::npos) << text;
    EXPECT_NE(text.find("key=BROKEN"), std::string::npos) << text;
    // Neither the opened secret nor the sealed text may reach the log; the key name is enough to
    // find the setting.
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_EQ(text.find("enc:bad"), std::string::npos);
    EXPECT_EQ(LogCaptureCount(text, "stored plugin setting names no usable variable, left out"), 4u) << text;
}

}  // namespace
}  // namespace orvo::qapp
