// The skill routes over a real server on a real migrated database, with a
// real skills loader over a private data directory: the files a new skill
// gets, switching a skill by its SKILL.md, names resolved through the
// loader, removal, the secrets of a skill and the extensions listing.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "handler_store_fixture.h"
#include "secrets/credential.h"
#include "server/skills/skill_folders.h"
#include "server/skills/skills_handlers.h"
#include "support/temp_dir.h"
#include "tools/skills/loader.h"

namespace orvo::server::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using orvo::test::read_file;

// Runs the skill handlers in a test server and checks their answers against the skill folders on
// disk, the rows in the store and the loader's own view. A test first writes the folders it needs,
// then calls start(), which loads them, registers the routes and serves, and only then sends
// requests. The loader and the encryptor are shared between the handlers and the fixture, so a
// test can look at the prompt's catalog or open a sealed value without going through a route.
// Folders written after start() show how a route copes with a skill that was not there at loading.
class SkillRoutesTest : public HandlerStoreTest {
protected:
    void SetUp() override {
        HandlerStoreTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be asked
        // for here; otherwise the folders would be made on a fixture that is half set up.
        if (HasFatalFailure()) return;
        // The key comes from a fixed text and must be set before a secret is stored: an encryptor
        // without a key refuses to seal.
        encryptor_.init(secrets::key_from_secret("skill routes test"));
        fs::create_directories(user_root());
        fs::create_directories(installed_root());
    }

    // Loads the skills written so far and starts the routes.
    void start() {
        loader_ = tools::SkillLoader::create(installed_root(), user_root());
        // Set before load(), so the learned folder is known when the skills are read.
        loader_->set_learned_dir(home_ / "learned" / "skills");
        loader_->load();
        // The handlers get the same loader the fixture keeps, so in_catalog sees what a request
        // changed, and the encryptor by address, so encryptor_ can open what a route sealed.
        register_skills_handlers({loader_, store_, &encryptor_}, parts_.api);
        serve();
    }

    fs::path user_root() const { return home_ / "user" / "skills"; }
    fs::path installed_root() const { return home_ / "orvo" / "skills"; }

    // The extra text lands inside the front matter and has to be whole lines that end in a line
    // break. For example, name "low" with "priority: -1" gives the name line, the description "the
    // low skill", the priority line, the closing dashes and then "Do low." as the body.
    static std::string skill_text(const std::string& name, const std::string& extra = "") {
        return "---\nname: " + name + "\ndescription: the " + name + " skill\n" + extra + "---\nDo " + name + ".\n";
    }
    // Folder and front matter name are given apart, so that a test can make them differ. The file
    // name can be changed too, for a skill file in another letter case.
    void write_skill(const fs::path& folder, const std::string& name, const std::string& extra = "",
                     const std::string& file = "SKILL.md") {
        fs::create_directories(folder);
        std::ofstream(folder / file) << skill_text(name, extra);
    }

    // The listed extension of that name, or null.
    json extension(const std::string& name) {
        // Fetched again at each call, so two calls around a request show the state before and
        // after it.
        const json listed = ok_json(get("/extensions"));
        for (const auto& e : listed["extensions"])
            if (e["name"] == name) return e;
        return nullptr;
    }
    // Whether the prompt's catalog offers the skill (by the description the
    // files of write_skill and POST give it).
    bool in_catalog(const std::string& description) const {
        // A substring search. Callers end their text with a line break, so that "notes: notes"
        // matches a whole description and not just the beginning of a longer one.
        return loader_->catalog().find(description) != std::string::npos;
    }

    // The handlers hold its address, so it lives in the fixture and not inside start().
    secrets::CredentialEncryptor encryptor_;
    std::shared_ptr<tools::SkillLoader> loader_;
};

TEST_F(SkillRoutesTest, ANewSkillGetsItsFrontMatterAndIsLoadedAtOnce) {
    start();
    auto made = ok_json(post("/skills", R"({"name":"notes","content":"Body"})"));
    const fs::path file = user_root() / "notes" / "SKILL.md";
    EXPECT_EQ(made, json({{"name", "notes"}, {"path", file.string()}}));
    EXPECT_EQ(read_file(file), "---\nname: notes\ndescription: notes\n---\nBody");
    // Reading answers the file as it was written, generated front matter included, and not the
    // bare "Body" that was posted.
    EXPECT_EQ(ok_json(get("/skills/notes")), json({{"content", "---\nname: notes\ndescription: notes\n---\nBody"},
                                                    {"name", "notes"}}));
    EXPECT_EQ(get("/skills/notes/content").body, get("/skills/notes").body);
    EXPECT_TRUE(in_catalog("notes: notes\n"));

    // The listing's own member order, not name order.
    const std::string listed = get("/extensions").body;
    // Matched as raw text: parsed into json the members would be sorted by name, and any order
    // would pass.
    const std::string element = R"({"name":"notes","description":"notes","version":"1.0.0","enabled":true,)"
                                R"("source":"user","triggers":[],"capabilities":[],"path":)" +
                                json(file.string()).dump() + R"(,"secrets":[],"needsConfiguration":false})";
    EXPECT_NE(listed.find(element), std::string::npos) << listed;
    EXPECT_TRUE(listed.starts_with(R"({"extensions":[)")) << listed;
}

// What POST writes for each content and name; every generated file loads
// under the name it was given.
TEST_F(SkillRoutesTest, TheWrittenFileForEachContentAndName) {
    start();
    // The posted body, the folder expected under the user root and the exact bytes of its
    // SKILL.md. In the first case the content brings its own front matter, which is recognised
    // after leading blanks, and the file is the content unchanged. "- item" starts with a single
    // dash, which is not front matter, so it gets a generated one.
    struct Case {
        const char* body;
        const char* folder;
        const char* text;
    } cases[] = {
        {R"({"name":"own","content":"  ---\nname: own\ndescription: mine\n---\nX"})", "own",
         "  ---\nname: own\ndescription: mine\n---\nX"},
        {R"({"name":"empty"})", "empty", "---\nname: empty\ndescription: empty\n---\n"},
        {R"({"name":"listy","content":"- item"})", "listy", "---\nname: listy\ndescription: listy\n---\n- item"},
        // Plain, YAML would read these as a number, a boolean or null.
        {R"({"name":"123"})", "123", "---\nname: \"123\"\ndescription: \"123\"\n---\n"},
        {R"({"name":"true"})", "true", "---\nname: \"true\"\ndescription: \"true\"\n---\n"},
        {R"({"name":"null"})", "null", "---\nname: \"null\"\ndescription: \"null\"\n---\n"},
        {R"({"name":"no"})", "no", "---\nname: \"no\"\ndescription: \"no\"\n---\n"},
        {R"({"name":"web-3"})", "web-3", "---\nname: web-3\ndescription: web-3\n---\n"},
        // A colon, a comment sign, a leading dash and quotes stay one scalar.
        {R"({"name":"a: b #c"})", "a: b #c", "---\nname: \"a: b #c\"\ndescription: \"a: b #c\"\n---\n"},
        {R"({"name":"-x \"y\" \\z"})", "-x \"y\" \\z",
         "---\nname: \"-x \\\"y\\\" \\\\z\"\ndescription: \"-x \\\"y\\\" \\\\z\"\n---\n"},
    };
    // The skills pile up in one data folder, and each new one is added beside those before it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        ok_json(post("/skills", c.body));
        EXPECT_EQ(read_file(user_root() / c.folder / "SKILL.md"), c.text);
    }
    // The lookup compares with a string, so finding "123" or "true" shows that the quotes kept the
    // name a string when the file was loaded. Unquoted, the YAML value would have had another
    // type.
    for (const char* name : {"empty", "listy", "123", "true", "null", "no", "web-3"}) EXPECT_FALSE(extension(name).is_null()) << name;

    // A second POST overwrites SKILL.md and keeps the folder's other files.
    std::ofstream(user_root() / "empty" / "notes.txt") << "keep";
    // The new content has no front matter, so a fresh one is generated from the name, just as for
    // a new skill.
    ok_json(post("/skills", R"({"name":"empty","content":"Again"})"));
    EXPECT_EQ(read_file(user_root() / "empty" / "SKILL.md"), "---\nname: empty\ndescription: empty\n---\nAgain");
    EXPECT_EQ(read_file(user_root() / "empty" / "notes.txt"), "keep");
}

TEST_F(SkillRoutesTest, ABadNameIsRefusedByEveryRouteAndTouchesNothing) {
    // One good skill is in place first, so that the count at the end would also notice its loss.
    write_skill(user_root() / "kept", "kept");
    start();
    const json refused = {{"error", "validation error: invalid skill name"}};
    // Names that point at a folder itself or its parent, an empty one, one with a separator, and
    // control characters: line break, tab, NUL and U+0085 from the second control range. The
    // escapes stay unread in the raw strings and become characters in the server's JSON parser.
    for (const char* body : {R"({"name":".."})", R"({"name":"."})", R"({"name":""})", R"({"name":"a/b"})",
                             R"({"name":"a\nb"})", R"({"name":"tab\there"})", R"({"name":"nul\u0000"})",
                             R"({"name":"c1\u0085"})"}) {
        SCOPED_TRACE(body);
        auto res = post("/skills", body);
        EXPECT_EQ(res.status, 400);
        EXPECT_EQ(body_json(res), refused);
    }
    // A missing name has an error of its own, distinct from the empty name above, which is refused
    // as invalid.
    EXPECT_EQ(body_json(post("/skills", R"({"content":"x"})")), json({{"error", "validation error: name required"}}));
    // A name longer than a file name can be is the caller's fault too.
    for (std::size_t length : {std::size_t{256}, std::size_t{1'000'000}}) {
        SCOPED_TRACE(length);
        auto res = post("/skills", json{{"name", std::string(length, 'A')}, {"content", "x"}}.dump());
        EXPECT_EQ(res.status, 400);
        EXPECT_EQ(body_json(res), refused);
    }
    // A ".." segment is refused before any handler runs; other bad names by
    // the handlers.
    EXPECT_EQ(get("/skills/%2E%2E").status, 400);
    EXPECT_EQ(get("/skills/%2E%2E/content").status, 400);
    EXPECT_EQ(post("/skills/.%2E/toggle", "").status, 400);
    EXPECT_EQ(put("/skills/%2E%2E", R"({"content":"x"})").status, 400);
    EXPECT_EQ(del("/skills/%2E%2E").status, 400);
    EXPECT_EQ(get("/skills/%2E").status, 400);
    // %0A is a line break, %09 a tab and %2F a slash. The encoded slash does not split the path
    // into more segments: the handler receives "a/b" as one name and refuses it.
    for (const char* path : {"/skills/a%0Ab", "/skills/a%09b/toggle", "/skills/a%2Fb/content"}) {
        SCOPED_TRACE(path);
        // Toggling is a POST and reading a GET; with the wrong method the request would not reach
        // the handler whose refusal is checked.
        auto res = std::string(path).ends_with("toggle") ? post(path, "") : get(path);
        EXPECT_EQ(res.status, 400);
        EXPECT_EQ(body_json(res), refused);
    }
    EXPECT_EQ(body_json(del("/skills/a%0Ab")), refused);
    EXPECT_EQ(body_json(put("/skills/a%0Ab", R"({"content":"x"})")), refused);
    // Only the folders the test made.
    std::size_t entries = 0;
    // The walk starts one level above the skills folder, so a file written through ".." into the
    // user folder would be counted as well. The starting folder itself is not an entry.
    for (auto it = fs::recursive_directory_iterator(home_ / "user"); it != fs::recursive_directory_iterator(); ++it)
        ++entries;
    EXPECT_EQ(entries, 3u);  // skills, skills/kept, skills/kept/SKILL.md
}

TEST_F(SkillRoutesTest, ToggleRenamesTheSkillFileAndTheLoaderFollows) {
    start();
    ok_json(post("/skills", R"({"name":"notes","content":"Body"})"));
    const fs::path folder = user_root() / "notes";

    // On or off is kept in the file name alone: the same file is renamed, and its text stays as it
    // was.
    EXPECT_EQ(ok_json(post("/skills/notes/toggle", "")), json({{"enabled", false}, {"name", "notes"}}));
    EXPECT_TRUE(fs::exists(folder / "SKILL.md.disabled"));
    EXPECT_FALSE(fs::exists(folder / "SKILL.md"));
    EXPECT_EQ(extension("notes")["enabled"], false);
    // A skill that is off stays in the listing, so that it can be switched on again, but the
    // prompt no longer offers it.
    EXPECT_FALSE(in_catalog("notes: notes\n"));
    // Read and change reach the switched-off file; it stays off.
    EXPECT_EQ(ok_json(get("/skills/notes"))["content"], "---\nname: notes\ndescription: notes\n---\nBody");
    // A change replaces the whole text, front matter included; the new description in the listing
    // shows that the loader has read the file again.
    ok_json(put("/skills/notes", R"({"content":"---\nname: notes\ndescription: changed\n---\nNew"})"));
    EXPECT_EQ(read_file(folder / "SKILL.md.disabled"), "---\nname: notes\ndescription: changed\n---\nNew");
    EXPECT_EQ(extension("notes")["description"], "changed");
    EXPECT_EQ(extension("notes")["enabled"], false);
    // Writing it anew keeps it off: the switched-off file is the one written.
    auto rewritten = ok_json(post("/skills", R"({"name":"notes","content":"---\nname: notes\ndescription: changed\n---\nNew"})"));
    // The returned path names the file really written, which need not be SKILL.md.
    EXPECT_EQ(rewritten["path"], (folder / "SKILL.md.disabled").string());
    EXPECT_FALSE(fs::exists(folder / "SKILL.md"));
    EXPECT_EQ(extension("notes")["enabled"], false);

    EXPECT_EQ(ok_json(post("/skills/notes/toggle", "")), json({{"enabled", true}, {"name", "notes"}}));
    EXPECT_TRUE(fs::exists(folder / "SKILL.md"));
    EXPECT_EQ(extension("notes")["enabled"], true);
    // The catalog now carries the description changed while the skill was off, so switching on
    // loads the current text and not the one from before.
    EXPECT_TRUE(in_catalog("notes: changed\n"));

    EXPECT_EQ(body_json(post("/skills/nobody/toggle", "")), json({{"error", "not found"}}));
}

// A folder holding both files is never renamed over: the toggle fails and
// both texts stay.
TEST_F(SkillRoutesTest, AToggleThatWouldReplaceAFileFailsAndLosesNothing) {
    write_skill(user_root() / "both", "both");
    // SKILL.md makes the skill count as on, so the toggle wants the name SKILL.md.disabled, which
    // this file already holds.
    std::ofstream(user_root() / "both" / "SKILL.md.disabled") << "older text";
    start();
    auto res = post("/skills/both/toggle", "");
    EXPECT_EQ(res.status, 500);
    // The system's own error is passed on: 17 is the number Linux gives to "file exists".
    EXPECT_EQ(body_json(res), json({{"error", "io error: File exists (os error 17)"}}));
    EXPECT_EQ(read_file(user_root() / "both" / "SKILL.md"), skill_text("both"));
    EXPECT_EQ(read_file(user_root() / "both" / "SKILL.md.disabled"), "older text");
}

// Folders switched off the old way ("{name}.disabled") are loaded as
// ordinary skills; at start they become the plain folder with
// SKILL.md.disabled, still off. One made later is switched on by a toggle.
TEST_F(SkillRoutesTest, OldSwitchedOffFoldersAreRestored) {
    write_skill(user_root() / "old.disabled", "old");
    // Its front matter says "taken-old", so that it does not compete for a name with the plain
    // "taken" folder; the clash is between the folder names alone.
    write_skill(user_root() / "taken.disabled", "taken-old");
    write_skill(user_root() / "taken", "taken");
    start();
    EXPECT_TRUE(fs::exists(user_root() / "old" / "SKILL.md.disabled"));
    EXPECT_FALSE(fs::exists(user_root() / "old.disabled"));
    EXPECT_EQ(extension("old")["enabled"], false);
    // Searched without the name in front, so the description would be found under whatever name
    // the skill were offered.
    EXPECT_FALSE(in_catalog(": the old skill\n"));
    // The plain name is taken: that folder stays as it is.
    EXPECT_TRUE(fs::exists(user_root() / "taken.disabled" / "SKILL.md"));

    // Written after start(), so the restoring is already over, and the test does not reload. The
    // toggle has to find the folder itself, takes the suffix as "off" and so answers with enabled
    // true.
    write_skill(user_root() / "later.disabled", "later");
    EXPECT_EQ(ok_json(post("/skills/later/toggle", "")), json({{"enabled", true}, {"name", "later"}}));
    EXPECT_TRUE(fs::exists(user_root() / "later" / "SKILL.md"));
    EXPECT_FALSE(fs::exists(user_root() / "later.disabled"));
    EXPECT_EQ(extension("later")["enabled"], true);
}

// The listing names a skill by its front matter; toggle and removal find
// its folder through the loader. Installed skills are not changed here.
TEST_F(SkillRoutesTest, NamesResolveThroughTheLoaderAndOnlyUserSkillsChange) {
    // The folder is called "some-folder" while the skill is called "filed"; a route that built the
    // path from the name would find nothing.
    write_skill(user_root() / "some-folder", "filed");
    write_skill(installed_root() / "shipped", "shipped");
    start();
    EXPECT_EQ(ok_json(post("/skills/filed/toggle", ""))["enabled"], false);
    // The switch renames the file and leaves the folder's own name alone.
    EXPECT_TRUE(fs::exists(user_root() / "some-folder" / "SKILL.md.disabled"));
    EXPECT_EQ(ok_json(get("/skills/filed"))["content"], skill_text("filed"));

    // The skill exists but may not be changed, so the answer is a conflict (409) rather than "not
    // found".
    const json refused = {{"error", "skill 'shipped' is not a user skill: only user skills can be switched or removed"}};
    auto toggled = post("/skills/shipped/toggle", "");
    EXPECT_EQ(toggled.status, 409);
    EXPECT_EQ(body_json(toggled), refused);
    auto removed = del("/skills/shipped");
    EXPECT_EQ(removed.status, 409);
    EXPECT_EQ(body_json(removed), refused);
    EXPECT_TRUE(fs::exists(installed_root() / "shipped" / "SKILL.md"));
    // Reading looks among the user's skills only, so an installed one is missing there although
    // the listing shows it.
    EXPECT_EQ(get("/skills/shipped").status, 404);
    EXPECT_EQ(extension("shipped")["source"], "installed");

    EXPECT_EQ(ok_json(del("/skills/filed")), json({{"success", true}}));
    // Removal takes the whole folder that the loader names, not one derived from the skill's name.
    EXPECT_FALSE(fs::exists(user_root() / "some-folder"));
    EXPECT_TRUE(extension("filed").is_null());
}

TEST_F(SkillRoutesTest, RemovalAnswersNotFoundForNothingAndForgetsTheUpdatePreferences) {
    write_skill(user_root() / "bought", "bought");
    // The id is written with blanks and a line break around it; it matches the row 'art-7' only if
    // they are trimmed off.
    std::ofstream(user_root() / "bought" / ".artifact_id") << "  art-7\n";
    start();
    // Two rows share the id and differ in type, so a removal that went by the id alone would leave
    // 0 rows and not the expected 1.
    sql("INSERT INTO artifact_update_prefs (artifact_id, artifact_type) VALUES ('art-7', 'skill'), ('art-7', 'agent')");

    auto missing = del("/skills/nothing-here");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(body_json(missing), json({{"error", "not found"}}));

    EXPECT_EQ(ok_json(del("/skills/bought")), json({{"success", true}}));
    EXPECT_FALSE(fs::exists(user_root() / "bought"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM artifact_update_prefs WHERE artifact_id = 'art-7'"), 1);  // the agent's
    EXPECT_TRUE(extension("bought").is_null());
    // Once the folder is gone, a second removal is answered like one of a skill that never
    // existed.
    EXPECT_EQ(del("/skills/bought").status, 404);
}

TEST_F(SkillRoutesTest, ReadAndChangeOfMissingSkills) {
    // The file is named skill.md, in lower case, and is the folder's only one.
    write_skill(user_root() / "lower", "lower", "", "skill.md");
    start();
    EXPECT_EQ(get("/skills/none").status, 404);
    // Changing never creates: a missing skill gives 404 and no folder appears. Creating is left to
    // POST.
    EXPECT_EQ(put("/skills/none", R"({"content":"x"})").status, 404);
    EXPECT_FALSE(fs::exists(user_root() / "none"));
    // A file named in another letter case is the skill file.
    EXPECT_EQ(ok_json(get("/skills/lower"))["content"], skill_text("lower"));
    // A body without "content" is accepted and leaves the text as it is.
    EXPECT_EQ(ok_json(put("/skills/lower", "{}")), json({{"name", "lower"}, {"success", true}}));
    EXPECT_EQ(read_file(user_root() / "lower" / "skill.md"), skill_text("lower"));
    // The text is written exactly as sent, without the front matter a POST would add, and into the
    // existing file, so no second file appears beside it.
    ok_json(put("/skills/lower", R"({"content":"exact"})"));
    EXPECT_EQ(read_file(user_root() / "lower" / "skill.md"), "exact");
    EXPECT_FALSE(fs::exists(user_root() / "lower" / "SKILL.md"));
}

// Three entries with different gaps. api_key is complete. region has neither label nor hint, which
// are answered as empty strings, and its "yes" is a string and not a boolean, so it counts as not
// required. The entry without a key is dropped from the answers.
constexpr const char* kDeclared =
    "metadata:\n  secrets:\n    - key: api_key\n      label: API key\n      hint: from the dashboard\n"
    "      required: true\n    - key: region\n      required: \"yes\"\n    - label: no key\n";

TEST_F(SkillRoutesTest, ASecretIsSealedAndFlipsConfigured) {
    write_skill(user_root() / "mailer", "mailer", kDeclared);
    start();
    // The state before any value is stored. It is compared again after the removal, which has to
    // lead back to exactly this.
    const json none = {{"secrets",
                        {{{"configured", false}, {"hint", "from the dashboard"}, {"key", "api_key"}, {"label", "API key"},
                          {"required", true}},
                         {{"configured", false}, {"hint", ""}, {"key", "region"}, {"label", ""}, {"required", false}}}}};
    EXPECT_EQ(ok_json(get("/skills/mailer/secrets")), none);
    // True because api_key is required and has no value. region is not required, so storing
    // api_key alone is enough to turn this false further down, although region is still unset.
    EXPECT_EQ(extension("mailer")["needsConfiguration"], true);
    EXPECT_NE(get("/extensions").body.find(R"("secrets":[{"key":"api_key","label":"API key","hint":"from the dashboard",)"
                                           R"("required":true,"configured":false},{"key":"region","label":"","hint":"",)"
                                           R"("required":false,"configured":false}],"needsConfiguration":true})"),
              std::string::npos);

    EXPECT_EQ(ok_json(put("/skills/mailer/secrets", R"({"key":"api_key","value":"sk-123"})")),
              json({{"key", "api_key"}, {"success", true}}));
    // The row belongs to the plugin "skill-" plus the skill's name, so for mailer it is
    // skill-mailer.
    auto stored = opt_text("SELECT setting_value FROM plugin_settings WHERE plugin_id = 'skill-mailer' AND "
                           "setting_key = 'api_key' AND is_secret = 1");
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->starts_with("enc:")) << *stored;
    EXPECT_EQ(stored->find("sk-123"), std::string::npos);
    // Opening the stored text with the fixture's key gives the value back, so it was really sealed
    // with that key and not just marked or mangled.
    EXPECT_EQ(encryptor_.decrypt(*stored).value_or(""), "sk-123");
    EXPECT_EQ(ok_json(get("/skills/mailer/secrets"))["secrets"][0]["configured"], true);
    EXPECT_EQ(extension("mailer")["needsConfiguration"], false);
    EXPECT_EQ(extension("mailer")["secrets"][0]["configured"], true);
    EXPECT_EQ(get("/skills/mailer/secrets").body.find("sk-123"), std::string::npos);

    // A second value replaces the first in the same row.
    ok_json(put("/skills/mailer/secrets", R"({"key":"api_key","value":"sk-456"})"));
    // Counts all rows of the skill, so an earlier value left beside the new one would show as 2.
    EXPECT_EQ(count("SELECT COUNT(*) FROM plugin_settings WHERE plugin_id = 'skill-mailer'"), 1);

    EXPECT_EQ(ok_json(del("/skills/mailer/secrets/api_key")), json({{"success", true}}));
    EXPECT_EQ(ok_json(get("/skills/mailer/secrets")), none);
    EXPECT_EQ(extension("mailer")["needsConfiguration"], true);
    // Removing a secret that was never stored succeeds, unlike removing a skill that does not
    // exist.
    EXPECT_EQ(ok_json(del("/skills/mailer/secrets/never")), json({{"success", true}}));
}

TEST_F(SkillRoutesTest, SecretBodiesAreCheckedKeyFirst) {
    start();
    // A member of the wrong type counts as missing: the number 7 as key gives "key required", and
    // false as value gives "value required". With both missing the key is named first. An array
    // body has no members at all and so ends at the key too. An empty value is present and gets
    // its own error.
    struct Case {
        const char* body;
        const char* error;
    } cases[] = {
        {R"({"key":"k"})", "validation error: value required"},
        {R"({"value":"v"})", "validation error: key required"},
        {R"({})", "validation error: key required"},
        {R"({"key":"k","value":""})", "validation error: value must not be empty"},
        {R"({"key":7,"value":"v"})", "validation error: key required"},
        {R"({"key":"k","value":false})", "validation error: value required"},
        {R"([1])", "validation error: key required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto res = put("/skills/mailer/secrets", c.body);
        EXPECT_EQ(res.status, 400);
        EXPECT_EQ(body_json(res), json({{"error", c.error}}));
    }
    // The table is empty over all skills, so none of the refused bodies left a row under any name.
    EXPECT_EQ(count("SELECT COUNT(*) FROM plugin_settings"), 0);
    // Any name and key are stored; GET needs a loaded skill.
    ok_json(put("/skills/ghost/secrets", R"({"key":"","value":"v"})"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM plugin_settings WHERE plugin_id = 'skill-ghost' AND is_secret = 1"), 1);
    EXPECT_EQ(get("/skills/ghost/secrets").status, 404);
}

// A key that holds a plain setting of the skill is not turned into a
// secret: the setting keeps its value and stays plain.
TEST_F(SkillRoutesTest, ASecretOverAPlainSettingIsRefused) {
    write_skill(user_root() / "mailer", "mailer", kDeclared);
    start();
    sql("INSERT INTO plugin_registry (id, name, plugin_type, display_name, is_installed) "
        "VALUES ('skill-mailer', 'mailer', 'skill', 'mailer', 1)");
    // The same plugin and key that the route would use, but marked as not secret.
    sql("INSERT INTO plugin_settings (id, plugin_id, setting_key, setting_value, is_secret) "
        "VALUES ('p1', 'skill-mailer', 'api_key', 'plain value', 0)");
    // The conflict is reported before anything is written; the row is then looked up with
    // is_secret = 0 to show that value and mark are both unchanged.
    auto res = put("/skills/mailer/secrets", R"({"key":"api_key","value":"sk-1"})");
    EXPECT_EQ(res.status, 409);
    EXPECT_EQ(body_json(res), json({{"error", "'api_key' is a plain setting of skill 'mailer', not a secret"}}));
    EXPECT_EQ(opt_text("SELECT setting_value FROM plugin_settings WHERE id = 'p1' AND is_secret = 0"), "plain value");
    // Removing the secret leaves the plain setting.
    ok_json(del("/skills/mailer/secrets/api_key"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM plugin_settings WHERE id = 'p1'"), 1);
    // A plain row under the declared key does not count as a configured secret.
    EXPECT_EQ(ok_json(get("/skills/mailer/secrets"))["secrets"][0]["configured"], false);
}

TEST_F(SkillRoutesTest, WithoutAKeyTheEncryptorsTextIsAnswered) {
    // Never given a key, so sealing fails. The steps of start() are written out because start()
    // would hand over the fixture's encryptor, which has one.
    secrets::CredentialEncryptor keyless;
    loader_ = tools::SkillLoader::create(installed_root(), user_root());
    loader_->load();
    register_skills_handlers({loader_, store_, &keyless}, parts_.api);
    serve();
    auto res = put("/skills/mailer/secrets", R"({"key":"k","value":"v"})");
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(body_json(res), json({{"error", "encryption failed: credential encryptor not initialized"}}));
    // The failure leaves no row behind, so the value is not kept unsealed in place of the sealed
    // one.
    EXPECT_EQ(count("SELECT COUNT(*) FROM plugin_settings"), 0);
}

// Priority first, then names in byte order; skills of an agent are left
// out; the bundled skills have no file.
TEST_F(SkillRoutesTest, TheListingOrderAndWhatItLeavesOut) {
    // Priorities 5 and -1 stand around skills that set none. Expected is high, ant, bee, low. bee
    // is written before ant, so the order of writing would not give this result.
    write_skill(user_root() / "low", "low", "priority: -1\n");
    write_skill(user_root() / "high", "high", "priority: 5\n");
    write_skill(user_root() / "bee", "bee");
    write_skill(user_root() / "ant", "ant");
    // The declaration is a number where a list belongs; the skill still loads and simply has no
    // secrets.
    write_skill(user_root() / "odd", "odd", "metadata:\n  secrets: 7\n");
    // Lies in the learned folder under an agent, and that is what keeps it out of the listing.
    write_skill(home_ / "learned" / "skills" / "agent-1" / "mine", "mine");
    start();
    const json listed = ok_json(get("/extensions"));
    std::vector<std::string> names;
    for (const auto& e : listed["extensions"]) names.push_back(e["name"]);
    // The position of a name in the listing, or names.size() when it is absent. Positions are
    // compared instead of the whole list because the bundled skills are listed too.
    auto at = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
    EXPECT_LT(at("high"), at("ant"));
    EXPECT_LT(at("ant"), at("bee"));
    EXPECT_LT(at("bee"), at("low"));
    // Equal to the size means that the name was not found.
    EXPECT_EQ(at("mine"), static_cast<std::ptrdiff_t>(names.size()));
    EXPECT_EQ(extension("odd")["secrets"], json::array());
    EXPECT_EQ(extension("odd")["needsConfiguration"], false);
    // Looks for at least one installed skill whose path is null. This test writes none into the
    // installed folder, so it has to be a bundled one.
    bool bundled_without_path = false;
    for (const auto& e : listed["extensions"])
        bundled_without_path = bundled_without_path || (e["source"] == "installed" && e["path"].is_null());
    EXPECT_TRUE(bundled_without_path);
}

}  // namespace
}  // namespace orvo::server::test
