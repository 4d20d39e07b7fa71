// The grep action on small trees: the three output modes, context lines and
// breaks, paging, too-broad roots, bad patterns, skipped folders and files,
// NUL bytes, byte-order marks and the Unicode classes.
#include "tools/os/grep.h"
#include "tools/os/pattern_syntax.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "tools/os/file_resource.h"
#include "tools/os/read_tracker.h"

namespace orvo::tools::os {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the action through run_file_resource on a small tree under "w". The home folder lies beside
// that tree, so files placed there are reached only by a link, by "~" or by naming their path.
class Grep : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder has to exist, so that the ~/.ssh refusal can't be mistaken for a missing
        // path.
        fs::create_directories(tmp.path() / "home/.ssh");
        env.set("HOME", (tmp.path() / "home").string());
        root = (tmp.path() / "w").string();
        fs::create_directories(root);
    }
    ToolResult grep(json extra) {
        json in = {{"action", "grep"}};
        // Keys in extra win over those already set.
        in.update(extra);
        return run_file_resource(tracker, "s", in);
    }
    void write(const std::string& rel, const std::string& text) { tmp.write("w/" + rel, text); }

    test::TempDir tmp;
    test::EnvGuard env;
    ReadTracker tracker;
    std::string root;
};

TEST_F(Grep, ContentModeWithContextAndBreaks) {
    write("a.txt", "l1\nl2\nhit3\nl4\nl5\nl6\nl7\nl8\nl9\nhit10\n");
    auto r = grep({{"pattern", "hit"}, {"path", root + "/a.txt"}, {"context_before", 1}});
    EXPECT_EQ(r.content, "Found 2 matches in 1 files\n\na.txt:2-l2\na.txt:3:hit3\n--\na.txt:9-l9\na.txt:10:hit10");
    r = grep({{"pattern", "hit3"}, {"path", root}, {"context_after", 2}});
    EXPECT_EQ(r.content, "Found 1 matches in 1 files\n\na.txt:3:hit3\na.txt:4-l4\na.txt:5-l5");
    r = grep({{"pattern", "hit"}, {"path", root}});
    EXPECT_EQ(r.content, "Found 2 matches in 1 files\n\na.txt:3:hit3\na.txt:10:hit10");
}

TEST_F(Grep, PagingAndTotals) {
    std::string many;
    // 300 matches exceed the 250 shown when no limit is given.
    for (int i = 0; i < 300; ++i) many += "match\n";
    write("a.txt", many);
    write("b.txt", many);
    write("c.txt", "match\n");
    auto r = grep({{"pattern", "match"}, {"path", root + "/a.txt"}});
    EXPECT_TRUE(r.content.starts_with("Found 300 matches in 1 files (showing 250)\n\n")) << r.content.substr(0, 80);
    // The next offset is the current one plus the lines shown, here 0 + 250.
    EXPECT_TRUE(r.content.ends_with("a.txt:250:match\n(Results truncated. Use offset=250 to see more.)"));
    // Over the folder the window fills inside the first file searched, so
    // the totals say they are a lower bound.
    r = grep({{"pattern", "match"}, {"path", root}, {"limit", 5}});
    EXPECT_TRUE(r.content.starts_with("Found at least ")) << r.content.substr(0, 80);
    r = grep({{"pattern", "match"}, {"path", root + "/c.txt"}, {"offset", 300}});
    // An offset past the last match still gives the true totals and an empty page, not the "No
    // matches found" text.
    EXPECT_EQ(r.content, "Found 1 matches in 1 files (showing 0)\n\n");
}

TEST_F(Grep, FilesAndCountModes) {
    write("old.txt", "x\n");
    write("mid.txt", "x\nx\n");
    write("new.txt", "x\nx\nx\n");
    // Files written one after another could share a time stamp, so the times are set by hand. By
    // name the order would be mid, new, old; the expected new, mid, old can only come from the
    // times.
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(root + "/old.txt", now - std::chrono::hours(3));
    fs::last_write_time(root + "/mid.txt", now - std::chrono::hours(2));
    fs::last_write_time(root + "/new.txt", now - std::chrono::hours(1));
    auto r = grep({{"pattern", "x"}, {"path", root}, {"output_mode", "files"}});
    EXPECT_EQ(r.content, "Found 3 files matching \"x\"\n\nnew.txt\nmid.txt\nold.txt");
    r = grep({{"pattern", "x"}, {"path", root}, {"output_mode", "files"}, {"offset", 1}, {"limit", 1}});
    // Offset 1 skips new.txt and limit 1 stops after mid.txt, so the next page starts at 1 + 1 =
    // 2. The total still counts all three files.
    EXPECT_EQ(r.content, "Found 3 files matching \"x\"\n\nmid.txt\n(Results truncated. Use offset=2 to see more.)");
    r = grep({{"pattern", "x"}, {"path", root}, {"output_mode", "count"}});
    // 1 + 2 + 3 matching lines. The order of the files is not checked in this mode.
    EXPECT_TRUE(r.content.starts_with("Found 6 matches across 3 files\n\n"));
    EXPECT_NE(r.content.find("new.txt: 3"), std::string::npos);
    EXPECT_FALSE(r.content.ends_with("\n"));
    // Upper-case mode names are not modes.
    r = grep({{"pattern", "x"}, {"path", root + "/old.txt"}, {"output_mode", "FILES"}});
    // An unknown mode gives the content output instead of an error.
    EXPECT_EQ(r.content, "Found 1 matches in 1 files\n\nold.txt:1:x");
}

// Several rows carry two faults at once, and the expected text shows which check comes first: the
// missing pattern, then the broad root, then the regex, then the missing path.
TEST_F(Grep, RefusalsComeInStepOrder) {
    struct Case {
        json input;
        std::string starts;
        bool error;
    };
    // "(" with /usr reports the root, while "(" with a missing path reports the regex. The last
    // row finds nothing, which is a normal result and not an error.
    const Case cases[] = {
        {{{"path", "/"}, {"pattern", "x"}}, "Missing required parameter 'pattern'", true},
        {{{"pattern", "x"}, {"path", "/"}}, "Error: Cannot search '/' - path is too broad.", true},
        {{{"pattern", "("}, {"path", "/usr"}}, "Error: Cannot search '/usr' - path is too broad.", true},
        {{{"pattern", "x"}, {"path", "/proc"}}, "Error: Cannot search '/proc' - path is too broad.", true},
        {{{"pattern", "("}, {"path", root + "/missing"}}, "Invalid regex pattern: missing ): (", true},
        {{{"pattern", "x"}, {"path", root + "/missing"}}, "Path not found: ", true},
        {{{"pattern", "x"}, {"path", "~/.ssh"}}, "Error: blocked: read access to ", true},
        {{{"pattern", "x"}, {"path", root}},
         "No matches found for pattern 'x' in " + root + ". This is not an error",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.dump());
        json in = c.input;
        // The "Missing" row lists a pattern like the others; it is taken out here, on a copy
        // because the cases are const.
        if (c.starts.starts_with("Missing")) in.erase("pattern");
        auto r = grep(in);
        EXPECT_EQ(r.is_error, c.error);
        EXPECT_TRUE(r.content.starts_with(c.starts)) << r.content;
    }
}

TEST_F(Grep, SkipsDependencyFoldersBinaryExtensionsAndSensitiveLinks) {
    write("node_modules/x.js", "needle\n");
    write(".git/config", "needle\n");
    write("pic.png", "needle\n");
    write("photo.PNG", "needle\n");
    write("Node_Modules/y.js", "needle\n");
    write(".env", "needle\n");
    tmp.write("home/.aws/credentials", "needle secret\n");
    // The link has a harmless name inside the root; only its target lies in a sensitive folder.
    fs::create_symlink(tmp.path() / "home/.aws/credentials", root + "/creds");
    ::mkfifo((root + "/pipe").c_str(), 0600);
    auto r = grep({{"pattern", "needle"}, {"path", root}, {"output_mode", "files"}});
    // The three are photo.PNG, Node_Modules/y.js and .env. Skipped names are compared with case,
    // so "node_modules" and ".png" are passed over but these spellings are not, and a leading dot
    // alone hides nothing.
    EXPECT_TRUE(r.content.starts_with("Found 3 files matching \"needle\"")) << r.content;
    EXPECT_NE(r.content.find("photo.PNG"), std::string::npos);
    EXPECT_NE(r.content.find("Node_Modules/y.js"), std::string::npos);
    EXPECT_NE(r.content.find(".env"), std::string::npos);
    EXPECT_EQ(r.content.find("creds"), std::string::npos);
    // Sensitive places below a root that is not one itself.
    tmp.write("home/.config/gcloud/credentials.db", "needle\n");
    tmp.write("home/.config/app.txt", "needle\n");
    tmp.write("home/.docker/config.json", "needle\n");
    r = grep({{"pattern", "needle"}, {"path", (tmp.path() / "home/.config").string()}, {"output_mode", "files"}});
    // The root .config may be searched, yet gcloud below it is left out without a word in the
    // result.
    EXPECT_EQ(r.content, "Found 1 files matching \"needle\"\n\napp.txt");
    r = grep({{"pattern", "needle"}, {"path", (tmp.path() / "home/.docker").string()}});
    // A withheld file looks the same as a file without a match; no error reveals it.
    EXPECT_TRUE(r.content.starts_with("No matches found")) << r.content;
    // A single file is searched whatever its extension.
    r = grep({{"pattern", "needle"}, {"path", root + "/pic.png"}});
    EXPECT_EQ(r.content, "Found 1 matches in 1 files\n\npic.png:1:needle");
    r = grep({{"pattern", "needle"}, {"path", root}, {"glob", "*.js"}, {"output_mode", "count"}});
    // The glob has no slash but still matches a file in a subfolder. It does not bring back
    // node_modules/x.js, which also ends in .js.
    EXPECT_EQ(r.content, "Found 1 matches across 1 files\n\nNode_Modules/y.js: 1");
}

TEST_F(Grep, LinesNulBytesAndEncodings) {
    // The lines test a cut at 500 bytes: 600 is over, 500 fits exactly, and 499 plus a two-byte
    // "é" makes 501.
    write("long.txt", std::string(600, 'a') + "\n" + std::string(500, 'b') + "\n" + std::string(499, 'c') + "é\n");
    auto r = grep({{"pattern", "a|b|c"}, {"path", root + "/long.txt"}});
    EXPECT_NE(r.content.find(":1:" + std::string(500, 'a') + "...\n"), std::string::npos);
    EXPECT_NE(r.content.find(":2:" + std::string(500, 'b') + "\n"), std::string::npos);
    // A cut at byte 500 would split the "é", so it moves back to 499 and the whole character goes.
    EXPECT_NE(r.content.find(":3:" + std::string(499, 'c') + "..."), std::string::npos);
    write("crlf.txt", "one\r\ntwo$\r\n");
    // The second line holds a real "$" after an "o", which would match if the pattern's "$" were
    // read as a plain character.
    r = grep({{"pattern", "o$"}, {"path", root + "/crlf.txt"}});
    EXPECT_TRUE(r.content.starts_with("No matches")) << r.content;  // the "\r" is part of the line
    r = grep({{"pattern", "one"}, {"path", root + "/crlf.txt"}});
    // The carriage return is dropped from the printed line.
    EXPECT_EQ(r.content, "Found 1 matches in 1 files\n\ncrlf.txt:1:one");
    // The explicit length of 13 is needed because a string built from a bare literal would end at
    // the NUL.
    write("nul.txt", std::string("x1\nx2\n\0x3\nx4\n", 13));
    r = grep({{"pattern", "x"}, {"path", root + "/nul.txt"}});
    // Matches before the NUL are kept, and x3 and x4 after it are not reported.
    EXPECT_EQ(r.content, "Found 2 matches in 1 files\n\nnul.txt:1:x1\nnul.txt:2:x2");
    std::string u16 = "\xFF\xFE";
    // After the UTF-16 little-endian mark each ASCII character is followed by a zero byte. Those
    // zeros must not end the search as the NUL above does, so the text has to be decoded first.
    for (char c : std::string("find me\n")) u16 += std::string{c, '\0'};
    write("u16.txt", u16);
    r = grep({{"pattern", "find me"}, {"path", root + "/u16.txt"}});
    EXPECT_EQ(r.content, "Found 1 matches in 1 files\n\nu16.txt:1:find me");
    write("uni.txt", "naïve café\n٣\n");
    r = grep({{"pattern", "^\\w+ \\w+$"}, {"path", root + "/uni.txt"}});
    // "\w" must accept "ï" and "é" for the anchored pattern to span the line.
    EXPECT_EQ(r.content, "Found 1 matches in 1 files\n\nuni.txt:1:naïve café");
    r = grep({{"pattern", "^\\d$"}, {"path", root + "/uni.txt"}});
    // The second line is the Arabic-Indic digit three, which an ASCII-only "\d" would miss.
    EXPECT_EQ(r.content, "Found 1 matches in 1 files\n\nuni.txt:2:٣");
    r = grep({{"pattern", "NAÏVE"}, {"path", root + "/uni.txt"}, {"case_insensitive", true}});
    EXPECT_TRUE(r.content.starts_with("Found 1 matches"));
}

// The rewrite widens "\d" and "\s" to Unicode classes but has to follow the pattern's syntax: "\b"
// stays, text between \Q and \E is literal, and an escaped backslash followed by "d" is not a
// digit class.
TEST(GrepPattern, UnicodeRewrite) {
    EXPECT_EQ(unicode_pattern("\\d+"), "\\p{Nd}+");
    EXPECT_EQ(unicode_pattern("[\\d_]"), "[\\p{Nd}_]");
    EXPECT_EQ(unicode_pattern("\\bword\\b"), "\\bword\\b");
    EXPECT_EQ(unicode_pattern("\\Q\\d\\E\\d"), "\\Q\\d\\E\\p{Nd}");
    EXPECT_EQ(unicode_pattern("\\\\d"), "\\\\d");
    // A "]" right after "[" is a member and does not close the class, so the "\d" is still inside.
    EXPECT_EQ(unicode_pattern("[]\\d]"), "[]\\p{Nd}]");
    // Inside a class "\s" becomes bare members without brackets of their own, and the "]" of
    // [:alpha:] does not end the outer class.
    EXPECT_EQ(unicode_pattern("[[:alpha:]\\s]x"), "[[:alpha:]\\t\\n\\v\\f\\r\\x{85}\\p{Z}]x");
}

// Only a path below the base is shortened. A relative path, or one outside the base, comes back
// unchanged, "./" included.
TEST(GrepDisplay, PathsRelativeToBase) {
    EXPECT_EQ(display_path("/work/proj/src/a.rs", "/work/proj"), "src/a.rs");
    EXPECT_EQ(display_path("./src/a.rs", "/cwd"), "./src/a.rs");
    EXPECT_EQ(display_path("notes.txt", ""), "notes.txt");
    EXPECT_EQ(display_path("/other/a", "/work"), "/other/a");
}

}  // namespace
}  // namespace orvo::tools::os
