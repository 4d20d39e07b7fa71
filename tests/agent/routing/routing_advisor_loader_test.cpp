// ADVISOR.md files and the advisor registry: the file format with its
// defaults and errors, the one-level folder walk, and the registry that puts
// the stored advisors over the files of the same name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "agent/routing/advisor_file.h"
#include "agent/routing/advisor_loader.h"
#include "db/store.h"
#include "support/log_capture.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"

namespace orvo::agent::routing {
namespace {

namespace fs = std::filesystem;

// Wraps front matter and body into the text of an advisor file. `front` must end in a newline,
// because the closing marker is appended straight after it and has to start its own line.
std::string file(const std::string& front, const std::string& body = "Persona text.") {
    return "---\n" + front + "---\n" + body + "\n";
}

// Holds just the three required fields. The trailing newline lets a test append further fields
// before passing it to `file`.
const std::string kMinimal = "name: skeptic\nrole: critic\ndescription: Doubts\n";

// Parses from text alone, so what is checked here is the format and its defaults, without a folder
// or registry.
TEST(AdvisorFile, ReadsFieldsAndDefaults) {
    // The blank line, the indent and the trailing spaces around the body must all be gone from
    // `persona`.
    auto a = parse_advisor(file(kMinimal, "\n  You question plans.  \n"));
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->name, "skeptic");
    EXPECT_EQ(a->role, "critic");
    EXPECT_EQ(a->description, "Doubts");
    EXPECT_EQ(a->priority, 0);
    EXPECT_TRUE(a->enabled);
    EXPECT_FALSE(a->memory_access);
    EXPECT_EQ(a->timeout_seconds, 30);
    EXPECT_EQ(a->persona, "You question plans.");
    // Text that came from no file has no path; the folder walk is what yields advisors with one.
    EXPECT_FALSE(a->file_path);

    // `colour` and `extra` are unknown fields and must not make the parse fail, unlike a known
    // field with a wrong type.
    auto full = parse_advisor(file(kMinimal +
                                   "priority: -5\nenabled: false\nmemory_access: true\ntimeout_seconds: 12\n"
                                   "colour: blue\nextra: [1, 2]\n"));
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->priority, -5);
    EXPECT_FALSE(full->enabled);
    EXPECT_TRUE(full->memory_access);
    EXPECT_EQ(full->timeout_seconds, 12);

    // A name of spaces is not empty; an empty description is allowed.
    auto spaces = parse_advisor(file("name: \"  \"\nrole: r\ndescription: \"\"\n"));
    ASSERT_TRUE(spaces) << spaces.error();
    EXPECT_EQ(spaces->name, "  ");
    EXPECT_EQ(spaces->description, "");

    // A closing line of four dashes leaves one dash at the body's start.
    auto dash = parse_advisor("---\n" + kMinimal + "----\nBody");
    ASSERT_TRUE(dash) << dash.error();
    EXPECT_EQ(dash->persona, "-\nBody");
    // Blank lines before the opening marker are skipped.
    EXPECT_TRUE(parse_advisor("\n\n" + file(kMinimal)));
}

// Goes through the ways a file can fail: missing markers, bad YAML, then values that parse but are
// refused.
TEST(AdvisorFile, RefusesBadFiles) {
    struct Case {
        std::string text;
        std::string error;  // the whole text, or its start when it ends in "..."
    };
    // The order of the checks shows in the last case: with name and role both empty, the name is
    // reported. The time-out 3000000000 is above the i32 maximum of 2147483647 and is refused, not
    // narrowed. A repeated field is an error too, so neither value silently wins.
    const std::vector<Case> cases = {
        {"name: a\n", "no YAML frontmatter found (must start with ---)"},
        {"intro\n" + file(kMinimal), "no YAML frontmatter found (must start with ---)"},
        {"---", "no closing --- found for frontmatter"},
        {"---\n" + kMinimal, "no closing --- found for frontmatter"},
        {file("name: a\nrole: b\n"), "YAML parse error: missing field `description`"},
        {file("role: b\ndescription: c\n"), "YAML parse error: missing field `name`"},
        {"---\n\n---\nbody", "YAML parse error: missing field `name`"},
        {file(kMinimal + "timeout_seconds: 3000000000\n"),
         "YAML parse error: timeout_seconds: invalid value: integer `3000000000`, expected i32..."},
        {file(kMinimal + "priority: high\n"), "YAML parse error: priority: invalid type: string \"high\", expected i32..."},
        {file(kMinimal + "enabled: yes\n"), "YAML parse error: enabled: invalid type..."},
        {file(kMinimal + "name: again\n"), "YAML parse error: duplicate field `name`..."},
        {file("- a\n- b\n"), "YAML parse error: invalid type: sequence, expected struct Advisor..."},
        {file("name: \"\"\nrole: r\ndescription: d\n"), "advisor name is required"},
        {file("name: n\nrole: \"\"\ndescription: d\n"), "advisor role is required"},
        {file("name: \"\"\nrole: \"\"\ndescription: d\n"), "advisor name is required"},
    };
    for (const auto& c : cases) {
        auto a = parse_advisor(c.text);
        ASSERT_FALSE(a) << c.text;
        // Drops the three dots and compares the start, so the rest of the parser's message is free
        // to vary.
        if (c.error.ends_with("...")) {
            EXPECT_TRUE(a.error().starts_with(c.error.substr(0, c.error.size() - 3))) << c.text << "\n" << a.error();
        } else {
            EXPECT_EQ(a.error(), c.error) << c.text;
        }
    }
}

// The whole name has to match once letter case is ignored; a prefix or suffix spoils it.
TEST(AdvisorFile, FileNameInAnyLetterCase) {
    for (const char* yes : {"ADVISOR.md", "advisor.md", "Advisor.MD"}) EXPECT_TRUE(is_advisor_file_name(yes)) << yes;
    for (const char* no : {"ADVISOR.md~", "ADVISOR", "ADVISOR.markdown", ".ADVISOR.md", "ADVİSOR.md", ""})
        EXPECT_FALSE(is_advisor_file_name(no)) << no;
}

// Makes a valid file whose persona repeats the name, so a test can tell that the body and the
// front matter came from the same file.
std::string advisor_file(const std::string& name, const std::string& role = "critic") {
    return file("name: " + name + "\nrole: " + role + "\ndescription: d\n", "I am " + name + ".");
}

// Sorts because a directory walk promises no order. Duplicates are kept, so an advisor read
// through two folders shows up twice.
std::vector<std::string> names(const std::vector<Advisor>& list) {
    std::vector<std::string> out;
    for (const auto& a : list) out.push_back(a.name);
    std::sort(out.begin(), out.end());
    return out;
}

// Mixes folders that count with ones that don't, then checks both the advisors returned and the
// warnings logged.
TEST(AdvisorFolder, ReadsOneLevelOfSubFolders) {
    test::TempDir dir;
    dir.write("one/ADVISOR.md", advisor_file("one"));
    dir.write("two/advisor.md", advisor_file("two"));
    dir.write("ADVISOR.md", advisor_file("top"));                 // directly in the folder
    dir.write("deep/inner/ADVISOR.md", advisor_file("deep"));     // two levels down
    dir.write("three/notes.txt", "not an advisor");
    dir.write("three/Advisor.MD", advisor_file("three"));
    fs::create_symlink(dir / "one", dir / "linked");              // a link to a folder is a folder
    test::LogCapture logs;
    dir.write("bad/ADVISOR.md", "no front matter");
    // The YAML here is sound and the fault is the empty role, so this covers a refused value next
    // to the missing front matter of `bad`.
    dir.write("norole/ADVISOR.md", file("name: x\nrole: \"\"\ndescription: d\n"));

    const auto list = load_advisors(dir.path());
    // "one" appears twice, from its own folder and through the link `linked`. "top" and "deep" are
    // absent because their files lie one level too high and one too low.
    EXPECT_EQ(names(list), (std::vector<std::string>{"one", "one", "three", "two"}));
    for (const auto& a : list) {
        ASSERT_TRUE(a.file_path);
        EXPECT_TRUE(is_advisor_file_name(a.file_path->filename().string()));
        EXPECT_EQ(a.persona, "I am " + a.name + ".");
    }
    const std::string text = logs.text();
    // The two warnings are for `bad` and `norole`. One faulty file must not stop the walk, and the
    // files at the wrong level raise no parse warning.
    EXPECT_EQ(test::LogCapture::count(text, "failed to parse ADVISOR.md"), 2u) << text;
    EXPECT_NE(text.find((dir / "bad" / "ADVISOR.md").string()), std::string::npos) << text;
    EXPECT_NE(text.find("advisor role is required"), std::string::npos) << text;
}

// Either name is accepted, since the walk's order decides which file comes first. On a file system
// that ignores letter case, the second write simply replaces the first and one file remains.
TEST(AdvisorFolder, ReadsOnlyTheFirstAdvisorFileOfAFolder) {
    test::TempDir dir;
    dir.write("pair/advisor.md", advisor_file("lower"));
    dir.write("pair/ADVISOR.md", advisor_file("upper"));
    const auto list = load_advisors(dir.path());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].name == "lower" || list[0].name == "upper");
}

// Covers a folder that can't be listed and an entry that can't be read as a file; both give a
// warning instead of an error to the caller.
TEST(AdvisorFolder, AnUnreadableFolderIsWarnedAndEmpty) {
    test::TempDir dir;
    test::LogCapture logs;
    EXPECT_TRUE(load_advisors(dir / "missing").empty());
    EXPECT_NE(logs.text().find("failed to read advisors directory"), std::string::npos);
    // A pipe that carries the name is not read (and does not hold the walk).
    fs::create_directories(dir / "pipe");
    // Opening a pipe to read normally blocks until a writer appears, and none does here, so a
    // loader that opened it that way would hang the test.
    ASSERT_EQ(::mkfifo((dir / "pipe" / "ADVISOR.md").c_str(), 0600), 0);
    dir.write("ok/ADVISOR.md", advisor_file("ok"));
    EXPECT_EQ(names(load_advisors(dir.path())), (std::vector<std::string>{"ok"}));
    EXPECT_NE(logs.text().find("failed to read ADVISOR.md"), std::string::npos);
}

// Gives each test its own copy of a migrated database and a separate empty data folder, so one
// test can damage a table without touching the next.
class AdvisorRegistry : public ::testing::Test {
protected:
    // A failed assertion here makes the framework skip the test body, so the tests may use
    // `store_` without checking it.
    void SetUp() override {
        test::copy_migrated_db(db_dir_ / "orvo.db");
        auto s = db::open_store((db_dir_ / "orvo.db").string());
        ASSERT_TRUE(s) << s.error().to_string();
        store_ = *s;
    }
    // Runs one statement straight on the store's connection, past the loader, to put the database
    // into a state a test needs. A failed assertion returns from this helper and marks the test as
    // failed.
    void exec(const std::string& sql) {
        auto conn = store_->get_conn();
        ASSERT_TRUE(conn);
        auto stmt = (*conn)->prepare(sql);
        ASSERT_TRUE(stmt) << stmt.error().message;
        ASSERT_TRUE(stmt->execute());
    }
    // Members are destroyed in reverse order, so `store_` lets go of the database before the
    // folder holding its file is removed. Keep the folders declared first.
    test::TempDir db_dir_;
    test::TempDir data_;
    std::shared_ptr<db::Store> store_;
};

// One file shares the name of a stored advisor and one doesn't, so both outcomes of the merge show
// in one map.
TEST_F(AdvisorRegistry, StoredAdvisorsWinOverFilesOfTheirName) {
    data_.write("advisors/a/ADVISOR.md", advisor_file("skeptic", "file critic"));
    data_.write("advisors/b/ADVISOR.md", advisor_file("filer"));
    AdvisorLoader loader(data_ / "advisors", store_);
    // Building the loader reads nothing; the table stays empty until the registry is loaded.
    EXPECT_EQ(loader.table().size(), 0u);

    test::LogCapture logs;
    load_advisor_registry(loader);
    const auto map = loader.table().snapshot();
    // The five stored advisors and the one file advisor of a new name.
    EXPECT_EQ(map.size(), 6u);
    // Five stored plus two files minus one shared name makes 6. The role "critic" instead of "file
    // critic", and the missing path, show that the stored entry took the place as a whole.
    ASSERT_TRUE(map.contains("skeptic"));
    EXPECT_EQ(map.at("skeptic").role, "critic");
    EXPECT_FALSE(map.at("skeptic").file_path);
    ASSERT_TRUE(map.contains("filer"));
    EXPECT_TRUE(map.at("filer").file_path);
    const std::string text = logs.text();
    EXPECT_NE(text.find("loaded advisors"), std::string::npos) << text;
    EXPECT_NE(text.find("count=6"), std::string::npos) << text;
    EXPECT_NE(text.find("orvo_agent::advisors::loader"), std::string::npos) << text;
}

// Takes away one source at a time and expects the other to fill the registry alone.
TEST_F(AdvisorRegistry, AMissingFolderOrAFailedListingLeavesTheOtherSource) {
    AdvisorLoader no_dir(data_ / "advisors", store_);
    test::LogCapture logs;
    EXPECT_EQ(no_dir.reload(), 5u);
    // A reload treats a missing folder as normal and logs nothing, whereas calling `load_advisors`
    // on a missing folder does warn.
    EXPECT_EQ(logs.text().find("failed to read advisors directory"), std::string::npos);

    data_.write("advisors/a/ADVISOR.md", advisor_file("skeptic", "file critic"));
    // With the table renamed the listing fails, so nothing stored covers "skeptic" and the file's
    // own role comes through.
    exec("ALTER TABLE advisors RENAME TO advisors_gone");
    AdvisorLoader no_table(data_ / "advisors", store_);
    EXPECT_EQ(no_table.reload(), 1u);
    EXPECT_EQ(no_table.table().snapshot().at("skeptic").role, "file critic");
}

// Both reloads return 1, so the count can't tell a replaced map from a stale one; the names in the
// snapshot do.
TEST_F(AdvisorRegistry, AReloadReplacesTheWholeMap) {
    data_.write("advisors/a/ADVISOR.md", advisor_file("first"));
    // A null store is allowed and leaves the folder as the one source.
    AdvisorLoader loader(data_ / "advisors", nullptr);
    EXPECT_EQ(loader.reload(), 1u);
    fs::remove_all(data_ / "advisors" / "a");
    data_.write("advisors/b/ADVISOR.md", advisor_file("second"));
    EXPECT_EQ(loader.reload(), 1u);
    const auto map = loader.table().snapshot();
    EXPECT_FALSE(map.contains("first"));
    EXPECT_TRUE(map.contains("second"));
}

}  // namespace
}  // namespace orvo::agent::routing
