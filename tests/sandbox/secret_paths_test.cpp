#include "sandbox/secret_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace sandbox = orvo::sandbox;
namespace fs = std::filesystem;

namespace {

void make_file(const fs::path& p, mode_t mode) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    ::chmod(p.c_str(), mode);
}

bool has(const std::vector<std::string>& list, const fs::path& p) {
    return std::find(list.begin(), list.end(), p.string()) != list.end();
}

TEST(UnreadableEntries, FindsWhatOthersMayNotReadToTwoLevels) {
    orvo::test::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    make_file(root / "shadow", 0640);
    make_file(root / "passwd", 0644);
    make_file(root / "ssl/private/key.pem", 0600);
    ::chmod((root / "ssl/private").c_str(), 0700);
    make_file(root / "sub/deep/hidden", 0600);
    fs::create_directories(root / "locked");
    ::chmod((root / "locked").c_str(), 0750);
    sandbox::UnreadableEntries entries(root);
    const auto found = entries.get();
    EXPECT_TRUE(has(found, root / "shadow"));
    EXPECT_TRUE(has(found, root / "locked"));
    EXPECT_FALSE(has(found, root / "passwd"));
    // ssl/private is a second-level entry; sub/deep/hidden a third-level one.
    EXPECT_TRUE(has(found, root / "ssl/private"));
    EXPECT_FALSE(has(found, root / "sub/deep/hidden"));
}

TEST(UnreadableEntries, WalksAgainWhenAFolderItReadChanges) {
    orvo::test::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    make_file(root / "shadow", 0640);
    make_file(root / "ssl/cert.pem", 0644);
    sandbox::UnreadableEntries entries(root, std::chrono::seconds(3600));
    EXPECT_EQ(entries.get(), std::vector<std::string>{(root / "shadow").string()});

    // A root-only file made after the first walk, at either level; a
    // folder's modification time may not move within one clock tick, so
    // each change also moves it on by hand.
    const auto touch_later = [](const fs::path& folder) {
        fs::last_write_time(folder, fs::last_write_time(folder) + std::chrono::seconds(5));
    };
    make_file(root / "gshadow", 0600);
    touch_later(root);
    auto found = entries.get();
    EXPECT_TRUE(has(found, root / "gshadow"));
    make_file(root / "ssl/key.pem", 0600);
    touch_later(root / "ssl");
    found = entries.get();
    EXPECT_TRUE(has(found, root / "ssl/key.pem"));
    // A folder removed and made anew.
    fs::remove_all(root / "ssl");
    make_file(root / "ssl/other.key", 0600);
    touch_later(root);
    found = entries.get();
    EXPECT_TRUE(has(found, root / "ssl/other.key"));
    EXPECT_FALSE(has(found, root / "ssl/key.pem"));
}

TEST(UnreadableEntries, SeesAModeNarrowedAfterTheLastWalkAtOnce) {
    orvo::test::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    make_file(root / "notes", 0644);
    make_file(root / "ssl/cert.pem", 0644);
    sandbox::UnreadableEntries entries(root, std::chrono::seconds(3600));
    EXPECT_TRUE(entries.get().empty());
    // No folder's modification time moves with a mode, and the last walk is
    // recent: the change itself is seen, at either level.
    ::chmod((root / "notes").c_str(), 0600);
    EXPECT_EQ(entries.get(), std::vector<std::string>{(root / "notes").string()});
    ::chmod((root / "ssl/cert.pem").c_str(), 0600);
    EXPECT_TRUE(has(entries.get(), root / "ssl/cert.pem"));
    // And widened again.
    ::chmod((root / "notes").c_str(), 0644);
    EXPECT_FALSE(has(entries.get(), root / "notes"));
}

TEST(UnreadableEntries, WalksAgainOnceTheLastWalkIsTooOld) {
    orvo::test::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    make_file(root / "notes", 0644);
    sandbox::UnreadableEntries entries(root, std::chrono::seconds(0));
    EXPECT_TRUE(entries.get().empty());
    // Only the mode changes: no folder changes with it.
    ::chmod((root / "notes").c_str(), 0600);
    EXPECT_EQ(entries.get(), std::vector<std::string>{(root / "notes").string()});
}

}  // namespace
