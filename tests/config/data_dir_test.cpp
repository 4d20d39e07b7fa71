/*
 * These tests run the data directory code against real temporary folders and check paths, file
 * contents and permission bits. They follow it from choosing the root through environment
 * variables, to creating the folder layout, to the small files kept in the root: setup marker,
 * extension secret and bot id. DataDirEnv points ORVO_HOME at a root that does not exist yet, so a
 * test that needs the folder creates it first. The environment, the logger and a bot id that could
 * not be stored are process-wide state, which is why some tests restore or depend on it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

#include "config/data_dir.h"
#include "core/log.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace cfg = orvo::config;
namespace fs = std::filesystem;
using orvo::test::read_file;

namespace {

// Uses lstat, so a symbolic link reports its own mode and not its target's. The mask drops the
// file type bits and keeps the permission, set-id and sticky bits. If the call fails, the
// expectation is recorded and the zeroed struct gives 0.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Does not follow links, so a symbolic link to a folder does not pass for one.
bool is_dir(const fs::path& p) { return fs::is_directory(fs::symlink_status(p)); }

struct DataDirEnv {
    orvo::test::TempDir tmp;
    orvo::test::EnvGuard env;
    // Must stay declared after tmp, because its initialiser reads tmp.path(). It only names the
    // folder and does not create it.
    fs::path root;
    explicit DataDirEnv(const std::string& sub = "Orvo") : root(tmp.path() / sub) {
        env.unset("ORVO_DATA_DIR");
        env.set("ORVO_HOME", root.string());
    }
};

}  // namespace

// The order is ORVO_HOME, then an absolute XDG_DATA_HOME, then HOME, then the home folder from the
// user database. The steps remove one source at a time to show which one comes next.
TEST(DataDir, ResolutionOrder) {
    orvo::test::TempDir tmp;
    orvo::test::EnvGuard env;
    env.unset("ORVO_DATA_DIR");
    env.unset("XDG_DATA_HOME");

    // ORVO_HOME is used exactly as given: a tilde is not expanded, no Orvo folder is appended, and
    // an empty value is still a choice.
    env.set("ORVO_HOME", "~/x");
    EXPECT_EQ(cfg::resolve_data_dir().value(), fs::path("~/x"));
    env.set("ORVO_HOME", "");
    EXPECT_EQ(cfg::resolve_data_dir().value(), fs::path(""));

    env.unset("ORVO_HOME");
    env.set("HOME", "/home/a");
    EXPECT_EQ(cfg::resolve_data_dir().value(), fs::path("/home/a/.local/share/Orvo"));
    env.set("XDG_DATA_HOME", "/xdg/data");
    EXPECT_EQ(cfg::resolve_data_dir().value(), fs::path("/xdg/data/Orvo"));
    env.set("XDG_DATA_HOME", "relative/data");  // not absolute: ignored
    EXPECT_EQ(cfg::resolve_data_dir().value(), fs::path("/home/a/.local/share/Orvo"));
    env.unset("XDG_DATA_HOME");

    // A value that is not UTF-8 counts as unset.
    env.set("ORVO_HOME", std::string("/bad\xff"));
    EXPECT_EQ(cfg::resolve_data_dir().value(), fs::path("/home/a/.local/share/Orvo"));

    // An empty HOME falls through to the user database.
    env.unset("ORVO_HOME");
    env.set("HOME", "");
    struct passwd* pw = ::getpwuid(::getuid());
    // The next line reads pw->pw_dir, so a user with no database entry has to stop the test here.
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(cfg::resolve_data_dir().value(), fs::path(pw->pw_dir) / ".local" / "share" / "Orvo");
}

// The only test that sets ORVO_DATA_DIR: its warning is logged once per process.
TEST(DataDir, LegacyVariableWarnsOnceAndLosesToOrvoHome) {
    orvo::test::TempDir logs;
    // Logging goes to a file in the temporary folder so that the warning can be read back and
    // counted.
    orvo::core::init_logging({.dir = logs.path(), .filter = "info", .console = false});
    orvo::test::EnvGuard env;
    env.set("ORVO_HOME", "/a");
    env.set("ORVO_DATA_DIR", "/b");
    EXPECT_EQ(cfg::resolve_data_dir().value(), fs::path("/a"));
    // Log lines may still be buffered, so they are flushed before the file is read. Without this
    // the check that nothing was logged could pass too early.
    orvo::core::flush_logs();
    EXPECT_EQ(read_file(logs / "orvo.log").find("deprecated"), std::string::npos);

    env.unset("ORVO_HOME");
    // ORVO_DATA_DIR is honoured on every call once ORVO_HOME is gone, though only the first call
    // may warn.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(cfg::resolve_data_dir().value(), fs::path("/b"));
    orvo::core::flush_logs();
    std::string text = read_file(logs / "orvo.log");
    const std::string warning =
        "ORVO_DATA_DIR is deprecated as the Orvo root override and will be removed; use ORVO_HOME instead "
        "(ORVO_DATA_DIR now means a per-artifact data directory)";
    std::size_t first = text.find(warning);
    ASSERT_NE(first, std::string::npos) << text;
    // Searching again from one character past the first match finds any second copy, which proves
    // that three calls logged one warning.
    EXPECT_EQ(text.find(warning, first + 1), std::string::npos);
    EXPECT_NE(text.find("orvo_config::defaults"), std::string::npos);
    // The log folder is deleted when this test ends, so the process-wide logger is moved back to
    // the console for the tests that follow.
    orvo::core::init_logging({.dir = {}, .filter = "info", .console = true});
}

TEST(DataDir, LayoutIsCreatedFolderByFolder) {
    // Neither "new" nor "new/home" exists, so the missing parents have to be created as well.
    DataDirEnv e("new/home/Orvo");
    auto dir = cfg::ensure_data_dir();
    ASSERT_TRUE(dir.has_value()) << dir.error().to_string();
    EXPECT_EQ(*dir, e.root);
    EXPECT_TRUE(is_dir(e.root / "data"));
    // ensure_data_dir makes only the root and its data folder. The rest of the layout waits for
    // ensure_artifact_dirs.
    EXPECT_FALSE(fs::exists(e.root / "files"));

    ASSERT_TRUE(cfg::ensure_artifact_dirs().has_value());
    // The umask can only be read by setting it, so it is set to 0 and put straight back. The
    // folders should have the ordinary mode for this user: with a umask of 022 that is 0777 & ~022
    // = 0755.
    const mode_t dir_mode = 0777 & ~[] {
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    for (const char* sub : {"data", "files", "files/large_inputs", "orvo", "orvo/skills", "orvo/agents", "user",
                            "user/skills", "user/agents", "appdata", "appdata/skills", "appdata/agents",
                            "appdata/plugins"}) {
        EXPECT_TRUE(is_dir(e.root / sub)) << sub;
        EXPECT_EQ(mode_of(e.root / sub), dir_mode) << sub;
    }
    // Again, with everything in place.
    EXPECT_TRUE(cfg::ensure_artifact_dirs().has_value());
    EXPECT_TRUE(cfg::ensure_data_dir().has_value());
    EXPECT_EQ(cfg::orvo_dir().value(), e.root / "orvo");
    EXPECT_EQ(cfg::user_dir().value(), e.root / "user");
}

// Folders are made in a fixed order and the first failure ends the work. With a file named "orvo"
// in the way, files/large_inputs is already there and stays, while user and appdata are never
// reached.
TEST(DataDir, FileInPlaceOfAFolderStopsTheLayout) {
    DataDirEnv e;
    fs::create_directories(e.root);
    e.tmp.write("Orvo/orvo", "not a folder");
    auto r = cfg::ensure_artifact_dirs();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), orvo::types::CoreError::Kind::DataDir);
    EXPECT_TRUE(r.error().message().starts_with("failed to create orvo/skills directory: ")) << r.error().message();
    EXPECT_NE(r.error().message().find("(os error "), std::string::npos);
    EXPECT_TRUE(is_dir(e.root / "files" / "large_inputs"));
    EXPECT_FALSE(fs::exists(e.root / "user"));
    EXPECT_FALSE(fs::exists(e.root / "appdata"));

    // Here the root itself is a file, so even the first step fails.
    e.tmp.write("Orvo2", "file");
    e.env.set("ORVO_HOME", (e.tmp.path() / "Orvo2").string());
    auto d = cfg::ensure_data_dir();
    ASSERT_FALSE(d.has_value());
    EXPECT_TRUE(d.error().to_string().starts_with("data directory error: failed to create data directory: "))
        << d.error().to_string();
}

TEST(DataDir, SetupMarker) {
    DataDirEnv e;
    EXPECT_FALSE(cfg::is_setup_complete().value());
    EXPECT_FALSE(fs::exists(e.root));  // the check creates nothing
    const auto now = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    // The marker holds whole seconds since the epoch. Readings taken on both sides of the call
    // bracket the stored value, so the test holds even if the second changes during it.
    const auto before = now();
    ASSERT_TRUE(cfg::mark_setup_complete().has_value());
    const auto after = now();
    EXPECT_TRUE(is_dir(e.root / "data"));
    std::string text = read_file(e.root / ".setup-complete");
    // The text must be all digits before std::stoll sees it, since stoll throws when it finds no
    // number.
    ASSERT_TRUE(std::regex_match(text, std::regex("[0-9]+"))) << text;
    EXPECT_GE(std::stoll(text), before);
    EXPECT_LE(std::stoll(text), after);
    EXPECT_TRUE(cfg::is_setup_complete().value());
}

TEST(DataDir, ExtensionSecret) {
    DataDirEnv e;
    fs::create_directories(e.root);
    EXPECT_FALSE(cfg::read_extension_secret().has_value());

    e.tmp.write("Orvo/.extension-secret", "abc\n");
    EXPECT_EQ(cfg::read_extension_secret(), "abc");
    // An existing secret is returned trimmed, and its file is not rewritten, so the trailing
    // newline survives.
    EXPECT_EQ(cfg::ensure_extension_secret().value(), "abc");
    EXPECT_EQ(read_file(e.root / ".extension-secret"), "abc\n");  // untouched

    // A file with only whitespace counts as having no secret, so ensure_extension_secret replaces
    // it. The new one is 64 hex digits, or 32 bytes, stored without a newline and readable and
    // writable by the owner alone.
    e.tmp.write("Orvo/.extension-secret", " \n");
    EXPECT_FALSE(cfg::read_extension_secret().has_value());
    auto fresh = cfg::ensure_extension_secret();
    ASSERT_TRUE(fresh.has_value());
    EXPECT_TRUE(std::regex_match(*fresh, std::regex("[0-9a-f]{64}"))) << *fresh;
    EXPECT_EQ(read_file(e.root / ".extension-secret"), *fresh);
    EXPECT_EQ(mode_of(e.root / ".extension-secret"), 0600);
    EXPECT_EQ(cfg::read_extension_secret(), *fresh);
    // No temporary file is left behind.
    int entries = 0;
    for ([[maybe_unused]] const auto& ent : fs::directory_iterator(e.root)) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(DataDir, BotIdReading) {
    DataDirEnv e;
    fs::create_directories(e.root);
    const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    struct Case {
        std::string content;
        std::optional<std::string> expect;
    };
    // After trimming, an id is judged by length and encoding, not by UUID form: 36 letters x pass,
    // while 35 or 37 do not. The last row is also 36 bytes long, so it is the invalid UTF-8 that
    // rejects it.
    const std::vector<Case> cases = {
        {uuid + "\n", uuid},
        {"\n  " + uuid + " \r\n", uuid},
        {std::string(36, 'x'), std::string(36, 'x')},
        {std::string(35, 'x'), std::nullopt},
        {std::string(37, 'x'), std::nullopt},
        {"", std::nullopt},
        {std::string(35, 'x') + "\xff", std::nullopt},
    };
    EXPECT_FALSE(cfg::read_bot_id().has_value());
    for (const auto& c : cases) {
        fs::remove(e.root / "bot_id");
        e.tmp.write("Orvo/bot_id", c.content);
        EXPECT_EQ(cfg::read_bot_id(), c.expect) << c.content;
    }
}

TEST(DataDir, BotIdWriteAndCreate) {
    DataDirEnv e;
    // No folder: the write fails with Io and creates nothing.
    auto missing = cfg::write_bot_id("x");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), orvo::types::CoreError::Kind::Io);
    EXPECT_FALSE(fs::exists(e.root));

    fs::create_directories(e.root);
    std::string id = cfg::get_or_create_bot_id();
    // The pattern is a random, version 4 UUID: the third group starts with 4 and the fourth with
    // 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << id;
    EXPECT_EQ(read_file(e.root / "bot_id"), id);
    EXPECT_EQ(mode_of(e.root / "bot_id"), 0400);
    EXPECT_EQ(cfg::get_or_create_bot_id(), id);

    // Over a read-only file.
    const std::string other = "11111111-2222-4333-8444-555555555555";
    // The file is now mode 0400, which an ordinary open for writing would refuse, yet the write
    // must replace it and leave the same mode behind.
    ASSERT_TRUE(cfg::write_bot_id(other).has_value());
    EXPECT_EQ(read_file(e.root / "bot_id"), other);
    EXPECT_EQ(mode_of(e.root / "bot_id"), 0400);
    // The stored file wins over the id made earlier in this process.
    EXPECT_EQ(cfg::get_or_create_bot_id(), other);
    EXPECT_EQ(cfg::read_bot_id(), other);
}

TEST(DataDir, UnsavedBotIdStaysTheSameForTheProcess) {
    DataDirEnv e("absent");  // never created, so nothing can be stored
    std::string first = cfg::get_or_create_bot_id();
    EXPECT_EQ(first.size(), 36u);
    EXPECT_EQ(cfg::get_or_create_bot_id(), first);
    // Once the folder exists the same id is stored.
    fs::create_directories(e.root);
    // Later calls keep trying to store the id, so a folder that appears late still receives the
    // one already handed out.
    EXPECT_EQ(cfg::get_or_create_bot_id(), first);
    EXPECT_EQ(read_file(e.root / "bot_id"), first);
}

TEST(DataDir, RestrictPrivateModesTakesAwayOthersAccess) {
    DataDirEnv e;
    // The mode is set by a separate chmod because the umask may remove bits at creation, and the
    // test needs the starting modes to be exact.
    auto loose_dir = [](const fs::path& p) {
        fs::create_directories(p);
        ::chmod(p.c_str(), 0755);
    };
    auto loose_file = [](const fs::path& p, mode_t mode) {
        std::ofstream(p) << "x";
        ::chmod(p.c_str(), mode);
    };
    loose_dir(e.root);
    loose_dir(e.root / "data");
    loose_dir(e.root / "logs");
    loose_dir(e.root / "files");
    const auto db = e.root / "data" / "orvo.db";
    // SQLite keeps its write-ahead log and shared memory in files beside the database, and these
    // can hold or expose the same data, so they must be tightened with it.
    for (const char* name : {"orvo.db", "orvo.db-wal", "orvo.db-shm"}) loose_file(e.root / "data" / name, 0644);
    loose_file(e.root / "logs" / "orvo.log", 0644);
    loose_file(e.root / "logs" / "orvo.2.log", 0666);
    loose_file(e.root / "logs" / "orvo-crash.log", 0640);
    loose_file(e.root / "bot_id", 0444);
    // A link in logs/ to a file elsewhere: the file elsewhere is not ours to change.
    const auto outside = e.tmp.path() / "shared.txt";
    loose_file(outside, 0644);
    fs::create_symlink(outside, e.root / "logs" / "link.log");
    // A database kept outside the data directory, by its configured path.
    const auto elsewhere = e.tmp.path() / "custom" / "my.db";
    fs::create_directories(elsewhere.parent_path());
    ::chmod(elsewhere.parent_path().c_str(), 0755);
    loose_file(elsewhere, 0664);
    loose_file(elsewhere.string() + "-journal", 0644);

    EXPECT_TRUE(cfg::restrict_private_modes(db).empty());
    // The second call passes a database outside the root. Its own file and journal are tightened,
    // but the folder around them belongs to the user and keeps its mode.
    EXPECT_TRUE(cfg::restrict_private_modes(elsewhere).empty());

    const std::pair<fs::path, mode_t> expected[] = {
        {e.root, 0700},
        {e.root / "data", 0700},
        {e.root / "logs", 0700},
        {e.root / "data" / "orvo.db", 0600},
        {e.root / "data" / "orvo.db-wal", 0600},
        {e.root / "data" / "orvo.db-shm", 0600},
        {e.root / "logs" / "orvo.log", 0600},
        {e.root / "logs" / "orvo.2.log", 0600},
        {e.root / "logs" / "orvo-crash.log", 0600},
        {elsewhere, 0600},
        {elsewhere.string() + "-journal", 0600},
        // Nothing beyond what is named (the data directory itself shuts them in).
        {e.root / "bot_id", 0444},
        {e.root / "files", 0755},
        {outside, 0644},
        {elsewhere.parent_path(), 0755},
    };
    for (const auto& [path, mode] : expected) EXPECT_EQ(mode_of(path), mode) << path;
}
