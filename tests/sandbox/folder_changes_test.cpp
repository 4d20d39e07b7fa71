/*
 * Exercises a watcher that reports which folders changed since it was last asked. A folder is
 * registered with add, which gives a number, and take hands over the numbers of changed folders
 * and clears them. The tests change real temporary folders and call take straight after, without
 * waiting, so a change has to be visible by the time the call that made it returns.
 */
#include "sandbox/folder_changes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace sandbox = orvo::sandbox;
namespace fs = std::filesystem;

namespace {

TEST(FolderChanges, ReportsEachKindOfChangeInAWatchedFolderAtOnce) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> change;
    };
    // The file starts out empty, so truncating it to length 1 really changes it.
    const Case cases[] = {
        {"an entry made", [](const fs::path& d) { fs::create_directory(d / "new"); }},
        {"an entry removed", [](const fs::path& d) { fs::remove(d / "file"); }},
        {"an entry renamed", [](const fs::path& d) { fs::rename(d / "file", d / "other"); }},
        {"an entry's mode", [](const fs::path& d) { ::chmod((d / "file").c_str(), 0600); }},
        {"an entry written", [](const fs::path& d) { ::truncate((d / "file").c_str(), 1); }},
        {"the folder's own mode", [](const fs::path& d) { ::chmod(d.c_str(), 0700); }},
        {"the folder removed", [](const fs::path& d) { fs::remove_all(d); }},
    };
    for (const auto& c : cases) {
        // A new folder for each case, because some changes remove or rename what the next one
        // would need.
        orvo::test::TempDir dir;
        const fs::path watched = dir.path() / "watched";
        // The files are written before the watches are added, so making them is not reported.
        dir.write("watched/file", "");
        dir.write("quiet/file", "");
        auto changes = sandbox::FolderChanges::open();
        ASSERT_TRUE(changes);
        const int w = changes->add(watched.string(), false);
        const int quiet = changes->add((dir.path() / "quiet").string(), false);
        ASSERT_GE(w, 0);
        ASSERT_GE(quiet, 0);
        EXPECT_NE(w, quiet);
        EXPECT_FALSE(changes->take().any()) << c.what;
        // Reading changes nothing.
        EXPECT_TRUE(fs::exists(watched / "file"));
        // Listing the folder opens and reads it, which must not count as a change either.
        for (const auto& e : fs::directory_iterator(watched)) (void)e;
        EXPECT_FALSE(changes->take().any()) << c.what;
        c.change(watched);
        const auto got = changes->take();
        // The exact list matters: the changed folder appears once even when one action touches
        // several things, as removing the whole folder does, and the quiet one is absent.
        EXPECT_EQ(got.watches, std::vector<int>{w}) << c.what;
        EXPECT_FALSE(got.unknown) << c.what;
        EXPECT_FALSE(changes->take().any()) << c.what << ": reported once";
    }
}

TEST(FolderChanges, AWatchStoppedOrRefusedTellsNothing) {
    orvo::test::TempDir dir;
    dir.write("a/file", "");
    auto changes = sandbox::FolderChanges::open();
    ASSERT_TRUE(changes);
    // The second argument tells whether a link is followed, as the last two link checks show.
    const int w = changes->add((dir.path() / "a").string(), false);
    ASSERT_GE(w, 0);
    EXPECT_EQ(changes->add((dir.path() / "a").string(), false), w);  // the same folder, the same watch
    // Adding the folder twice gave one watch, so a single remove ends it.
    changes->remove(w);
    fs::remove(dir.path() / "a/file");
    EXPECT_FALSE(changes->take().any());
    // A missing folder, a file and a link (not followed) cannot be watched.
    fs::create_symlink(dir.path() / "a", dir.path() / "link");
    EXPECT_EQ(changes->add((dir.path() / "missing").string(), false), -1);
    dir.write("plain", "");
    EXPECT_EQ(changes->add((dir.path() / "plain").string(), true), -1);
    EXPECT_EQ(changes->add((dir.path() / "link").string(), false), -1);
    // The link refused a moment ago is accepted once following is allowed; its target still
    // exists, as only the file inside was removed.
    EXPECT_GE(changes->add((dir.path() / "link").string(), true), 0);
}

}  // namespace
