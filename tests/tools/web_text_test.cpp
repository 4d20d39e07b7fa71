/*
 * Checks the text helpers behind the web tool with fixed inputs and exact expected outputs,
 * without a network. Fetched HTML becomes plain text, long text is cut into chunks or spilled to a
 * file, and URLs are classified, trimmed or encoded. The tests share no state; the spill test
 * alone touches disk, inside its own temporary folder. Sizes sit on or one byte past a limit, and
 * a two-byte é is often placed across the cut.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/temp_dir.h"
#include "tools/web_tool/page_text.h"

namespace orvo::tools::web {
namespace {

TEST(WebText, PublicAddressTable) {
    struct Case {
        const char* ip;
        bool is_public;
    };
    const Case cases[] = {
        {"127.0.0.1", false},     {"10.1.2.3", false},       {"100.64.0.1", false}, {"169.254.169.254", false},
        {"172.16.0.1", false},    {"172.31.255.255", false}, {"192.0.0.8", false},  {"192.168.0.1", false},
        {"240.0.0.1", false},     {"255.255.255.255", false}, {"0.1.2.3", false},   {"::", false},
        {"::1", false},           {"fc00::1", false},        {"fd12::1", false},    {"fe80::1", false},
        {"ff02::1", false},       {"::ffff:10.1.2.3", false}, {"[::1]", false},     {"not an ip", false},
        {"224.0.0.1", true},      {"8.8.8.8", true},         {"172.32.0.1", true},  {"100.128.0.1", true},
        {"192.0.2.10", true},     {"::ffff:8.8.8.8", true},  {"2001:db8::1", true}, {"192.169.0.1", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_public_address(c.ip), c.is_public) << c.ip;
}

TEST(WebText, StripHtmlDecodesEntitiesAfterTags) {
    // Tags go first and entities second, so the decoded <b> stays as text instead of being removed
    // as a tag.
    EXPECT_EQ(strip_html("<p>Hello&nbsp;&amp;&lt;b&gt;</p>"), "Hello &<b>");
    EXPECT_EQ(strip_html("&amp;lt;"), "<");
}

TEST(WebText, StripHtmlDropsScriptAndStyle) {
    EXPECT_EQ(strip_html("a<SCRIPT TYPE=\"x\">var x = 1;</SCRIPT>b"), "ab");
    // A "<" inside script text opens a tag that runs to the next ">".
    EXPECT_EQ(strip_html("a<script>1 < 2</script>b<p>c"), "a");
    EXPECT_EQ(strip_html("a<style>p{}</style>b"), "ab");
    EXPECT_EQ(html_to_text("<script>x</script><style>y</style><div></div>"), "");
    // A dotted capital I before a script tag does not shift the tag window.
    EXPECT_EQ(strip_html("İİİ<script>hidden</script>shown"), "İİİshown");
}

TEST(WebText, WhitespaceFolds) {
    // A whitespace run becomes one space, also for U+00A0 and U+3000. strip_html keeps a leading
    // space; html_to_text trims both ends.
    EXPECT_EQ(strip_html("one\n\n  two"), "one two");
    EXPECT_EQ(strip_html("  lead"), " lead");
    EXPECT_EQ(strip_html("a\u00a0\u3000b"), "a b");
    EXPECT_EQ(html_to_text("  <b>x</b>  y  "), "x y");
}

TEST(WebText, ChunkLinesGroupsAndCutsLongLines) {
    // "aa\nbb" is 5 bytes with its line break and just fits; adding "\ncc" would make 8.
    auto c = chunk_lines("aa\nbb\ncc", 5);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0], "aa\nbb");
    EXPECT_EQ(c[1], "cc");
    // One long line becomes several chunks, cut before a multi-byte character.
    std::string line = std::string(9, 'x') + "é" + std::string(5, 'y');
    // The line has 9 + 2 + 5 = 16 bytes. A cut at 10 would split é, so the first chunk stops at 9
    // and the second takes 7.
    auto d = chunk_lines(line, 10);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0], std::string(9, 'x'));
    EXPECT_EQ(d[1], "é" + std::string(5, 'y'));
    // A chunk size of 0 still gives bounded chunks, at most 4000 bytes long.
    for (const auto& chunk : chunk_lines(std::string(10000, 'z'), 0)) EXPECT_LE(chunk.size(), 4000u);
    EXPECT_TRUE(chunk_lines("", 10).empty());
    EXPECT_EQ(chunk_lines("a\r\nb", 10)[0], "a\nb");
}

TEST(WebText, Fnv1a64KnownValues) {
    EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
}

TEST(WebText, SpillKeepsHeadAndTailAndWritesFile) {
    test::TempDir dir;
    // 15000 bytes is the longest text returned unchanged, and no file is written for it.
    const std::string short_text(15000, 'a');
    EXPECT_EQ(spill_long_output(short_text, "u", dir.path()), short_text);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    // 8999 + 2 + 6000 = 15001 bytes but 15000 characters, so the spill happens only if the length
    // is counted in bytes.
    std::string text = std::string(8999, 'h') + "é" + std::string(15001 - 8999 - 2, 't');
    ASSERT_EQ(text.size(), 15001u);
    const std::string out = spill_long_output(text, "https://example.com/page", dir.path());
    char name[32];
    // The cast matches %llx whatever type the hash has. Sixteen hex digits plus ".txt" and the
    // terminator fit in 32 bytes.
    std::snprintf(name, sizeof name, "%016llx.txt", static_cast<unsigned long long>(fnv1a64("https://example.com/page")));
    const auto file = dir.path() / name;
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), text);
    EXPECT_TRUE(out.starts_with(std::string(8999, 'h') + "\n\n[... "));  // the head stops before the é
    EXPECT_NE(out.find("full text saved to " + file.string()), std::string::npos);
    EXPECT_NE(out.find("(15001 bytes, 15000 chars)"), std::string::npos);
    EXPECT_TRUE(out.ends_with("...]\n\n" + std::string(6000, 't')));

    // A folder that cannot be made gives the failure notice, head and tail.
    std::ofstream(dir.path() / "blocker") << "x";
    // "blocker" is a regular file, so no folder can be made beneath it.
    const std::string failed = spill_long_output(text, std::nullopt, dir.path() / "blocker" / "sub");
    EXPECT_NE(failed.find("spill to file failed: "), std::string::npos);
    EXPECT_TRUE(failed.ends_with(std::string(6000, 't')));
}

TEST(WebText, LoginWallNeedsTwoGroups) {
    EXPECT_TRUE(login_wall_note("https://x.test/accounts/login", "<input type=\"password\">"));
    EXPECT_FALSE(login_wall_note("", "Forgot password?"));
    EXPECT_TRUE(login_wall_note("", "SIGN IN WITH Google ... Forgot Password"));
    // Pins the note by its length, so a rewording that changes the size fails here.
    EXPECT_EQ(login_wall_note("", "sign in with x, forgot password")->size(), 446u);
}

TEST(WebText, SiteOriginAndDocumentLinks) {
    EXPECT_EQ(site_origin("https://a.test"), "https://a.test");
    EXPECT_EQ(site_origin("https://a.test:8/x?q"), "https://a.test:8");
    EXPECT_EQ(site_origin("no scheme"), "");
    // The query is cut off and the extension lowercased before the match; a path of "/pdf" without
    // a dot has no extension.
    EXPECT_EQ(document_link_extension("https://a.test/Paper.PDF?x=1"), "pdf");
    EXPECT_EQ(document_link_extension("https://a.test/f.tar.gz"), "gz");
    EXPECT_EQ(document_link_extension("https://a.test/f.docx"), "docx");
    EXPECT_FALSE(document_link_extension("https://a.test/pdf"));
    EXPECT_FALSE(document_link_extension("https://a.test/index.html"));
}

TEST(WebText, QueryEncodingAndCuts) {
    EXPECT_EQ(encode_query_component("cats & dogs?"), "cats%20%26%20dogs%3F");
    EXPECT_EQ(encode_query_component("é-._~"), "%C3%A9-._~");
    EXPECT_EQ(cut_to_bytes("abc", 3), "abc");
    // "abé" is 4 bytes, and cutting at 3 would split é, so 2 bytes stay. The ellipsis comes on top
    // of the limit.
    EXPECT_EQ(cut_to_bytes("abé", 3), "ab…");
}

}  // namespace
}  // namespace orvo::tools::web
