#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "core/fs.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using orvo::core::read_file;
using orvo::core::write_file_atomic;

namespace {

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}

int entries(const fs::path& dir) {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
    return n;
}

}  // namespace

TEST(WriteFileAtomic, CreatesWithExactlyTheModeAndContent) {
    orvo::test::TempDir dir;
    const mode_t old_umask = ::umask(077);
    for (mode_t mode : {mode_t(0600), mode_t(0400), mode_t(0644)}) {
        const fs::path p = dir / ("f" + std::to_string(mode));
        std::string data("a\0b\nc", 5);
        ASSERT_TRUE(write_file_atomic(p, data, mode).has_value());
        EXPECT_EQ(mode_of(p), mode);
        EXPECT_EQ(read_file(p).value(), data);
    }
    ::umask(old_umask);
    EXPECT_EQ(entries(dir.path()), 3);
}

TEST(WriteFileAtomic, ReplacesAReadOnlyFileWhole) {
    orvo::test::TempDir dir;
    const fs::path p = dir / "bot_id";
    ASSERT_TRUE(write_file_atomic(p, std::string(1000, 'x'), 0400).has_value());
    ASSERT_TRUE(write_file_atomic(p, "new", 0400).has_value());
    EXPECT_EQ(read_file(p).value(), "new");
    EXPECT_EQ(mode_of(p), 0400);
    EXPECT_EQ(entries(dir.path()), 1);
}

TEST(WriteFileAtomic, FailureLeavesNothingBehind) {
    orvo::test::TempDir dir;
    auto missing = write_file_atomic(dir / "no" / "such" / "file", "x", 0600);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);

    // The target is a folder: the rename fails, the temporary file goes.
    fs::create_directory(dir / "target");
    fs::create_directory(dir / "target" / "inner");
    auto onto_dir = write_file_atomic(dir / "target", "x", 0600);
    ASSERT_FALSE(onto_dir.has_value());
    EXPECT_EQ(entries(dir.path()), 1);
    EXPECT_TRUE(fs::is_directory(dir / "target" / "inner"));
}

TEST(ReadFile, MissingFileIsAnError) {
    orvo::test::TempDir dir;
    auto r = read_file(dir / "absent");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), std::errc::no_such_file_or_directory);
}
