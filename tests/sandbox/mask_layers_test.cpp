#include "sandbox/mask_layers.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "support/temp_dir.h"

namespace sandbox = orvo::sandbox;
namespace fs = std::filesystem;
using sandbox::MaskedKind;

namespace {

struct stat lstat_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}

TEST(MaskLayers, MakesOneLayerPerFolderStateAndMakesAChangedOneAgain) {
    orvo::test::TempDir dir;
    fs::create_directories(dir.path() / "parent");
    fs::create_directories(dir.path() / "folder");
    ::chmod((dir.path() / "folder").c_str(), 0751);
    auto layers = sandbox::MaskLayers::create(dir.path() / "parent");
    ASSERT_TRUE(layers);
    EXPECT_EQ(lstat_of(layers->path()).st_mode & 0777, 0700u);
    EXPECT_TRUE(layers->path().filename().string().starts_with("orvo-masks-" + std::to_string(::getpid()) + "-"));

    const std::string folder = (dir.path() / "folder").string();
    const std::vector<sandbox::MaskedName> names = {
        {"gone", MaskedKind::Missing}, {"key", MaskedKind::File}, {"store", MaskedKind::Folder}};
    auto layer = layers->layer_for(folder, names);
    ASSERT_TRUE(layer);
    const fs::path l = layer->path;
    EXPECT_EQ(lstat_of(l).st_mode & 07777, 0751u);  // the folder's own mode
    const auto gone = lstat_of(l / "gone");
    EXPECT_TRUE(S_ISCHR(gone.st_mode) && gone.st_rdev == makedev(0, 0));
    const auto key = lstat_of(l / "key");
    EXPECT_TRUE(S_ISREG(key.st_mode) && key.st_size == 0);
    // An opaque folder where the file system keeps the mark, else a whiteout.
    const auto store = lstat_of(l / "store");
    char mark[2] = {};
    if (S_ISDIR(store.st_mode)) {
        EXPECT_EQ(::getxattr((l / "store").c_str(), "user.overlay.opaque", mark, 1), 1);
        EXPECT_EQ(mark[0], 'y');
        EXPECT_EQ(layer->names, names);
    } else {
        EXPECT_TRUE(S_ISCHR(store.st_mode));
        EXPECT_EQ(layer->names.back().kind, MaskedKind::Missing);
    }

    // The same state gives the same layer; another state another one.
    EXPECT_EQ(layers->layer_for(folder, names)->path, layer->path);
    auto other = layers->layer_for(folder, {{"key", MaskedKind::Missing}});
    ASSERT_TRUE(other);
    EXPECT_NE(other->path, layer->path);

    // A layer that lost an entry (a cleaner of temporary folders) is not
    // given again: a new one is made.
    fs::remove(l / "gone");
    auto again = layers->layer_for(folder, names);
    ASSERT_TRUE(again);
    EXPECT_NE(again->path, layer->path);
    EXPECT_TRUE(S_ISCHR(lstat_of(fs::path(again->path) / "gone").st_mode));
}

TEST(MaskLayers, RefusesWhatAnOverlayCannotMount) {
    orvo::test::TempDir dir;
    auto layers = sandbox::MaskLayers::create(dir.path());
    ASSERT_TRUE(layers);
    const std::string d = dir.path().string();
    // Layers of one overlay may not overlap: the folder may not hold the
    // layers, nor lie inside them.
    EXPECT_FALSE(layers->layer_for(d, {{"x", MaskedKind::Missing}}));
    EXPECT_FALSE(layers->layer_for((layers->path() / "inner").string(), {{"x", MaskedKind::Missing}}));
    // Names that are not one entry.
    orvo::test::TempDir elsewhere;
    const std::string e = elsewhere.path().string();
    for (const char* bad : {"", ".", "..", "a/b"})
        EXPECT_FALSE(layers->layer_for(e, {{bad, MaskedKind::Missing}})) << bad;
    EXPECT_FALSE(layers->layer_for(e, {}));
    EXPECT_TRUE(layers->layer_for(e, {{"x", MaskedKind::Missing}}));
}

// Names below the folder: the folders on the way are made in the layer with
// the real ones' modes; a link on the way, or a name that is a folder on the
// way of another, gives no layer.
TEST(MaskLayers, MakesTheFoldersOnTheWayToNestedNames) {
    orvo::test::TempDir dir;
    fs::create_directories(dir.path() / "folder/a/b");
    fs::create_directories(dir.path() / "parent");
    fs::create_symlink("a", dir.path() / "folder/link");
    ::chmod((dir.path() / "folder/a").c_str(), 0751);
    ::chmod((dir.path() / "folder/a/b").c_str(), 0705);
    auto layers = sandbox::MaskLayers::create(dir.path() / "parent");
    ASSERT_TRUE(layers);
    const std::string folder = (dir.path() / "folder").string();
    const std::vector<sandbox::MaskedName> names = {
        {"a/b/key", MaskedKind::File}, {"a/gone", MaskedKind::Missing}, {"top", MaskedKind::Missing}};
    auto layer = layers->layer_for_tree(folder, names);
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->names, names);
    const fs::path l = layer->path;
    EXPECT_EQ(lstat_of(l / "a").st_mode & 07777, 0751u);
    EXPECT_EQ(lstat_of(l / "a/b").st_mode & 07777, 0705u);
    EXPECT_TRUE(S_ISREG(lstat_of(l / "a/b/key").st_mode));
    EXPECT_TRUE(S_ISCHR(lstat_of(l / "a/gone").st_mode));
    EXPECT_TRUE(S_ISCHR(lstat_of(l / "top").st_mode));
    // Only layer_for_tree takes paths.
    EXPECT_FALSE(layers->layer_for(folder, names));

    for (const auto& bad :
         std::vector<std::vector<sandbox::MaskedName>>{{{"link/x", MaskedKind::Missing}},
                                                       {{"a", MaskedKind::Folder}, {"a/x", MaskedKind::Missing}},
                                                       {{"a/../x", MaskedKind::Missing}},
                                                       {{"a//x", MaskedKind::Missing}},
                                                       {{"missing/x", MaskedKind::Missing}}})
        EXPECT_FALSE(layers->layer_for_tree(folder, bad)) << bad.front().name;

    // A layer that lost a folder on the way is made again.
    fs::permissions(l / "a", fs::perms::owner_all);
    fs::remove(l / "a/gone");
    fs::permissions(l / "a/b", fs::perms::owner_all);
    fs::remove(l / "a/b/key");
    fs::remove(l / "a/b");
    auto again = layers->layer_for_tree(folder, names);
    ASSERT_TRUE(again);
    EXPECT_NE(again->path, layer->path);
    EXPECT_TRUE(S_ISREG(lstat_of(fs::path(again->path) / "a/b/key").st_mode));
}

TEST(MaskLayers, RemovesTheFoldersOfEndedProcessesAndItsOwnWhenDestroyed) {
    orvo::test::TempDir dir;
    // A process that has ended: a child, waited for.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const fs::path ended = dir.path() / ("orvo-masks-" + std::to_string(child) + "-abcdef");
    const fs::path running = dir.path() / ("orvo-masks-" + std::to_string(::getppid()) + "-abcdef");
    const fs::path unrelated = dir.path() / "orvo-masks-notapid";
    for (const auto& p : {ended, running, unrelated}) fs::create_directories(p / "0");
    fs::path made;
    {
        auto layers = sandbox::MaskLayers::create(dir.path());
        ASSERT_TRUE(layers);
        made = layers->path();
        EXPECT_FALSE(fs::exists(ended));
        EXPECT_TRUE(fs::exists(running));
        EXPECT_TRUE(fs::exists(unrelated));
    }
    EXPECT_FALSE(fs::exists(made));
}

TEST(MaskLayers, ReadsTheMountPointsDecoded) {
    const auto points = sandbox::current_mount_points();
    EXPECT_NE(std::find(points.begin(), points.end(), "/"), points.end());
    EXPECT_NE(std::find(points.begin(), points.end(), "/proc"), points.end());
    for (const auto& p : points) EXPECT_EQ(p.find("\\0"), std::string::npos) << p;
}

// The table is kept between calls and read again after a change: in a
// child of ours with a mount namespace of its own (and a user namespace,
// where we are not root), a mount made after a first read is seen by the
// next, and gone after its unmount.
TEST(MaskLayers, SeesAMountMadeAfterTheLastRead) {
    orvo::test::TempDir dir;
    const std::string point = fs::canonical(dir.path()).string() + "/point";
    fs::create_directories(point);
    const auto has = [&] {
        const auto points = sandbox::current_mount_points();
        return std::find(points.begin(), points.end(), point) != points.end();
    };
    ASSERT_FALSE(has());  // read in this process before the child inherits it
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int flags = ::geteuid() == 0 ? CLONE_NEWNS : CLONE_NEWNS | CLONE_NEWUSER;
        if (::unshare(flags) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
        if (has()) ::_exit(1);
        if (has()) ::_exit(2);  // the kept table, unchanged
        if (::mount("orvo-test", point.c_str(), "tmpfs", 0, nullptr) != 0) ::_exit(77);
        if (!has()) ::_exit(3);
        if (!has()) ::_exit(4);
        if (::umount(point.c_str()) != 0) ::_exit(5);
        if (has()) ::_exit(6);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace of our own here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(has());
}

}  // namespace
