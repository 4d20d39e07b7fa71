// The skill routes of the real program on a loopback port with its own data
// folder: a new skill's file, switching it off and on as the listing shows
// it, a sealed secret in the program's database, refused names and bodies,
// removal, and an old switched-off folder restored at start.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "net/http_client.h"
#include "support/orvo_process.h"
#include "support/temp_dir.h"

namespace orvo::server::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Drives one real process per test over HTTP and checks the outcome from three sides: the JSON
// answers, the files under the program's home folder and the rows of its database. The request
// helpers all go through call, extension asks for the listing afresh, and text reads the database
// file through a connection of its own while the program runs. Tests check running() before the
// first request, and the steps inside a test build on each other, so their order matters.
struct Program {
    orvo::test::OrvoProcess orvo;
    net::HttpClient http;

    std::string url(const std::string& path) const { return orvo.base_url() + "/api/v1" + path; }
    // Status and body of one request.
    std::pair<int, json> call(net::HttpRequest req) const {
        auto r = http.send(std::move(req));
        EXPECT_TRUE(r);
        // A transport failure becomes status 0 with a null body, so the caller's comparison fails
        // as well instead of reading an empty result.
        if (!r) return {0, nullptr};
        // Parsing with exceptions off turns a body that is not JSON into a discarded value, which
        // equals no expected object, and the status can still be compared.
        return {r->status, json::parse(r->body, nullptr, false)};
    }
    std::pair<int, json> get(const std::string& path) const { return call(net::HttpRequest::get(url(path))); }
    std::pair<int, json> post(const std::string& path, const std::string& body) const {
        return call(net::HttpRequest::post_json(url(path), body));
    }
    std::pair<int, json> put(const std::string& path, const std::string& body) const {
        return call(net::HttpRequest::put_json(url(path), body));
    }
    std::pair<int, json> del(const std::string& path) const { return call(net::HttpRequest::del(url(path))); }

    json extension(const std::string& name) const {
        auto [status, listed] = get("/extensions");
        EXPECT_EQ(status, 200);
        // A listing without this member gives null, and a loop over null makes no turns. The
        // caller then gets null, and asking that for "enabled" yields null again rather than a
        // throw.
        for (const auto& e : listed["extensions"])
            if (e["name"] == name) return e;
        return nullptr;
    }
    fs::path user_skills() const { return orvo.home() / "user" / "skills"; }

    // One text column of the program's database.
    std::optional<std::string> text(const std::string& sql) const {
        sqlite3* db = nullptr;
        std::optional<std::string> out;
        if (sqlite3_open((orvo.home() / "data" / "orvo.db").c_str(), &db) == SQLITE_OK) {
            // The running program may hold a lock on the same file; the read waits up to 5000 ms
            // for it instead of failing at once as busy.
            sqlite3_busy_timeout(db, 5000);
            sqlite3_stmt* st = nullptr;
            // The text is copied into out before the statement is finalized, because SQLite's
            // pointer does not outlive it. A failed prepare or a query without rows leaves out
            // empty.
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
                out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            sqlite3_finalize(st);
        }
        // SQLite usually hands back a handle even when opening fails, so the close stands outside
        // the branch. The statement must be finalized before it, or the connection would stay
        // open.
        sqlite3_close(db);
        return out;
    }
};

TEST(SkillsBinary, ASkillIsWrittenSwitchedAndRemoved) {
    Program p;
    ASSERT_TRUE(p.orvo.running()) << p.orvo.error();

    auto [made_status, made] = p.post("/skills", R"({"name":"notes","content":"Body"})");
    ASSERT_EQ(made_status, 200) << made.dump();
    const fs::path file = p.user_skills() / "notes" / "SKILL.md";
    EXPECT_EQ(made, json({{"name", "notes"}, {"path", file.string()}}));
    EXPECT_EQ(orvo::test::read_file(file), "---\nname: notes\ndescription: notes\n---\nBody");

    // The listing keeps its own member order.
    auto r = p.http.send(net::HttpRequest::get(p.url("/extensions")));
    ASSERT_TRUE(r);
    // Compared as raw text, because json keeps object members sorted by name and parsing would
    // hide the order. The path goes through dump so that it is quoted and escaped as JSON.
    EXPECT_NE(r->body.find(R"({"name":"notes","description":"notes","version":"1.0.0","enabled":true,"source":"user",)"
                           R"("triggers":[],"capabilities":[],"path":)" +
                           json(file.string()).dump() + R"(,"secrets":[],"needsConfiguration":false})"),
              std::string::npos)
        << r->body;

    // The answer gives the state after the switch, so the first toggle of a new skill says false.
    EXPECT_EQ(p.post("/skills/notes/toggle", ""), std::pair(200, json({{"enabled", false}, {"name", "notes"}})));
    EXPECT_TRUE(fs::exists(p.user_skills() / "notes" / "SKILL.md.disabled"));
    EXPECT_EQ(p.extension("notes")["enabled"], false);
    EXPECT_EQ(p.post("/skills/notes/toggle", ""), std::pair(200, json({{"enabled", true}, {"name", "notes"}})));
    EXPECT_EQ(p.extension("notes")["enabled"], true);

    EXPECT_EQ(p.get("/skills/%2E%2E").first, 400);
    // In the raw string the backslash and n stay two characters; the program's JSON parser turns
    // them into the line break that makes the name invalid.
    EXPECT_EQ(p.post("/skills", R"({"name":"a\nb"})"),
              std::pair(400, json({{"error", "validation error: invalid skill name"}})));
    EXPECT_EQ(p.del("/skills/nobody"), std::pair(404, json({{"error", "not found"}})));

    EXPECT_EQ(p.del("/skills/notes"), std::pair(200, json({{"success", true}})));
    EXPECT_FALSE(fs::exists(p.user_skills() / "notes"));
    EXPECT_TRUE(p.extension("notes").is_null());
    // Removing twice is not a silent success: the second call finds no skill.
    EXPECT_EQ(p.del("/skills/notes").first, 404);
}

TEST(SkillsBinary, ASecretIsStoredSealedAndShownOnlyAsConfigured) {
    Program p;
    ASSERT_TRUE(p.orvo.running()) << p.orvo.error();
    // One required secret is declared without a hint, which is why the secrets answer further down
    // carries an empty one.
    const std::string text =
        "---\nname: mailer\ndescription: sends mail\nmetadata:\n  secrets:\n    - key: api_key\n"
        "      label: API key\n      required: true\n---\nSend.\n";
    ASSERT_EQ(p.post("/skills", json({{"name", "mailer"}, {"content", text}}).dump()).first, 200);
    EXPECT_EQ(p.extension("mailer")["needsConfiguration"], true);

    EXPECT_EQ(p.put("/skills/mailer/secrets", R"({"key":"api_key","value":""})"),
              std::pair(400, json({{"error", "validation error: value must not be empty"}})));
    EXPECT_EQ(p.put("/skills/mailer/secrets", R"({"key":"api_key","value":"sk-live-1"})"),
              std::pair(200, json({{"key", "api_key"}, {"success", true}})));
    // Read straight from the table, since no answer shows the stored form: the value must carry
    // the "enc:" mark and must not contain the text that was sent.
    auto stored = p.text("SELECT setting_value FROM plugin_settings WHERE plugin_id = 'skill-mailer' "
                         "AND setting_key = 'api_key' AND is_secret = 1");
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->starts_with("enc:")) << *stored;
    EXPECT_EQ(stored->find("sk-live-1"), std::string::npos);

    auto [status, declared] = p.get("/skills/mailer/secrets");
    EXPECT_EQ(status, 200);
    EXPECT_EQ(declared, json({{"secrets",
                               {{{"configured", true}, {"hint", ""}, {"key", "api_key"}, {"label", "API key"},
                                 {"required", true}}}}}));
    auto listed = p.extension("mailer");
    EXPECT_EQ(listed["needsConfiguration"], false);
    EXPECT_EQ(listed["secrets"][0]["configured"], true);
    // The whole listed element is searched, so the value may not turn up under any member,
    // expected or not.
    EXPECT_EQ(listed.dump().find("sk-live-1"), std::string::npos);

    EXPECT_EQ(p.del("/skills/mailer/secrets/api_key"), std::pair(200, json({{"success", true}})));
    EXPECT_EQ(p.extension("mailer")["needsConfiguration"], true);
}

// A folder switched off the old way is loaded as an ordinary skill until
// the program starts again and restores it, still off.
TEST(SkillsBinary, AnOldSwitchedOffFolderIsRestoredAtStart) {
    Program p;
    ASSERT_TRUE(p.orvo.running()) << p.orvo.error();
    const fs::path old = p.user_skills() / "legacy.disabled";
    fs::create_directories(old);
    // The temporary stream closes the file at the end of the statement, so the text is on disk
    // before the restart.
    std::ofstream(old / "SKILL.md") << "---\nname: legacy\ndescription: old style\n---\nOld.\n";
    // The folder was made while the program was already running, so a second start is needed to
    // have it restored.
    ASSERT_TRUE(p.orvo.restart()) << p.orvo.error();
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(p.user_skills() / "legacy" / "SKILL.md.disabled"));
    EXPECT_EQ(p.extension("legacy")["enabled"], false);
    EXPECT_EQ(p.post("/skills/legacy/toggle", ""), std::pair(200, json({{"enabled", true}, {"name", "legacy"}})));
    EXPECT_EQ(p.extension("legacy")["enabled"], true);
}

}  // namespace
}  // namespace orvo::server::test
