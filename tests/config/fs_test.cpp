/*
 * Writes files and folders through core/fs.h in a real temporary directory, then judges the result
 * from outside with stat, a listing and read_file. Every test makes its own TempDir, so entries
 * can expect an exact number and a leftover temporary file shows as one too many. Deferring
 * flushes is state of the process, so its test sets it first in a forked child and later in the
 * parent, where the order of defer, write and flush matters.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <filesystem>
#include <optional>

#include "core/fs.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using orvo::core::read_file;
using orvo::core::write_file_atomic;

namespace {

// Keeps the set-user-ID, set-group-ID and sticky bits too, so a comparison with 0600 also fails if
// one of them is set. When stat fails, the zeroed struct gives 0 after the recorded failure.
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
    // This umask would cut a mode given to open: 0644 & ~077 is 0600. The check for 0644 below
    // therefore passes only if the mode is set regardless of the umask.
    const mode_t old_umask = ::umask(077);
    for (mode_t mode : {mode_t(0600), mode_t(0400), mode_t(0644)}) {
        const fs::path p = dir / ("f" + std::to_string(mode));
        // The length is needed: built from the pointer alone, the string would end at the zero
        // byte and hold just "a".
        std::string data("a\0b\nc", 5);
        ASSERT_TRUE(write_file_atomic(p, data, mode).has_value());
        EXPECT_EQ(mode_of(p), mode);
        EXPECT_EQ(read_file(p).value(), data);
    }
    ::umask(old_umask);
    EXPECT_EQ(entries(dir.path()), 3);
}

// A first start's files, written without waiting on the disk: a process
// that ends before the flush leaves each one whole, with its mode, and no
// temporary file beside it; one that was there already is replaced whole.
TEST(WriteFirstFile, AProcessThatEndsBeforeTheFlushLeavesEachFileWhole) {
    orvo::test::TempDir dir;
    const fs::path kept = dir / "kept";
    ASSERT_TRUE(write_file_atomic(kept, "old", 0600).has_value());
    const std::string big(200'000, 'k');
    // The child's deferral stays in the child, so the parent still starts without one, which the
    // write of "later" relies on.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        orvo::core::defer_first_file_flushes();
        bool ok = orvo::core::write_first_file(dir / "secret", big, 0600).has_value() &&
                  orvo::core::write_first_file(dir / "id", "0123", 0400).has_value() &&
                  orvo::core::write_first_file(kept, "new", 0600).has_value();
        ::_exit(ok ? 0 : 1);  // ends without flushing
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file(dir / "secret").value(), big);
    EXPECT_EQ(mode_of(dir / "secret"), 0600);
    EXPECT_EQ(read_file(dir / "id").value(), "0123");
    EXPECT_EQ(mode_of(dir / "id"), 0400);
    EXPECT_EQ(read_file(kept).value(), "new");
    EXPECT_EQ(entries(dir.path()), 3);

    // Without the deferral, and after the flush, it is write_file_atomic.
    ASSERT_TRUE(orvo::core::write_first_file(dir / "later", "x", 0644).has_value());
    orvo::core::defer_first_file_flushes();
    ASSERT_TRUE(orvo::core::write_first_file(dir / "deferred", "y", 0600).has_value());
    orvo::core::flush_first_files();
    ASSERT_TRUE(orvo::core::write_first_file(dir / "after", "z", 0600).has_value());
    EXPECT_EQ(read_file(dir / "later").value(), "x");
    EXPECT_EQ(read_file(dir / "deferred").value(), "y");
    EXPECT_EQ(read_file(dir / "after").value(), "z");
    EXPECT_EQ(entries(dir.path()), 6);
}

TEST(WriteFileAtomic, ReplacesAReadOnlyFileWhole) {
    orvo::test::TempDir dir;
    const fs::path p = dir / "bot_id";
    // The first text is longer than the second: overwriting in place without a cut would leave 997
    // x behind "new". Mode 0400 also keeps an ordinary user from opening the file for writing, so
    // success means the name was given a new file.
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

TEST(WriteNewFile, NeverReplacesOrFollowsAName) {
    orvo::test::TempDir dir;
    // Success is nullopt and a failure is the errno value, the reverse of write_file_atomic, whose
    // result has a value on success.
    EXPECT_EQ(orvo::core::write_new_file(dir / "a", "hello", 0640), std::nullopt);
    EXPECT_EQ(read_file(dir / "a").value(), "hello");
    // The umask may take bits from 0640 here, so just the owner's two are compared.
    EXPECT_EQ(mode_of(dir / "a") & 0600, 0600u);
    EXPECT_EQ(orvo::core::write_new_file(dir / "a", "other", 0600), EEXIST);
    EXPECT_EQ(read_file(dir / "a").value(), "hello");
    // A dangling link is not followed to create its target.
    fs::create_symlink(dir / "target", dir / "link");
    EXPECT_EQ(orvo::core::write_new_file(dir / "link", "x", 0600), EEXIST);
    EXPECT_FALSE(fs::exists(dir / "target"));
    EXPECT_EQ(orvo::core::write_all(-1, "x"), EBADF);
}

TEST(EnsureOwnDir, MakesOrChecksAFolderOfThisUser) {
    orvo::test::TempDir dir;
    EXPECT_EQ(orvo::core::ensure_own_dir(dir / "d", false), std::nullopt);
    EXPECT_EQ(mode_of(dir / "d"), 0700u);
    fs::permissions(dir / "d", fs::perms(0755));
    // With false an existing folder keeps its mode; with true, below, it is set back to 0700.
    EXPECT_EQ(orvo::core::ensure_own_dir(dir / "d", false), std::nullopt);
    EXPECT_EQ(mode_of(dir / "d"), 0755u);
    EXPECT_EQ(orvo::core::ensure_own_dir(dir / "d", true), std::nullopt);
    EXPECT_EQ(mode_of(dir / "d"), 0700u);
    fs::create_directory_symlink(dir / "d", dir / "link");
    // The link leads to the folder that was accepted just before, so it is refused for being a
    // link.
    EXPECT_EQ(orvo::core::ensure_own_dir(dir / "link", true), ENOTDIR);
    EXPECT_EQ(orvo::core::ensure_own_dir(dir / "missing" / "d", true), ENOENT);
}

TEST(ReadFile, MissingFileIsAnError) {
    orvo::test::TempDir dir;
    auto r = read_file(dir / "absent");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), std::errc::no_such_file_or_directory);
}
