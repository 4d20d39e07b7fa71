// The os tool's file resource on small temporary trees with a fake HOME:
// read (numbering, windows, binary notice, UTF-16, images), write and edit
// (read-before-write, stale writes, binary formats, the JSX warning, atomic
// replacement), glob, and bad input.
#include "tools/os/file_resource.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "tools/os/read_tracker.h"
#include "tools/os/text_detect.h"

namespace orvo::tools::os {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each test gets a fresh directory tree and a fresh read record. HOME points into that tree, so a
// "~" path expanded from it stays away from the real home folder.
class FileResource : public ::testing::Test {
protected:
    void SetUp() override {
        home = tmp.path() / "home";
        fs::create_directories(home / ".ssh");
        env.set("HOME", home.string());
        env.set("ORVO_HOME", (tmp.path() / "orvo").string());
    }

    // All calls of a test share one tracker and, unless told otherwise, session "s1". That is why
    // a read in one call can permit a write in the next.
    ToolResult run(json input, const std::string& session = "s1") { return run_file_resource(tracker, session, input); }
    std::string p(const std::string& rel) const { return (tmp.path() / rel).string(); }
    // Besides returning the text, this leaves a read record for "s1", so many tests call it only
    // to make a following write or edit permissible. The extra fields are merged last and win over
    // the defaults.
    std::string read_ok(const std::string& rel, json extra = json::object()) {
        json in = {{"action", "read"}, {"path", p(rel)}};
        in.update(extra);
        auto r = run(in);
        EXPECT_FALSE(r.is_error) << r.content;
        return r.content;
    }
    // Moves a file's modification time into the past, so that a later change
    // is seen as one whatever the clock's resolution.
    void age(const std::string& rel) {
        fs::last_write_time(p(rel), fs::file_time_type::clock::now() - std::chrono::hours(1));
    }

    test::TempDir tmp;
    test::EnvGuard env;
    fs::path home;
    ReadTracker tracker;
};

// Pins the line rules: "\r\n" ends a line and is dropped whole, a lone "\r" stays in the text, and
// a last line without a newline is still numbered.
TEST_F(FileResource, ReadNumbersLinesAndWindows) {
    tmp.write("a.txt", "one\r\ntwo\nthree\rx\nfour");
    EXPECT_EQ(read_ok("a.txt"), "     1\tone\n     2\ttwo\n     3\tthree\rx\n     4\tfour\n");
    EXPECT_EQ(read_ok("a.txt", {{"offset", 2}, {"limit", 2}}),
              "     2\ttwo\n     3\tthree\rx\n\n... (showing lines 2-3 of 4+)");
    // Offset 0 is accepted and means the same as 1.
    EXPECT_EQ(read_ok("a.txt", {{"offset", 1}}), read_ok("a.txt", {{"offset", 0}}));
    EXPECT_EQ(read_ok("a.txt", {{"offset", 9}}), "(file has fewer than 9 lines)");
    tmp.write("empty.txt", "");
    EXPECT_EQ(read_ok("empty.txt"), "(file is empty)");
}

TEST_F(FileResource, ReadDefaultWindowAndLongLines) {
    std::string many;
    // One line more than the default window of 2000, the smallest file that brings up the notice.
    for (int i = 1; i <= 2001; ++i) many += "l\n";
    tmp.write("many.txt", many);
    auto text = read_ok("many.txt");
    EXPECT_TRUE(text.ends_with("  2000\tl\n\n... (showing lines 1-2000 of 2001+)"));
    // The three lines sit around the 2000-byte limit: exactly 2000 bytes is shown whole, 2001 is
    // cut, and 1999 plus the two bytes of "é" makes 2001, with the limit falling inside the
    // character.
    tmp.write("long.txt",
              std::string(2000, 'a') + "\n" + std::string(2001, 'b') + "\n" + std::string(1999, 'c') + "é\n");
    text = read_ok("long.txt");
    EXPECT_NE(text.find("\t" + std::string(2000, 'a') + "\n"), std::string::npos);
    EXPECT_NE(text.find("\t" + std::string(2000, 'b') + "...\n"), std::string::npos);
    // "é" would straddle byte 2000: the line is cut before it.
    EXPECT_NE(text.find("\t" + std::string(1999, 'c') + "...\n"), std::string::npos);
}

TEST_F(FileResource, ReadLinesThatCrossTheReadsOfTheFile) {
    // The file is read 64 KiB at a time: a "\r\n" across the first boundary,
    // and a line three reads long.
    const std::string first(65'530, 'x');
    tmp.write("cross.txt", first + "\nabcd\r\nshort\n" + std::string(200'000, 'y') + "\nend");
    EXPECT_EQ(read_ok("cross.txt"), "     1\t" + std::string(2000, 'x') + "...\n     2\tabcd\n     3\tshort\n     4\t" +
                                        std::string(2000, 'y') + "...\n     5\tend\n");
}

TEST_F(FileResource, ReadShowsInvalidUtf8WithReplacementAndNote) {
    // 0xE9 is "é" in Latin-1, but in UTF-8 it opens a three-byte sequence. A newline follows
    // instead, so this single byte becomes one replacement character.
    tmp.write("latin1.txt", "ok\ncaf\xE9\n");
    auto text = read_ok("latin1.txt");
    EXPECT_EQ(
        text,
        "     1\tok\n     2\tcaf\uFFFD\n\n[Note: line 2 is not valid UTF-8; its invalid bytes are shown as \uFFFD]");
}

TEST_F(FileResource, ReadClassifiesContent) {
    // The explicit length keeps the bytes after the NUL; a plain C string would end at "ab" and
    // the file would be ordinary text.
    tmp.write("nul.bin", std::string("ab\0cd", 5));
    auto r = run({{"action", "read"}, {"path", p("nul.bin")}});
    EXPECT_FALSE(r.is_error);
    EXPECT_EQ(r.content,
              "[Binary file detected — content not shown. 5 bytes; contains NUL bytes. To inspect the raw "
              "bytes: os(resource: \"shell\", action: \"exec\", command: \"hexdump -C '" +
                  p("nul.bin") + "' | head\")]");
    // A NUL after the first 8192 bytes does not make the file binary.
    tmp.write("late.txt", std::string(9000, 'x') + std::string("\0", 1));
    EXPECT_FALSE(run({{"action", "read"}, {"path", p("late.txt")}}).is_error);
    // UTF-16 with and without a byte-order mark.
    std::string le = "\xFF\xFE";
    // A zero byte after each ASCII character gives little-endian UTF-16.
    for (char c : std::string("hi there\nsecond line of utf16 text\n")) le += std::string{c, '\0'};
    tmp.write("bom.txt", le);
    EXPECT_EQ(read_ok("bom.txt"), "     1\thi there\n     2\tsecond line of utf16 text\n");
    // Without the two mark bytes the byte order has to be worked out from the content. The zero
    // bytes must then not lead to the binary notice.
    tmp.write("nobom.txt", le.substr(2));
    EXPECT_EQ(read_ok("nobom.txt"), "     1\thi there\n     2\tsecond line of utf16 text\n");
    // Images come back as data URLs; the same bytes under another name are binary.
    const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    // These 16 bytes are only the start of a PNG, so the result cannot depend on decoding a whole
    // image. 16 bytes are five groups of three and one left over, hence the "==" at the end of the
    // base64 text.
    tmp.write("pic.png", png);
    auto img = run({{"action", "read"}, {"path", p("pic.png")}});
    EXPECT_EQ(img.content, "[image: " + p("pic.png") + "]");
    ASSERT_TRUE(img.image_url);
    EXPECT_EQ(*img.image_url, "data:image/png;base64,iVBORw0KGgoAAAANSUhEUg==");
    tmp.write("pic.dat", png);
    EXPECT_FALSE(run({{"action", "read"}, {"path", p("pic.dat")}}).image_url);
    // An image above 20 MiB is refused instead of becoming a huge data URL
    // (a sparse file: nothing big is written).
    tmp.write("huge.png", png);
    // 20 * 1024 * 1024 is 20971520, so this file is a single byte over the limit, and the message
    // below must give that exact size.
    fs::resize_file(p("huge.png"), kMaxImageBytes + 1);
    auto huge = run({{"action", "read"}, {"path", p("huge.png")}});
    EXPECT_TRUE(huge.is_error);
    EXPECT_FALSE(huge.image_url);
    EXPECT_TRUE(
        huge.content.starts_with("Error: image " + p("huge.png") + " is 20971521 bytes, above the 20 MiB limit"));
}

TEST_F(FileResource, ReadRefusals) {
    struct Case {
        json input;
        std::string starts;
    };
    fs::create_directories(p("dir"));
    ::mkfifo(p("fifo").c_str(), 0600);
    // The key file really exists in the fake home, so the refusal below cannot be a mere "file not
    // found".
    tmp.write("home/.ssh/id_ed25519", "key");
    // A blocking open of a FIFO waits for a writer, so that case also shows that the file type is
    // looked at before reading. The path "a" does not exist, yet the bad offset and limit are
    // reported as invalid input: the types of the fields are checked before the file is looked
    // for. Action names are case-sensitive.
    const Case cases[] = {
        {{{"action", "read"}}, "Missing required parameter 'path' for read action.\nExample: "},
        {{{"action", "read"}, {"path", p("missing.txt")}}, "Error: file not found: "},
        {{{"action", "read"}, {"path", p("dir")}}, "Path is a directory: " + p("dir") + "\nUse glob action"},
        {{{"action", "read"}, {"path", p("fifo")}}, "Error: " + p("fifo") + " is not a regular file"},
        {{{"action", "read"}, {"path", "~/.ssh/id_ed25519"}}, "Error: blocked: read access to "},
        {{{"action", "Read"}, {"path", p("a")}}, "Unknown action: Read (valid: read, write, edit, glob, grep)"},
        {{{"action", "read"}, {"path", p("a")}, {"offset", -1}}, "invalid input: "},
        {{{"action", "read"}, {"path", p("a")}, {"limit", 1.5}}, "invalid input: "},
        {{{"action", "read"}, {"path", nullptr}}, "invalid input: "},
        {{{"path", p("a")}}, "invalid input: missing field `action`"},
        {json::array({"file", "read"}), "invalid input: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.dump());
        auto r = run(c.input);
        EXPECT_TRUE(r.is_error);
        EXPECT_TRUE(r.content.starts_with(c.starts)) << r.content;
    }
}

TEST_F(FileResource, DirStandsInForPath) {
    tmp.write("d/x.txt", "x");
    auto r = run({{"action", "glob"}, {"dir", p("d")}, {"resource", "file"}});
    EXPECT_FALSE(r.is_error) << r.content;
    EXPECT_NE(r.content.find("x.txt"), std::string::npos);
    // The folder field names a readable file and the path a missing one, so only use of the path
    // can produce an error here.
    r = run({{"action", "read"}, {"dir", p("d/x.txt")}, {"path", p("nope")}});
    EXPECT_TRUE(r.is_error);  // path wins over dir
}

TEST_F(FileResource, WriteNeedsReadAndSeesStaleFiles) {
    tmp.write("f.txt", "old");
    // The old time ensures that the successful write further down gives the file a clearly later
    // one.
    age("f.txt");
    auto r = run({{"action", "write"}, {"path", p("f.txt")}, {"content", "new"}});
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(r.content, "File has not been read yet: " + p("f.txt") +
                             "\nRead it first so your write is based on its current contents:\nos(resource: \"file\", "
                             "action: \"read\", path: \"" +
                             p("f.txt") + "\")");
    // The refusal must come before the file is touched.
    EXPECT_EQ(test::read_file(p("f.txt")), "old");
    read_ok("f.txt");
    // Another conversation has its own record.
    EXPECT_TRUE(run({{"action", "write"}, {"path", p("f.txt")}, {"content", "x"}}, "s2").is_error);
    // This write moves the modification time about an hour past the one that was read. The edit
    // that follows can pass only if the write updated the session's record too.
    r = run({{"action", "write"}, {"path", p("f.txt")}, {"content", "new"}});
    EXPECT_EQ(r.content, "Wrote 3 bytes to " + p("f.txt"));
    EXPECT_EQ(test::read_file(p("f.txt")), "new");
    // Its own write counts as seen; a change by someone else does not.
    EXPECT_FALSE(
        run({{"action", "edit"}, {"path", p("f.txt")}, {"old_string", "new"}, {"new_string", "newer"}}).is_error);
    age("f.txt");
    // Replaces the record with time 0. The file's time, though an hour old, is later than that,
    // which looks just like a change made by another program.
    tracker.record_read("s1", p("f.txt"), 0);
    r = run({{"action", "write"}, {"path", p("f.txt")}, {"content", "z"}});
    EXPECT_TRUE(r.is_error);
    EXPECT_TRUE(r.content.starts_with("File has been modified since you last read it")) << r.content;
}

// The record is bounded: past its size the pair read longest ago is
// forgotten (its write asks for a read again); a pair read again is kept.
TEST(ReadTrackerBound, ForgetsTheOldestConversationFilePairs) {
    test::TempDir tmp;
    tmp.write("f.txt", "x");
    const std::string f = (tmp.path() / "f.txt").string();
    // A second after the file's own time, so no record can count as stale and a refusal can only
    // mean that the record was dropped. The file must exist, since the optional is dereferenced
    // unchecked.
    const std::int64_t later = *file_mtime_ms(f) + 1000;
    ReadTracker tracker(3);
    for (const char* s : {"s1", "s2", "s3"}) tracker.record_read(s, f, later);
    // The order by age is now s2, s3, s1. Adding s4 to a full record of three therefore drops s2,
    // whereas dropping by first insertion would have lost s1.
    tracker.record_read("s1", f, later);  // s1 is the newest now
    tracker.record_read("s4", f, later);  // s2 goes
    // An empty result means the write may go ahead; otherwise it holds the text of the refusal.
    const auto refused = [&](const char* s) { return tracker.check_read_before_write(s, f, "write"); };
    ASSERT_TRUE(refused("s2").has_value());
    EXPECT_TRUE(refused("s2")->starts_with("File has not been read yet: ")) << *refused("s2");
    for (const char* s : {"s1", "s3", "s4"}) EXPECT_EQ(refused(s), std::nullopt) << s;
    // Many conversations later only the last three are known.
    for (int i = 0; i < 10'000; ++i) tracker.record_read("many-" + std::to_string(i), f, later);
    // With room for three, 9997 to 9999 remain. Number 9996 is the newest one forgotten, so it
    // checks the bound exactly.
    EXPECT_EQ(refused("many-9999"), std::nullopt);
    EXPECT_TRUE(refused("many-9996").has_value());
    EXPECT_TRUE(refused("s1").has_value());
}

TEST_F(FileResource, WriteNewFilesAppendsAndRefusals) {
    // Neither parent folder exists yet, and a new file needs no earlier read.
    auto r = run({{"action", "write"}, {"path", p("new/deep/n.md")}, {"content", "# hi"}});
    EXPECT_EQ(r.content, "Wrote 4 bytes to " + p("new/deep/n.md"));
    // After a full write the field carries the plain path of the file and not a data URL; the
    // append below leaves it unset.
    EXPECT_EQ(r.image_url, p("new/deep/n.md"));
    // Appending to a missing file creates it, and the second append goes through without a read
    // action in between.
    EXPECT_FALSE(run({{"action", "write"}, {"path", p("log.txt")}, {"content", "a"}, {"append", true}}).is_error);
    r = run({{"action", "write"}, {"path", p("log.txt")}, {"content", "b"}, {"append", true}});
    EXPECT_EQ(r.content, "Appended 1 bytes to " + p("log.txt"));
    EXPECT_FALSE(r.image_url);
    EXPECT_EQ(test::read_file(p("log.txt")), "ab");
    struct Case {
        json input;
        std::string starts;
    };
    // The extension is compared without regard to case and reported in lower case, as "t.XLSX"
    // shows. The home path is reported as it was typed, not in its expanded form.
    const Case cases[] = {
        {{{"action", "write"}, {"path", p("x.txt")}}, "Error: content is required for write."},
        {{{"action", "write"}, {"path", p("r.docx")}, {"content", "x"}},
         "Error: .docx is a binary format — writing text to it produces a corrupt file that won't open. Instead, "
         "write the content as Markdown (.md), then os(resource: \"file\", action: \"convert\", path: ..., to: "
         "\"docx\")."},
        {{{"action", "write"}, {"path", p("t.XLSX")}, {"content", "x"}}, "Error: .xlsx is a binary format"},
        {{{"action", "write"}, {"path", "~/.bashrc"}, {"content", "x"}}, "Error: blocked: write access to ~/.bashrc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.dump());
        auto res = run(c.input);
        EXPECT_TRUE(res.is_error);
        EXPECT_TRUE(res.content.starts_with(c.starts)) << res.content;
    }
    // A refusal must leave nothing behind, not even an empty file.
    EXPECT_FALSE(fs::exists(p("r.docx")));
    EXPECT_FALSE(fs::exists(home / ".bashrc"));
}

TEST_F(FileResource, WriteReplacesAtomicallyKeepingModeLinksAndHardLinks) {
    tmp.write("m.sh", "old");
    ::chmod(p("m.sh").c_str(), 0751);
    // An existing file must be read before it may be replaced; without this the write would be
    // refused and the mode check would prove nothing.
    read_ok("m.sh");
    ASSERT_FALSE(run({{"action", "write"}, {"path", p("m.sh")}, {"content", "new"}}).is_error);
    struct stat st {};
    ::stat(p("m.sh").c_str(), &st);
    // The mask strips the file type bits and leaves the permissions. Replacing a file by renaming
    // a new one over it installs a new inode, so the old mode has to be carried over explicitly;
    // 0751 is unusual enough to stand out from a default.
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    // Written through a link to its target; the link stays a link.
    tmp.write("target.txt", "t");
    fs::create_symlink(p("target.txt"), p("link.txt"));
    // The read and the write both go through the link name. Renaming over that name would turn the
    // link into a regular file and leave the target at "t".
    read_ok("link.txt");
    ASSERT_FALSE(run({{"action", "write"}, {"path", p("link.txt")}, {"content", "via link"}}).is_error);
    EXPECT_TRUE(fs::is_symlink(p("link.txt")));
    EXPECT_EQ(test::read_file(p("target.txt")), "via link");
    // A file with a second hard link is rewritten in place, so both names see it.
    tmp.write("h1.txt", "one");
    // A rename would give h1.txt a new inode and leave h2.txt with "one", so this case has to give
    // up atomic replacement.
    fs::create_hard_link(p("h1.txt"), p("h2.txt"));
    read_ok("h1.txt");
    ASSERT_FALSE(run({{"action", "write"}, {"path", p("h1.txt")}, {"content", "both"}}).is_error);
    EXPECT_EQ(test::read_file(p("h2.txt")), "both");
    // No temporary file is left behind.
    for (const auto& e : fs::directory_iterator(tmp.path())) {
        // Looks only at the top folder, which is where the files written in this test live.
        EXPECT_EQ(e.path().filename().string().find(".orvo-"), std::string::npos) << e.path();
    }
}

TEST_F(FileResource, WritesFollowLinksToWhereTheyLead) {
    fs::create_directories(p("real/sub"));
    // A relative link in a linked folder, to a file not made yet.
    fs::create_directory_symlink(p("real"), p("dirlink"));
    // A relative target is resolved from the folder holding the link, here "real", and not from
    // the working directory. The path goes from dirlink/rel to real/rel and ends at
    // real/sub/new.txt.
    fs::create_symlink("sub/new.txt", p("real/rel"));
    auto r = run({{"action", "write"}, {"path", p("dirlink/rel")}, {"content", "a"}});
    ASSERT_FALSE(r.is_error) << r.content;
    EXPECT_EQ(test::read_file(p("real/sub/new.txt")), "a");
    EXPECT_TRUE(fs::is_symlink(p("real/rel")));
    // A chain of links, appended to and edited.
    fs::create_symlink(p("dirlink/rel"), p("chain"));
    // The chain leads through dirlink/rel and real/rel to new.txt, which holds "a". The append
    // makes it "ab", which is the text the edit then looks for.
    ASSERT_FALSE(run({{"action", "write"}, {"path", p("chain")}, {"content", "b"}, {"append", true}}).is_error);
    read_ok("chain");
    r = run({{"action", "edit"}, {"path", p("chain")}, {"old_string", "ab"}, {"new_string", "c"}});
    ASSERT_FALSE(r.is_error) << r.content;
    EXPECT_EQ(test::read_file(p("real/sub/new.txt")), "c");
    // A link into a folder that does not exist is not made to exist.
    fs::create_symlink(p("missing/x.txt"), p("dangling"));
    r = run({{"action", "write"}, {"path", p("dangling")}, {"content", "x"}});
    // Parent folders are made for the path the caller gave, but not for the place a link points
    // to, so the system error comes through.
    EXPECT_EQ(r.content, "Error writing file: No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(p("missing")));
    // Missing folders of the path itself are made.
    ASSERT_FALSE(run({{"action", "write"}, {"path", p("dirlink/a/b/c.txt")}, {"content", "d"}}).is_error);
    EXPECT_EQ(test::read_file(p("real/a/b/c.txt")), "d");
}

TEST_F(FileResource, JsxWarning) {
    const std::string jsx = "<div className=\"a\"></div>";
    struct Case {
        std::string name, text;
        bool warn;
    };
    // Only the extensions html and htm warn, in upper or lower case. ".html" is a name without an
    // extension, as std::filesystem sees it. A Babel script, a mention of its standalone build or
    // createObjectURL each silence the warning even though JSX is present.
    const Case cases[] = {
        {"page.HTML", jsx, true},
        {"page.htm", "<React.Fragment/>", true},
        {"page.jsx", jsx, false},
        {"page.txt", jsx, false},
        {".html", jsx, false},
        {"b.html", jsx + "<script type=\"text/babel\"></script>", false},
        {"c.html", jsx + "babel/standalone", false},
        {"d.html", "<React.Fragment/>URL.createObjectURL", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The check works on the name and the text alone; none of these files is created.
        EXPECT_EQ(needs_jsx_warning(p(c.name), c.text), c.warn);
    }
    // Pins the length of the notice, so a change to its wording is noticed here.
    EXPECT_EQ(kJsxWarning.size(), 333u);
    // The byte count covers the content only, and the warning is appended straight after the path.
    auto r = run({{"action", "write"}, {"path", p("w.html")}, {"content", jsx}});
    EXPECT_EQ(r.content, "Wrote " + std::to_string(jsx.size()) + " bytes to " + p("w.html") + std::string(kJsxWarning));
}

TEST_F(FileResource, EditTable) {
    struct Case {
        std::string text;
        json input;
        bool error;
        std::string message, after;
    };
    // Matches are counted without overlap: "aa" occurs once in "aaa", giving "ba", although it
    // could start at two places. In "aaaa" it occurs twice, which is refused as ambiguous unless
    // replace_all is set, and then gives "bb". An empty new_string deletes the match.
    const Case cases[] = {
        {"aaa", {{"old_string", "aa"}, {"new_string", "b"}}, false, "Edited ", "ba"},
        {"aaaa",
         {{"old_string", "aa"}, {"new_string", "b"}},
         true,
         "Error: old_string appears 2 times in file.",
         "aaaa"},
        {"aaaa",
         {{"old_string", "aa"}, {"new_string", "b"}, {"replace_all", true}},
         false,
         "Replaced 2 occurrences in ",
         "bb"},
        {"x y", {{"old_string", " y"}, {"new_string", ""}}, false, "Edited ", "x"},
        {"x",
         {{"old_string", "q"}, {"new_string", "r"}},
         true,
         "Error: old_string not found in file.\n\nSearched for:\n```\nq\n```\n\nMake sure",
         "x"},
        {"x", {{"old_string", "x"}, {"new_string", "x"}}, true, "Error: old_string and new_string are identical.", "x"},
        {"x", {{"new_string", "x"}}, true, "Missing required parameter 'old_string' for edit action.", "x"},
    };
    int i = 0;
    for (const auto& c : cases) {
        // A separate file for each case keeps one edit's content and read record out of the next.
        const std::string name = "e" + std::to_string(i++) + ".txt";
        tmp.write(name, c.text);
        // Without this read the edit would stop at the read-first refusal and never reach the
        // matching.
        read_ok(name);
        json in = {{"action", "edit"}, {"path", p(name)}};
        in.update(c.input);
        SCOPED_TRACE(in.dump());
        auto r = run(in);
        EXPECT_EQ(r.is_error, c.error);
        EXPECT_TRUE(r.content.starts_with(c.message)) << r.content;
        // For the failing cases the expected text equals the original, so a refused edit must not
        // alter the file.
        EXPECT_EQ(test::read_file(p(name)), c.after);
    }
    // Identical strings are refused before the path is looked at.
    auto r = run({{"action", "edit"}, {"path", p("none")}, {"old_string", "a"}, {"new_string", "a"}});
    EXPECT_TRUE(r.content.starts_with("Error: old_string and new_string are identical."));
    tmp.write("unread.txt", "abc");
    r = run({{"action", "edit"}, {"path", p("unread.txt")}, {"old_string", "a"}, {"new_string", "b"}});
    EXPECT_TRUE(r.content.starts_with("File has not been read yet: "));
    EXPECT_EQ(test::read_file(p("unread.txt")), "abc");
}

TEST_F(FileResource, GlobListsNewestFirstAndSkipsHiddenFolders) {
    tmp.write("g/a.md", "a");
    tmp.write("g/b.md", "b");
    tmp.write("g/.hidden.md", "h");
    tmp.write("g/.git/c.md", "c");
    tmp.write("g/node_modules/d.md", "d");
    tmp.write("g/sub/e.md", "e");
    tmp.write("g/x.txt", "x");
    // The two changed times fix the order: b.md is fresh, .hidden.md is one hour old and a.md two,
    // so neither creation order nor the alphabet could give the expected list.
    fs::last_write_time(p("g/a.md"), fs::file_time_type::clock::now() - std::chrono::hours(2));
    fs::last_write_time(p("g/.hidden.md"), fs::file_time_type::clock::now() - std::chrono::hours(1));
    auto r = run({{"action", "glob"}, {"pattern", "*.md"}, {"path", p("g")}});
    // A pattern without "**" stays in the root folder, so sub/e.md is missing. Hidden files are
    // listed; it is hidden folders that are skipped.
    EXPECT_EQ(r.content, "Found 3 files matching \"*.md\"\n\nb.md\n.hidden.md\na.md");
    r = run({{"action", "ls"}, {"pattern", "**/*.md"}, {"path", p("g")}});
    // The fourth match is sub/e.md. The files in .git and node_modules stay out even though the
    // pattern covers them.
    EXPECT_TRUE(r.content.starts_with("Found 4 files matching \"**/*.md\"\n\n")) << r.content;
    EXPECT_NE(r.content.find("sub/e.md"), std::string::npos);
    EXPECT_EQ(r.content.find("c.md"), std::string::npos);
    // With no pattern field, the wildcard tail of the path becomes the pattern and the rest the
    // root. The braces match three md files and x.txt.
    r = run({{"action", "list"}, {"path", p("g") + "/*.{md,txt}"}});
    EXPECT_TRUE(r.content.starts_with("Found 4 files matching \"*.{md,txt}\"")) << r.content;
    // A bare existing folder is listed as a whole, with a hint about filtering; a missing one,
    // further down, gets the missing-pattern error instead.
    r = run({{"action", "glob"}, {"path", p("g")}});
    EXPECT_TRUE(r.content.ends_with(
        "\n\nTo filter by type, add pattern: os(action: \"glob\", pattern: \"*.json\", path: \".\")"));
    r = run({{"action", "glob"}, {"pattern", "*.none"}, {"path", p("g")}});
    EXPECT_FALSE(r.is_error);
    EXPECT_TRUE(r.content.starts_with("No files found matching \"*.none\" in " + p("g") + ". This is not an error"));
    r = run({{"action", "glob"}, {"path", p("g/missing")}});
    EXPECT_TRUE(r.is_error);
    EXPECT_TRUE(r.content.starts_with("Missing required parameter 'pattern' for glob action."));
    // A sensitive folder is refused as the root.
    r = run({{"action", "glob"}, {"pattern", "*"}, {"path", "~/.ssh"}});
    EXPECT_TRUE(r.is_error);
}

TEST_F(FileResource, GlobCapSaysMoreThan) {
    for (int i = 0; i < 5; ++i) tmp.write("c/f" + std::to_string(i), "x");
    auto r = run({{"action", "glob"}, {"pattern", "*"}, {"path", p("c")}, {"limit", 3}});
    EXPECT_TRUE(
        r.content.starts_with("Found more than 3 files matching \"*\" (showing first 3, results truncated)\n\n"))
        << r.content;
    // Two newlines end the heading and two separate the three names. There is none after the last,
    // so a fourth name would raise the count.
    EXPECT_EQ(std::count(r.content.begin(), r.content.end(), '\n'), 4);
}

// A PDF with one page per content stream (each showing its text in
// Helvetica); the comment after the header holds NUL bytes, so its head
// reads as binary.
std::string pdf_pages(const std::vector<std::string>& contents) {
    // Objects 1 to 3 are the catalog, the page tree and the font. Page i is object 4 + 2i and its
    // content stream 5 + 2i, so two pages give the kids "4 0 R 6 0 R" with streams 5 and 7.
    std::string kids;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        kids += (i ? " " : "") + std::to_string(4 + 2 * i) + " 0 R";
    }
    // The position in this vector fixes the object number, index plus one, so the order here and
    // in the loop below must agree with the references written into the text.
    std::vector<std::string> objs = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    for (std::size_t i = 0; i < contents.size(); ++i) {
        objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 500] /Contents " + std::to_string(5 + 2 * i) +
                       " 0 R /Resources << /Font << /F1 3 0 R >> >> >>");
        // The length counts the content alone; the newline before "endstream" is not part of it.
        objs.push_back("<< /Length " + std::to_string(contents[i].size()) + " >>\nstream\n" + contents[i] +
                       "\nendstream");
    }
    // The explicit 15 covers 9 header bytes, the percent sign, four NULs and a newline; without it
    // the string would end at the first NUL.
    std::string out = std::string("%PDF-1.4\n%\0\0\0\0\n", 15);
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objs.size(); ++i) {
        // Taken before the object is appended, so it points at the first digit of its "N 0 obj"
        // line. The first object thus starts at 15.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    // The count includes the free entry for object 0, hence one more than the objects written.
    out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
    for (auto o : offsets) {
        std::string n = std::to_string(o);
        // Entries in this table have a fixed width of 20 bytes, so offsets are padded to ten
        // digits: 15 becomes "0000000015".
        out += std::string(10 - n.size(), '0') + n + " 00000 n \n";
    }
    out += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

std::string small_pdf(const std::string& content) { return pdf_pages({content}); }

TEST_F(FileResource, ReadPdfText) {
    tmp.write("t.pdf", small_pdf("BT /F1 12 Tf 20 100 Td (Hello PDF) Tj ET"));
    auto r = run({{"action", "read"}, {"path", p("t.pdf")}});
    EXPECT_FALSE(r.is_error) << r.content;
    EXPECT_TRUE(r.content.starts_with("Hello PDF")) << r.content;
    // An empty content stream keeps the document well formed but without text, which must give the
    // scan notice and not an error.
    tmp.write("scan.pdf", small_pdf(""));
    r = run({{"action", "read"}, {"path", p("scan.pdf")}});
    EXPECT_FALSE(r.is_error);
    EXPECT_EQ(r.content, "[PDF: " + p("scan.pdf") +
                             " — parsed successfully but contains no text layer. It is almost certainly a scan or an "
                             "image-only export. The text cannot be read from the file itself; say so rather than "
                             "guessing at its contents.]");
    // The NULs make the head read as binary, so the file goes to text extraction, which finds no
    // PDF structure after the header. The plain.pdf case below has no NULs and takes the text
    // path.
    tmp.write("bad.pdf", std::string("%PDF-1.4\n\0\0garbage", 19));
    r = run({{"action", "read"}, {"path", p("bad.pdf")}});
    EXPECT_TRUE(r.is_error);
    EXPECT_TRUE(r.content.starts_with("Could not extract text from PDF " + p("bad.pdf") + ": ")) << r.content;
    EXPECT_TRUE(r.content.ends_with(". It may be encrypted or malformed.")) << r.content;
    // A PDF whose head reads as text is shown as text.
    tmp.write("plain.pdf", "%PDF-1.4 but plain text\n");
    EXPECT_EQ(read_ok("plain.pdf"), "     1\t%PDF-1.4 but plain text\n");
}

// More than 100,000 bytes of text: the first 100,000 are shown, then the
// notice with the kept and the whole length.
TEST_F(FileResource, ReadPdfTextCutAfterOneHundredThousandBytes) {
    // Three pages of 400 numbered lines of about 100 characters each.
    std::vector<std::string> pages;
    for (int page = 0; page < 3; ++page) {
        // A font size of 1 with a line step of 1.2 fits all 400 lines on the page: the last sits
        // at 495 - 399 * 1.2 = 16.2, still above the lower edge.
        std::string content = "BT /F1 1 Tf 1.2 TL 1 495 Td\n";
        for (int i = 0; i < 400; ++i) {
            content += fmt::format("(line {:04} {}) Tj T*\n", page * 400 + i, std::string(90, 'w'));
        }
        pages.push_back(content + "ET");
    }
    const std::string line = "line 0000 " + std::string(90, 'w');
    tmp.write("long.pdf", pdf_pages(pages));
    auto r = run({{"action", "read"}, {"path", p("long.pdf")}});
    ASSERT_FALSE(r.is_error) << r.content.substr(0, 300);
    const std::string notice_head = "\n\n[Truncated: showing the first 100000 of ";
    const auto at = r.content.find(notice_head);
    // The notice starts right at the limit, so exactly 100000 bytes of text were kept. This is an
    // ASSERT because the substr calls below rely on the position.
    ASSERT_EQ(at, 100000u) << r.content.substr(r.content.size() - std::min<std::size_t>(r.content.size(), 200));
    EXPECT_EQ(r.content.substr(0, 100), line);
    const std::string rest = r.content.substr(at + notice_head.size());
    // stoul stops at the first character that is not a digit, so it picks the total out of the
    // front of the notice.
    const std::size_t total = std::stoul(rest);
    // 3 * 400 lines of 100 characters make 120000, and the line breaks come on top. The exact
    // total depends on how the extractor separates lines and pages, so only a lower bound is
    // checked.
    EXPECT_GT(total, 120000u);
    EXPECT_EQ(rest, std::to_string(total) + " characters of " + p("long.pdf") + ".]");
}

TEST(TextDetect, Utf16AndBinaryReasons) {
    // The mark alone decides here; the text after it has no zero bytes that would suggest UTF-16.
    EXPECT_EQ(detect_utf16(std::string("\xFF\xFE", 2) + "abcdefgh"), Utf16Order::Little);
    EXPECT_EQ(detect_utf16(std::string(31, 'a')), Utf16Order::None);
    std::string le, be;
    // Sixteen characters give 32 bytes without a mark. The zeros lie at odd offsets in one string
    // and at even offsets in the other, and that is all that tells the two orders apart.
    for (char c : std::string("sixteen ascii ch")) le += std::string{c, '\0'}, be += std::string{'\0', c};
    EXPECT_EQ(detect_utf16(le), Utf16Order::Little);
    EXPECT_EQ(detect_utf16(be), Utf16Order::Big);
    // The mark is not part of the result, and the odd byte 0x42 at the end, half a unit, is
    // dropped.
    EXPECT_EQ(decode_utf16_text(std::string("\xFF\xFE\x41\x00\x42", 5), Utf16Order::Little), "A");
    // Surrogates without a partner each become one replacement character: first a lone low one,
    // DC00, then a high one, D800, followed by "A", which must survive. The pair D83D DE00 is
    // valid and gives 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600.
    EXPECT_EQ(decode_utf16_text(std::string("\x00\xDC", 2), Utf16Order::Little), "\uFFFD");
    EXPECT_EQ(decode_utf16_text(std::string("\x00\xD8\x41\x00", 4), Utf16Order::Little), "\uFFFDA");
    EXPECT_EQ(decode_utf16_text(std::string("\x3D\xD8\x00\xDE", 4), Utf16Order::Little), "\U0001F600");
    EXPECT_EQ(binary_content_reason(std::string("abc\0", 4), 4), "contains NUL bytes");
    // Three control bytes in ten, 30 percent, still pass as text, while four in ten below do not.
    // The literal is split because a hex escape would otherwise swallow the letters "abcdef" as
    // further digits.
    EXPECT_EQ(binary_content_reason("\x01\x02\x03"
                                    "abcdefg",
                                    10),
              std::nullopt);
    EXPECT_EQ(binary_content_reason("\x01\x02\x03\x0B"
                                    "abcdef",
                                    10),
              "40% non-printable bytes");
    // DEL and bytes from 0x80 up do not count as non-printable, so text in other encodings is not
    // taken for binary on their account.
    EXPECT_EQ(binary_content_reason("\x7F\x80\xFF", 3), std::nullopt);
}

}  // namespace
}  // namespace orvo::tools::os
