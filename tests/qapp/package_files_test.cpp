// Reading entries of package archives, unpacking them beneath a folder
// (hostile entries included), and finding package files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "qapp/package/archive_reader.h"
#include "qapp/package/package_files.h"
#include "support/qapp_packages.h"
#include "support/temp_dir.h"

namespace orvo::qapp {
namespace {

namespace fs = std::filesystem;
using test::TarEntry;
using K = TarEntry::Kind;

// `lstat` reports a link itself and not its target. The mask keeps the setuid, setgid and sticky
// bits along with the permissions, so a leftover 04000 shows up. If the call fails, the
// expectation is recorded and the zeroed struct yields 0.
unsigned mode_of(const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// The umask can only be read by setting it, so it is set to 0 and put back at once. It belongs to
// the whole process, so no other thread should create files in between. With a umask of 022 the
// result is 0666 & ~022 = 0644.
unsigned default_mode() {
    mode_t u = ::umask(0);
    ::umask(u);
    return 0666 & ~u;
}

// Every path under `root`, and whether any is a link or not a plain file or folder.
std::vector<std::string> listing(const fs::path& root, bool& odd) {
    std::vector<std::string> out;
    odd = false;
    // By default the iterator does not descend into linked folders, so a link shows up as one
    // entry and its target is not walked.
    for (auto& e : fs::recursive_directory_iterator(root)) {
        out.push_back(fs::relative(e.path(), root).string());
        // `symlink_status` describes the link itself; plain `status` would follow it and report
        // the target's type, hiding the link.
        auto st = e.symlink_status();
        if (!fs::is_regular_file(st) && !fs::is_directory(st)) odd = true;
        // A regular file with a setuid, setgid or sticky bit also counts as odd.
        if (fs::is_regular_file(st) && (mode_of(e.path()) & 07000)) odd = true;
    }
    // Directory iteration has no defined order.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ArchiveEntry, NamesAndRefusals) {
    // The stored names carry zero, one or several `./` prefixes, and `plugin.json` occurs twice
    // once its prefix is stripped.
    const std::string archive = test::make_tar_gz({
        {"./plugin.json", "first"},
        {"./././twice", "t"},
        {"plain.json", "p"},
        {"plugin.json", "second"},
        {"/abs", "a"},
        {"empty", ""},
    });
    struct Case {
        const char* wanted;
        std::string result;  // "!" + display for an error
    };
    // Leading `./` is ignored in both the stored and the wanted name, and the first match wins, so
    // `plugin.json` gives "first". Matching is case-sensitive, and a leading slash is part of the
    // name: `abs` does not find `/abs`. An empty entry is a success with empty content, not a
    // missing one.
    const Case cases[] = {
        {"plugin.json", "first"},
        {"./plain.json", "p"},
        {"twice", "t"},
        {"Plugin.json", "!not found: Plugin.json not found in pkg"},
        {"abs", "!not found: abs not found in pkg"},
        {"/abs", "a"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        auto r = read_archive_entry(archive, c.wanted, "pkg");
        if (c.result.starts_with("!")) {
            ASSERT_FALSE(r) << c.wanted;
            EXPECT_EQ(r.error().display(), c.result.substr(1));
        } else {
            ASSERT_TRUE(r) << c.wanted << ": " << r.error().display();
            EXPECT_EQ(*r, c.result);
        }
    }
    // The message repeats the name as the caller asked for it, with its `./`, and not the stripped
    // form used for matching.
    auto empty = read_archive_entry(test::make_tar_gz({}), "./x", "label");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().display(), "not found: ./x not found in label");
    // Data that is no archive at all is an extraction error, so callers can tell it from an entry
    // that is merely absent.
    auto not_gzip = read_archive_entry("plain text, not an archive", "x", "l");
    ASSERT_FALSE(not_gzip);
    EXPECT_EQ(not_gzip.error().kind, QappErrorKind::Extraction);
    // Asking for a name that is not there forces the reader past every entry up to the cut. The
    // damage must be reported instead of "not found"; an entry near the start might be found
    // before the cut is reached.
    std::string truncated = archive.substr(0, archive.size() / 2);
    auto cut = read_archive_entry(truncated, "missing", "l");
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind, QappErrorKind::Extraction);
}

TEST(ArchiveEntry, EntryLargerThanTheCapIsRefused) {
    const std::string archive = test::make_tar_gz({{"big", std::string(5000, 'x')}});
    ArchiveLimits small;
    // The entry has 5000 bytes against a cap of 4096. The last line reads the same archive with
    // the default limits and succeeds, so the refusal comes from the cap alone.
    small.max_entry_bytes = 4096;
    auto r = read_archive_entry(archive, "big", "l", small);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, QappErrorKind::Extraction);
    EXPECT_TRUE(read_archive_entry(archive, "big", "l"));
}

TEST(PackageExtraction, NamesAndModes) {
    test::TempDir dir;
    // The stored modes are chosen to disagree with the expected ones: a tool without an execute
    // bit, an executable for its owner only, and a setuid file.
    const std::string archive = test::make_tar_gz({
        {"./", "", 0755, K::directory},
        {"./bin/", "", 0755, K::directory},
        {"./bin/tool", "#!", 0644},
        {"./plugin.json", "{}", 0644},
        {"binary", "b", 0644},
        {"lib/tool", "l", 0644},
        {"lib/exec", "e", 0700},
        {"scripts/run.sh", "r", 0600},
        {"setuid", "s", 04755},
    });
    fs::create_directory(dir / "t");
    auto names = extract_archive_into(archive, dir / "t");
    ASSERT_TRUE(names) << names.error().display();
    // Names come back in archive order without `./`, and folders keep their trailing slash. The
    // root entry is not reported, nor are `lib` and `scripts`, which exist only because files
    // beneath them need them.
    EXPECT_EQ(*names, (std::vector<std::string>{"bin/", "bin/tool", "plugin.json", "binary", "lib/tool", "lib/exec",
                                                "scripts/run.sh", "setuid"}));
    // The stored mode is not copied. A file beneath `bin/` or `scripts/`, one named `binary`, or
    // one with an execute bit gets 0755; `lib/tool`, stored as 0644, gets the process default. So
    // 0644 becomes 0755 here, and 0700 becomes 0755 for `lib/exec`.
    EXPECT_EQ(mode_of(dir / "t" / "bin" / "tool"), 0755u);
    EXPECT_EQ(mode_of(dir / "t" / "binary"), 0755u);
    EXPECT_EQ(mode_of(dir / "t" / "lib" / "tool"), default_mode());
    EXPECT_EQ(mode_of(dir / "t" / "lib" / "exec"), 0755u);
    // 04755 loses its setuid bit and keeps only the ordinary permissions.
    EXPECT_EQ(mode_of(dir / "t" / "setuid"), 0755u);
    EXPECT_EQ(mode_of(dir / "t" / "scripts" / "run.sh"), 0755u);
    EXPECT_EQ(test::read_file(dir / "t" / "plugin.json"), "{}");
    fs::create_directory(dir / "u");
    // A file itself called `scripts` is not beneath a `scripts/` folder, so it gets the default
    // mode.
    ASSERT_TRUE(extract_archive_into(test::make_tar_gz({{"scripts", "s", 0600}}), dir / "u"));
    EXPECT_EQ(mode_of(dir / "u" / "scripts"), default_mode());
}

TEST(PackageExtraction, HostileEntriesCreateNothingOutsideAndNoLinkOrNode) {
    struct Case {
        const char* what;
        std::vector<TarEntry> entries;
        bool refused;
    };
    // `refused` marks archives that must fail as a whole. For the others only the effect on disk
    // is checked, not the result. In the last case, `d` would point to the parent of the target,
    // so writing `d/x` through it would create a file beside `t`.
    const Case cases[] = {
        {"dot-dot", {{"../x", "evil"}}, true},
        {"inner dot-dot", {{"a/../../x", "evil"}}, true},
        {"absolute", {{"/tmp/orvo-abs-evil", "evil"}}, true},
        {"symlink", {{"link", "", 0777, K::symlink, "/etc/passwd"}}, false},
        {"hard link", {{"hard", "", 0644, K::hardlink, "/etc/passwd"}}, false},
        {"fifo", {{"fifo", "", 0644, K::fifo}}, false},
        {"device", {{"null", "", 0666, K::chardev}}, false},
        {"symlink then through it", {{"d", "", 0777, K::symlink, ".."}, {"d/x", "evil"}}, false},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        // The target sits one level down inside the temporary folder, so an entry that climbs out
        // by one level still lands where the listing can see it.
        fs::create_directory(dir / "t");
        auto r = extract_archive_into(test::make_tar_gz(c.entries), dir / "t");
        if (c.refused) {
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error().kind, QappErrorKind::Extraction) << c.what;
            EXPECT_TRUE(r.error().text.starts_with("entry escapes the target folder: ")) << r.error().text;
        }
        bool odd = false;
        // The listing starts at the parent of the target, since listing only `t` would miss files
        // that got out.
        auto inside = listing(dir.path(), odd);
        EXPECT_FALSE(odd) << c.what;
        for (const auto& p : inside) EXPECT_TRUE(p == "t" || p.starts_with("t/")) << c.what << ": " << p;
        // The absolute path lies outside the temporary folder, so the listing cannot cover it.
        EXPECT_FALSE(fs::exists("/tmp/orvo-abs-evil"));
    }
}

TEST(PackageExtraction, ExistingLinkInTheTargetIsNotFollowed) {
    test::TempDir dir;
    fs::create_directory(dir / "t");
    fs::create_directory(dir / "outside");
    // The link is already there before unpacking starts. Opening `bin/tool` by its plain path
    // would go through it and write into `outside`; the extraction has to fail instead.
    fs::create_directory_symlink(dir / "outside", dir / "t" / "bin");
    auto r = extract_archive_into(test::make_tar_gz({{"bin/tool", "x"}}), dir / "t");
    ASSERT_FALSE(r);
    EXPECT_TRUE(fs::is_empty(dir / "outside"));
}

TEST(PackageExtraction, BombPastACapFailsAndLeavesNoStagingFolder) {
    test::TempDir dir;
    fs::create_directories(dir / "tool");
    test::write_bytes(dir / "tool" / "keep", "old install");
    // Too many entries.
    std::vector<TarEntry> many;
    // The files are empty, so their content adds nothing to the byte totals and the number of
    // entries is what goes over the limit.
    for (int i = 0; i < 20'001; ++i) many.push_back({"f" + std::to_string(i), ""});
    test::write_bytes(dir / "tool.qapp", test::make_tar_gz(many));
    auto r = extract_qapp(dir / "tool.qapp");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, QappErrorKind::Extraction);
    EXPECT_EQ(test::read_file(dir / "tool" / "keep"), "old install");
    std::vector<std::string> left;
    // Only the package and the old folder may remain; a staging folder left behind would appear as
    // a third name.
    for (auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"tool", "tool.qapp"}));

    // More bytes than the total cap.
    ArchiveLimits small;
    // The cap is 1,048,576 bytes. Each entry of 600,000 bytes fits alone, but together they make
    // 1,200,000, so the count has to run across entries. Zeros compress to very little, so the
    // unpacked size is what must be measured.
    small.max_total_bytes = 1 << 20;
    fs::create_directory(dir / "t");
    auto big = extract_archive_into(test::make_tar_gz({{"a", std::string(600'000, 0)}, {"b", std::string(600'000, 0)}}),
                                    dir / "t", small);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().kind, QappErrorKind::Extraction);
}

TEST(PackageExtraction, ExtractQappReplacesTheFolderOnlyOnSuccess) {
    test::TempDir dir;
    fs::create_directories(dir / "tool");
    // The new archive has no such file, so its later absence shows that the folder is replaced and
    // not merged.
    test::write_bytes(dir / "tool" / "stale", "s");
    test::write_bytes(dir / "tool.qapp", test::make_tar_gz({{"./binary", "new", 0755}}));
    auto r = extract_qapp(dir / "tool.qapp");
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, dir / "tool");
    EXPECT_FALSE(fs::exists(dir / "tool" / "stale"));
    EXPECT_EQ(test::read_file(dir / "tool" / "binary"), "new");

    // A tampered envelope leaves the installed folder as it was.
    test::TestSigner signer(3);
    // The bytes are not altered after signing; what sets this envelope apart is that a test key
    // signed it. The refusal is reported as an extraction error.
    std::string env = test::make_envelope(test::make_tar_gz({{"binary", "evil"}}), signer);
    test::write_bytes(dir / "tool.qapp", env);
    auto bad = extract_qapp(dir / "tool.qapp");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, QappErrorKind::Extraction);
    EXPECT_EQ(test::read_file(dir / "tool" / "binary"), "new");
    std::size_t n = 0;
    // Two entries are expected, the folder and the package, so a failed attempt leaves nothing
    // extra. The cast to void only silences the unused-variable warning.
    for (auto& e : fs::directory_iterator(dir.path())) (void)e, ++n;
    EXPECT_EQ(n, 2u);
}

TEST(PackageExtraction, ACheckedArchiveInMemoryReplacesTheFolderOnlyOnSuccess) {
    test::TempDir dir;
    fs::create_directories(dir / "tool");
    test::write_bytes(dir / "tool" / "stale", "s");
    // This variant takes the archive bytes and the target folder directly, so no package file
    // exists on disk and the folder name is not derived from one.
    auto r = extract_checked_archive(test::make_tar_gz({{"./binary", "new", 0755}}), dir / "tool");
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, dir / "tool");
    EXPECT_FALSE(fs::exists(dir / "tool" / "stale"));
    EXPECT_EQ(test::read_file(dir / "tool" / "binary"), "new");
    EXPECT_EQ(mode_of(dir / "tool" / "binary"), 0755u);

    // An entry climbing out refuses the archive: the folder stays, nothing is left beside it.
    auto bad = extract_checked_archive(test::make_tar_gz({{"ok", "x"}, {"../escape", "x"}}), dir / "tool");
    // The harmless entry comes first, so unpacking may already have begun when the second is
    // refused. The installed folder must not show any of it.
    ASSERT_FALSE(bad);
    EXPECT_EQ(test::read_file(dir / "tool" / "binary"), "new");
    EXPECT_FALSE(fs::exists(dir / "escape"));
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, (std::vector<std::string>{"tool"}));
}

TEST(PackageFiles, FindQappFilesInNameOrderWithoutHiddenOrLinkedFolders) {
    test::TempDir dir;
    for (const char* p : {"r/x.qapp", "r/sub/y.qapp", "r/.cache/z.qapp", "r/.qapp", "r/w.QAPP", "r/a.qapp"})
        dir.write(p, "");
    // The link points back at the folder being searched; following it would find the same packages
    // again under `loop`.
    fs::create_directory_symlink(dir / "r", dir / "r" / "loop");
    std::vector<fs::path> found;
    find_qapp_files(dir / "r", found);
    std::vector<std::string> rel;
    for (auto& p : found) rel.push_back(fs::relative(p, dir / "r").string());
    // Entries of a subfolder appear at the folder's own place in the order, so `sub/y.qapp` falls
    // between `a.qapp` and `x.qapp`. The hidden folder, the bare `.qapp` and the upper-case
    // extension are all passed over.
    EXPECT_EQ(rel, (std::vector<std::string>{"a.qapp", "sub/y.qapp", "x.qapp"}));
}

TEST(PackageFiles, PlatformKeyAndTokens) {
    EXPECT_TRUE(current_platform_key() == "linux-amd64" || current_platform_key() == "linux-arm64");
    auto a = random_hex_token(), b = random_hex_token();
    EXPECT_NE(a, b);
    // 64 hex digits stand for 32 bytes.
    EXPECT_EQ(a.size(), 64u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace orvo::qapp
