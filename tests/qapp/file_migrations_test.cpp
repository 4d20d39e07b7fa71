// The start-up migrations of a data directory, on temporary folders: the
// user-layout copy (links copied as links, relative tool links rebased, a
// link loop that ends), the unpacking of installed packages, and the seeding
// of the packages shipped beside the program, with their markers and logs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qapp/package/layout_migration.h"
#include "qapp/plugins/bundled_packages.h"
#include "support/log_capture.h"
#include "support/qapp_packages.h"
#include "support/temp_dir.h"

namespace orvo::qapp {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::TarEntry;

// Looks at the entry itself and not at its target, so a dangling or looping link is still seen as
// a link.
bool is_link(const fs::path& p) { return fs::is_symlink(fs::symlink_status(p)); }
// True for a dangling link too. A negative check with it therefore proves that not even a dead
// link was left behind, which a plain exists would miss.
bool there(const fs::path& p) { return fs::exists(fs::symlink_status(p)); }
fs::perms mode_of(const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; }

// Creates the missing parent folders first, so a test can name a deep path at once.
void put(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    test::write_bytes(path, bytes);
}

// Signed with the build's envelope key, the one the program's built-in key verifies; a package
// from another signer has to be made by hand.
std::string signed_package(const std::vector<TarEntry>& entries) {
    return test::make_envelope(test::make_tar_gz(entries), test::TestSigner::build_key("qapp-envelope"));
}

class LayoutMigrationTest : public ::testing::Test {
protected:
    // The new layout's skills folder exists from the start, so its presence alone must not be
    // taken for a finished migration.
    void SetUp() override { fs::create_directories(data / "user" / "skills"); }

    // Has to be declared before data, whose initializer uses it.
    test::TempDir dir;
    fs::path data = dir / "data";
};

TEST_F(LayoutMigrationTest, CopiesSkillsAndToolsOnceWithLinksAsLinks) {
    dir.write("data/skills/foo/SKILL.md", "skill");
    fs::create_symlink("..", data / "skills" / "foo" / "up");  // a loop back into skills/
    fs::create_symlink("/", data / "skills" / "foo" / "root");
    // Read from its own folder, "." is data/skills, which contains the link again. A copy that
    // followed it, or the link to "/", would not come to an end.
    fs::create_directory_symlink(".", data / "skills" / "loopy");
    fs::create_directory_symlink("/", data / "skills" / "disk");
    // Of the three loose files here, only the ".yaml.disabled" one is carried over; ".yml" and
    // ".txt" stay behind.
    dir.write("data/skills/a.yaml.disabled", "a");
    dir.write("data/skills/a.yml", "a");
    dir.write("data/skills/notes.txt", "n");
    // The same skill exists on both sides with different text, to show that the user's copy wins.
    dir.write("data/skills/bar/SKILL.md", "old");
    dir.write("data/user/skills/bar/SKILL.md", "mine");
    dir.write("elsewhere/tool1/run.sh", "#!/bin/sh\n");
    fs::create_directories(data / "tools");
    // From data/tools the two steps up reach the temporary folder. From data/user/tools the same
    // text would reach only data, so the link has to be rewritten for its new place.
    fs::create_directory_symlink("../../elsewhere/tool1", data / "tools" / "t");
    fs::create_directories(data / "tools" / ".cache");
    fs::create_symlink("missing", data / "tools" / "broken");
    dir.write("data/tools/file.txt", "f");
    const auto exec = dir.write("data/tools/real/bin", "x");
    fs::permissions(exec, fs::perms(0755));
    LogCapture logs;

    migrate_to_sealed_layout(data);

    const fs::path us = data / "user" / "skills";
    EXPECT_EQ(test::read_file(us / "foo" / "SKILL.md"), "skill");
    ASSERT_TRUE(is_link(us / "foo" / "up"));
    // Links inside a copied folder keep their text unchanged, even when, as here, ".." now leads
    // to the new skills folder.
    EXPECT_EQ(fs::read_symlink(us / "foo" / "up"), "..");
    ASSERT_TRUE(is_link(us / "foo" / "root"));
    EXPECT_EQ(fs::read_symlink(us / "foo" / "root"), "/");
    // Links to folders are migrated as links, a loop or "/" included.
    ASSERT_TRUE(is_link(us / "loopy"));
    // A link directly in skills/ is treated differently: its relative target is resolved against
    // the old folder, so "." becomes the path of data/skills.
    EXPECT_EQ(fs::read_symlink(us / "loopy"), data / "skills");
    ASSERT_TRUE(is_link(us / "disk"));
    EXPECT_EQ(fs::read_symlink(us / "disk"), "/");
    EXPECT_EQ(test::read_file(us / "a.yaml.disabled"), "a");
    EXPECT_FALSE(there(us / "a.yml"));
    EXPECT_FALSE(there(us / "notes.txt"));
    EXPECT_EQ(test::read_file(us / "bar" / "SKILL.md"), "mine");

    const fs::path ut = data / "user" / "tools";
    ASSERT_TRUE(is_link(ut / "t"));
    // Compares the folders reached, not the text of the link, so the test does not prescribe how
    // the relative target is rewritten.
    EXPECT_TRUE(fs::equivalent(ut / "t", dir / "elsewhere" / "tool1"));
    EXPECT_FALSE(there(ut / ".cache"));
    EXPECT_FALSE(there(ut / "broken"));
    EXPECT_FALSE(there(ut / "file.txt"));
    EXPECT_EQ(mode_of(ut / "real" / "bin"), fs::perms(0755));
    // The migration copies and never moves: the old skill and the old tool link are still in
    // place.
    EXPECT_TRUE(there(data / "skills" / "foo" / "SKILL.md"));
    EXPECT_TRUE(is_link(data / "tools" / "t"));

    EXPECT_EQ(test::read_file(data / ".migrated-v2"), "migrated");
    const auto text = logs.text();
    EXPECT_NE(text.find("running one-time migration to sealed .qapp directory layout"), std::string::npos);
    // The four are foo, loopy, disk and a.yaml.disabled; bar was already there and is not counted.
    // The two tools are t and real.
    EXPECT_NE(text.find("migrated skills to user/skills/ count=4"), std::string::npos) << text;
    EXPECT_NE(text.find("migrated tools to user/tools/ count=2"), std::string::npos) << text;
    EXPECT_NE(text.find("migration complete"), std::string::npos);

    // Done once: a new skill is not copied at the next start.
    dir.write("data/skills/later/SKILL.md", "l");
    migrate_to_sealed_layout(data);
    EXPECT_FALSE(there(us / "later"));
    EXPECT_EQ(LogCapture::count(logs.text(), "migration complete"), 1u);
}

TEST_F(LayoutMigrationTest, AToolLinkAloneIsMigratedAndAFolderMarkerCountsAsDone) {
    dir.write("target/tool/run", "r");
    fs::create_directories(data / "tools");
    fs::create_directory_symlink(dir / "target" / "tool", data / "tools" / "only");
    migrate_to_sealed_layout(data);
    ASSERT_TRUE(is_link(data / "user" / "tools" / "only"));
    // An absolute target needs no rewriting and is kept as it was.
    EXPECT_EQ(fs::read_symlink(data / "user" / "tools" / "only"), dir / "target" / "tool");

    test::TempDir other;
    // Existence alone is tested, so a folder with the marker's name stops the migration just as a
    // file does, and the old skill stays where it is.
    fs::create_directories(other / ".migrated-v2");
    other.write("skills/x/SKILL.md", "x");
    LogCapture logs;
    migrate_to_sealed_layout(other.path());
    EXPECT_FALSE(there(other / "user"));
    EXPECT_EQ(logs.text().find("migration"), std::string::npos);
}

TEST_F(LayoutMigrationTest, AFolderWithoutTheOldLayoutHasNothingToMove) {
    LogCapture logs;
    migrate_to_sealed_layout(data);
    // No marker is written when there was nothing to migrate. With one, the old layout that
    // appears below would be passed over for good.
    EXPECT_FALSE(there(data / ".migrated-v2"));
    EXPECT_EQ(logs.text().find("migration"), std::string::npos) << logs.text();

    // An old layout put there later is still moved, once.
    dir.write("data/skills/late/SKILL.md", "late");
    migrate_to_sealed_layout(data);
    EXPECT_EQ(test::read_file(data / "user" / "skills" / "late" / "SKILL.md"), "late");
    EXPECT_EQ(test::read_file(data / ".migrated-v2"), "migrated");
    EXPECT_EQ(LogCapture::count(logs.text(), "migration complete"), 1u);
}

TEST(CopyDirRecursive, ReportsTheFirstError) {
    test::TempDir dir;
    EXPECT_FALSE(copy_dir_recursive(dir / "missing", dir / "out"));
    // A file stands where the destination's parent folder should be, so the folder cannot be
    // created and the copy reports it. The missing source above fails in the same way, by a false
    // result.
    dir.write("blocker", "file");
    dir.write("src/a", "a");
    EXPECT_FALSE(copy_dir_recursive(dir / "src", dir / "blocker" / "x"));
}

TEST(ExtractPackageArchives, UnpacksEachPackageFreshBesideItselfOnce) {
    test::TempDir dir;
    const fs::path data = dir.path();
    const fs::path pkg = data / "orvo" / "skills" / "team" / "notes";
    put(pkg / "1.0.0.qapp", signed_package({{.name = "SKILL.md", .data = "notes"}}));
    // Left from an earlier unpacking. It has to disappear, because the target folder is replaced
    // and not merged with the archive's content.
    dir.write("orvo/skills/team/notes/1.0.0/stale.txt", "old");
    // A bare ".qapp" has no name in front of the extension; it is left untouched.
    dir.write("orvo/skills/.qapp", "not a package");
    // Begins like an envelope but is none. Its failure is logged and must stop neither the other
    // archive nor the marker.
    put(data / "orvo" / "agents" / "bad.qapp", "QAPP-not-really");
    // Leads back up to orvo/. A search that followed it would come upon the same archives again,
    // and the count of 1 below would not hold.
    fs::create_directory_symlink("..", data / "orvo" / "skills" / "loop");
    LogCapture logs;

    extract_package_archives(data);

    EXPECT_EQ(test::read_file(pkg / "1.0.0" / "SKILL.md"), "notes");
    EXPECT_FALSE(there(pkg / "1.0.0" / "stale.txt"));
    EXPECT_TRUE(there(pkg / "1.0.0.qapp"));
    EXPECT_EQ(test::read_file(data / "orvo" / "skills" / ".qapp"), "not a package");
    EXPECT_EQ(test::read_file(data / ".migrated-v3"), "migrated");
    const auto text = logs.text();
    EXPECT_NE(text.find("extracting .qapp archives to sibling directories"), std::string::npos);
    EXPECT_NE(text.find("extracted .qapp archives count=1"), std::string::npos) << text;
    EXPECT_NE(text.find("failed to extract .qapp archive"), std::string::npos) << text;

    test::TempDir empty;
    LogCapture quiet;
    // Without any archive the marker is still written, but the log stays silent.
    extract_package_archives(empty.path());
    EXPECT_EQ(test::read_file(empty / ".migrated-v3"), "migrated");
    EXPECT_EQ(quiet.text().find("extract"), std::string::npos);
}

// The values are pasted in without escaping, so they must not hold quotes or backslashes.
std::string plugin_json(const std::string& slug, const std::string& version) {
    return R"({"slug":")" + slug + R"(","version":")" + version + R"("})";
}

class SeedTest : public ::testing::Test {
protected:
    // The program file only anchors the search: the shipped packages are looked for relative to
    // it, from bin/orvo to share/orvo/bundled-qapps.
    void SetUp() override { dir.write("bin/orvo", "program"); }

    test::TempDir dir;
    fs::path data = dir / "data";
    fs::path bundle = dir / "share" / "orvo" / "bundled-qapps";
};

TEST_F(SeedTest, CopiesShippedPackagesAndSeedsSignedPluginsOnce) {
    put(bundle / "skills" / "team" / "notes.qapp", signed_package({{.name = "SKILL.md", .data = "n"}}));
    put(bundle / "skills" / "kept.qapp", "shipped");
    dir.write("data/orvo/skills/kept.qapp", "installed");
    put(bundle / "agents" / "helper.qapp", signed_package({{.name = "agent.json", .data = "{}"}}));
    // Eight bytes that begin like an ELF program. The literal is split because "\x7fE" would read
    // the E as another hex digit.
    const std::string elf = std::string(
                                "\x7f"
                                "ELF",
                                4) +
                            "rest";
    // One entry for each rule about the executable bit: a program at the top level gets 0755,
    // while the same bytes in a .json file or in a subfolder do not, nor does the three-byte
    // "MZx".
    put(bundle / "plugins" / "hello.qapp",
        signed_package({{.name = "plugin.json", .data = plugin_json("hello", "1.0.0")},
                        {.name = "hello-bin", .data = elf},
                        {.name = "manifest.json", .data = elf},
                        {.name = "small", .data = "MZx"},
                        {.name = "lib/inner", .data = elf}}));
    const test::TestSigner stranger(7);
    // Everything but the signer is in order, so the signature alone has to keep this plugin out.
    put(bundle / "plugins" / "forged.qapp",
        test::make_envelope(test::make_tar_gz({{.name = "plugin.json", .data = plugin_json("forged", "1.0.0")}}),
                            stranger));
    // Slug and version from plugin.json become folder names. The slug ".." would install into
    // orvo/1.0.0, and the version "../../x" of the next package into orvo/x; both places are
    // checked below.
    put(bundle / "plugins" / "escape.qapp",
        signed_package({{.name = "plugin.json", .data = plugin_json("..", "1.0.0")}}));
    put(bundle / "plugins" / "slash.qapp",
        signed_package({{.name = "plugin.json", .data = plugin_json("ok", "../../x")}}));
    // Shipped packages must carry the envelope: a bare archive is refused,
    // a plugin as much as a skill or an agent.
    put(bundle / "plugins" / "bare.qapp", test::make_tar_gz({{.name = "plugin.json", .data = plugin_json("bare", "1.0.0")}}));
    put(bundle / "skills" / "loose.qapp", test::make_tar_gz({{.name = "SKILL.md", .data = "l"}}));
    put(bundle / "agents" / "loose.qapp", test::make_tar_gz({{.name = "agent.json", .data = "{}"}}));
    // With this marker present the extraction would be skipped. Seeding has to remove it when it
    // adds packages, or the new skill and agent would never be unpacked; the extraction then
    // writes it again.
    dir.write("data/.migrated-v3", "migrated");
    LogCapture logs;

    run_file_migrations(data, dir / "bin" / "orvo", "9.9.9");

    EXPECT_TRUE(there(data / "orvo" / "skills" / "team" / "notes.qapp"));
    EXPECT_EQ(test::read_file(data / "orvo" / "skills" / "kept.qapp"), "installed");
    EXPECT_TRUE(there(data / "orvo" / "agents" / "helper.qapp"));
    // The extraction that runs next unpacked the new skill and agent.
    EXPECT_EQ(test::read_file(data / "orvo" / "skills" / "team" / "notes" / "SKILL.md"), "n");
    EXPECT_TRUE(there(data / "orvo" / "agents" / "helper" / "agent.json"));

    // The plugin's place comes from its plugin.json, as slug/version, although the shipped file is
    // called just hello.qapp.
    const fs::path plugin = data / "orvo" / "plugins" / "hello" / "1.0.0";
    EXPECT_TRUE(there(data / "orvo" / "plugins" / "hello" / "1.0.0.qapp"));
    EXPECT_EQ(mode_of(plugin / "hello-bin"), fs::perms(0755));
    EXPECT_NE(mode_of(plugin / "manifest.json"), fs::perms(0755));
    EXPECT_NE(mode_of(plugin / "small"), fs::perms(0755));
    EXPECT_NE(mode_of(plugin / "lib" / "inner"), fs::perms(0755));
    EXPECT_FALSE(there(data / "orvo" / "plugins" / "forged"));
    EXPECT_FALSE(there(data / "orvo" / "x"));
    EXPECT_FALSE(there(data / "orvo" / "1.0.0"));
    EXPECT_FALSE(there(data / "orvo" / "plugins" / "ok"));
    EXPECT_FALSE(there(data / "orvo" / "plugins" / "bare"));
    EXPECT_FALSE(there(data / "orvo" / "skills" / "loose.qapp"));
    EXPECT_FALSE(there(data / "orvo" / "skills" / "loose"));
    EXPECT_FALSE(there(data / "orvo" / "agents" / "loose.qapp"));
    EXPECT_EQ(test::read_file(data / ".bundled-9.9.9"), "seeded");
    EXPECT_EQ(test::read_file(data / ".migrated-v3"), "migrated");

    const auto text = logs.text();
    EXPECT_NE(text.find("seeded bundled plugin plugin=hello version=1.0.0"), std::string::npos) << text;
    // The four refused plugins are forged, escape, slash and bare; the two refused files below are
    // the skill and the agent named loose. None of them stops the rest from being seeded.
    EXPECT_EQ(LogCapture::count(text, "failed to seed bundled plugin"), 4u) << text;
    EXPECT_EQ(LogCapture::count(text, "failed to seed .qapp file"), 2u) << text;
    EXPECT_NE(text.find("forged.qapp"), std::string::npos);
    EXPECT_NE(text.find("seeded bundled .qapp files count=3"), std::string::npos) << text;
    EXPECT_NE(text.find("cleared extraction marker"), std::string::npos);

    // Once per version: the same version does not look again.
    fs::remove_all(plugin);
    run_file_migrations(data, dir / "bin" / "orvo", "9.9.9");
    EXPECT_FALSE(there(plugin));
}

TEST_F(SeedTest, WithoutAPackageFolderTheMarkerSaysSo) {
    EXPECT_EQ(bundled_packages_dir(dir / "bin" / "orvo"), std::nullopt);
    fs::create_directories(data);
    run_file_migrations(data, dir / "bin" / "orvo", "9.9.9");
    // The version's marker is written even when no package folder was found, with a text that sets
    // this case apart from "seeded".
    EXPECT_EQ(test::read_file(data / ".bundled-9.9.9"), "no-resources");
    fs::create_directories(bundle);
    EXPECT_TRUE(bundled_packages_dir(dir / "bin" / "orvo"));
}

}  // namespace
}  // namespace orvo::qapp
