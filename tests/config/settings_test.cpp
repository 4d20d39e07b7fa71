#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sys/stat.h>

#include "config/config.h"
#include "config/settings.h"
#include "core/log.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace cfg = orvo::config;
namespace fs = std::filesystem;
using orvo::test::read_file;

namespace {

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}

struct SettingsEnv {
    orvo::test::TempDir tmp;
    orvo::test::TempDir logs;
    orvo::test::EnvGuard env;
    fs::path root;
    fs::path file;
    SettingsEnv() : root(tmp.path() / "Orvo"), file(root / "settings.json") {
        env.unset("ORVO_DATA_DIR");
        env.set("ORVO_HOME", root.string());
        orvo::core::init_logging({.dir = logs.path(), .filter = "info", .console = false});
    }
    ~SettingsEnv() { orvo::core::init_logging({.dir = {}, .filter = "info", .console = true}); }
    std::string log_text() {
        orvo::core::flush_logs();
        return fs::exists(logs / "orvo.log") ? read_file(logs / "orvo.log") : std::string();
    }
    void put(const std::string& content) { tmp.write("Orvo/settings.json", content); }
};

const std::regex kSecret("[0-9a-f]{64}");

}  // namespace

TEST(Settings, FirstStartMakesTheFileAndTheSecondReadsItBack) {
    SettingsEnv e;
    auto s = cfg::load_settings();
    ASSERT_TRUE(s.has_value()) << s.error().to_string();
    EXPECT_TRUE(std::regex_match(s->accessSecret, kSecret)) << s->accessSecret;
    EXPECT_EQ(s->accessExpire, 31536000);
    EXPECT_EQ(s->refreshTokenExpire, 31536000);
    EXPECT_TRUE(fs::is_directory(e.root / "data"));
    EXPECT_EQ(mode_of(e.file), 0600);
    EXPECT_EQ(read_file(e.file), "{\n  \"accessSecret\": \"" + s->accessSecret +
                                     "\",\n  \"accessExpire\": 31536000,\n  \"refreshTokenExpire\": 31536000\n}");
    EXPECT_EQ(e.log_text().find("settings.json"), std::string::npos);

    struct stat before {};
    ASSERT_EQ(::stat(e.file.c_str(), &before), 0);
    auto again = cfg::load_settings();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *s);
    struct stat after {};
    ASSERT_EQ(::stat(e.file.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);  // not rewritten
}

TEST(Settings, ValidFilesAreReadAsWritten) {
    struct Case {
        std::string content;
        cfg::Settings expect;
    };
    const std::vector<Case> cases = {
        {R"({"accessSecret": "  s3cret  ", "accessExpire": 3600, "refreshTokenExpire": 86400})", {"s3cret", 3600, 86400}},
        {"\xEF\xBB\xBF{\"accessSecret\":\"k\",\"accessExpire\":1,\"refreshTokenExpire\":2}\n", {"k", 1, 2}},
        {R"({"extra": [1], "accessSecret": "k", "accessExpire": -5, "refreshTokenExpire": 0})", {"k", -5, 0}},
        {R"({"accessSecret": "q\"\\", "accessExpire": 9223372036854775807, "refreshTokenExpire": -9223372036854775808})",
         {"q\"\\", INT64_MAX, INT64_MIN}},
    };
    for (const auto& c : cases) {
        SettingsEnv e;
        e.put(c.content);
        auto s = cfg::load_settings();
        ASSERT_TRUE(s.has_value()) << c.content;
        EXPECT_EQ(*s, c.expect) << c.content;
        EXPECT_EQ(read_file(e.file), c.content);  // the file is left as it was
        EXPECT_EQ(e.log_text().find("regenerating"), std::string::npos);
    }
}

TEST(Settings, BlankOrPlaceholderSecretIsReplacedAndLifetimesKept) {
    for (std::string secret : {std::string(), std::string("   "), std::string(cfg::kAccessSecretPlaceholder)}) {
        SettingsEnv e;
        e.put(R"({"accessSecret": ")" + secret + R"(", "accessExpire": 3600, "refreshTokenExpire": 86400})");
        auto s = cfg::load_settings();
        ASSERT_TRUE(s.has_value());
        EXPECT_TRUE(std::regex_match(s->accessSecret, kSecret));
        EXPECT_EQ(s->accessExpire, 3600);
        EXPECT_EQ(s->refreshTokenExpire, 86400);
        EXPECT_EQ(cfg::parse_settings_json(read_file(e.file)).value(), *s);
        EXPECT_EQ(mode_of(e.file), 0600);
        EXPECT_EQ(e.log_text().find("regenerating"), std::string::npos);
    }
}

TEST(Settings, CorruptFilesAreRegeneratedWithAWarning) {
    struct Case {
        std::string content;
        std::string reason;  // part of the logged text
    };
    const std::vector<Case> cases = {
        {R"({"accessSecret": "k", "accessExpire": 3600})", "missing field `refreshTokenExpire`"},
        {R"({"accessExpire": 1, "refreshTokenExpire": 2})", "missing field `accessSecret`"},
        {R"({"accessSecret": "k", "accessExpire": 1, "accessExpire": 2, "refreshTokenExpire": 3})",
         "duplicate field `accessExpire`"},
        {R"({"accessSecret": "k", "accessExpire": 3600.0, "refreshTokenExpire": 1})", "failed to parse"},
        {R"({"accessSecret": "k", "accessExpire": 1e3, "refreshTokenExpire": 1})", "failed to parse"},
        {R"({"accessSecret": "k", "accessExpire": "1", "refreshTokenExpire": 1})", "failed to parse"},
        {R"({"accessSecret": 5, "accessExpire": 1, "refreshTokenExpire": 1})", "failed to parse"},
        {R"({"accessSecret": "k", "accessExpire": 9223372036854775808, "refreshTokenExpire": 1})", "failed to parse"},
        {"{\"accessSecret\": \"k\",", "failed to parse"},
        {"", "failed to parse"},
        {"[] []", "failed to parse"},
        {"{\"accessSecret\": \"\xff\", \"accessExpire\": 1, \"refreshTokenExpire\": 1}", "failed to read"},
    };
    for (const auto& c : cases) {
        SettingsEnv e;
        e.put(c.content);
        auto s = cfg::load_settings();
        ASSERT_TRUE(s.has_value()) << c.content;
        EXPECT_TRUE(std::regex_match(s->accessSecret, kSecret));
        EXPECT_EQ(s->accessExpire, 31536000);
        EXPECT_EQ(s->refreshTokenExpire, 31536000);
        EXPECT_EQ(cfg::parse_settings_json(read_file(e.file)).value(), *s);
        EXPECT_EQ(mode_of(e.file), 0600);
        std::string log = e.log_text();
        EXPECT_NE(log.find("orvo_config::settings"), std::string::npos) << log;
        EXPECT_NE(log.find("regenerating"), std::string::npos) << c.content;
        EXPECT_NE(log.find(c.reason), std::string::npos) << c.content << "\n" << log;
    }
}

TEST(Settings, ParseErrorsCarryTheirPosition) {
    auto r = cfg::parse_settings_json("{\n  \"accessSecret\": \"k\",\n  \"accessExpire\": 1\n}");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("missing field `refreshTokenExpire` at line ")) << r.error();
}

TEST(Settings, SaveFailuresAreErrors) {
    SettingsEnv e;
    e.tmp.write("Orvo", "a file where the folder should be");
    auto r = cfg::save_settings({"k", 1, 2});
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().to_string().starts_with("config error: failed to create settings directory: "))
        << r.error().to_string();
    auto l = cfg::load_settings();
    ASSERT_FALSE(l.has_value());
    EXPECT_EQ(l.error().kind(), orvo::types::CoreError::Kind::DataDir);
}

TEST(Settings, SaveReplacesTheWholeFile) {
    SettingsEnv e;
    fs::create_directories(e.root);
    e.put(std::string(4096, 'x'));
    ::chmod(e.file.c_str(), 0644);
    ASSERT_TRUE(cfg::save_settings({"abc", 10, 20}).has_value());
    EXPECT_EQ(read_file(e.file), "{\n  \"accessSecret\": \"abc\",\n  \"accessExpire\": 10,\n  \"refreshTokenExpire\": 20\n}");
    EXPECT_EQ(mode_of(e.file), 0600);
    int entries = 0;
    for ([[maybe_unused]] const auto& ent : fs::directory_iterator(e.root)) ++entries;
    EXPECT_EQ(entries, 1);
}
