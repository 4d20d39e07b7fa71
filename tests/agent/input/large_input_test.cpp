#include "agent/input/large_input.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/fake_provider.h"
#include "support/temp_dir.h"

namespace orvo::agent {
namespace {

mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    return st.st_mode & 0777;
}

TEST(LargeInput, SavedPrivatelyAndWhole) {
    orvo::test::TempDir tmp;
    const std::string text(150'000, 'a');
    auto path = save_large_input(tmp.path() / "data", text, "0b1c");
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, (tmp.path() / "data" / "files" / "large_inputs" / "0b1c.txt").string());
    EXPECT_EQ(orvo::test::read_file(*path), text);
    EXPECT_EQ(mode_of(*path), 0600u);
    EXPECT_EQ(mode_of(tmp.path() / "data" / "files" / "large_inputs"), 0700u);
}

TEST(LargeInput, ExistingLooseFolderIsNarrowedAndALinkIsRefused) {
    orvo::test::TempDir tmp;
    const auto folder = tmp.path() / "files" / "large_inputs";
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::all);
    ASSERT_TRUE(save_large_input(tmp.path(), "x", "one"));
    EXPECT_EQ(mode_of(folder), 0700u);

    // A file planted under the name is never followed or overwritten.
    std::filesystem::create_symlink(tmp.path() / "target", folder / "two.txt");
    auto refused = save_large_input(tmp.path(), "secret", "two");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("write " + (folder / "two.txt").string() + ": ")) << refused.error();
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "target"));

    // A folder that is a link elsewhere is refused.
    orvo::test::TempDir other;
    const auto linked = other.path() / "d";
    std::filesystem::create_directories(other.path() / "elsewhere");
    std::filesystem::create_directories(linked / "files");
    std::filesystem::create_directory_symlink(other.path() / "elsewhere", linked / "files" / "large_inputs");
    auto via_link = save_large_input(linked, "secret", "three");
    ASSERT_FALSE(via_link);
    EXPECT_TRUE(via_link.error().starts_with("create dir ")) << via_link.error();
}

TEST(LargeInput, ContentKinds) {
    struct Case {
        std::string text;
        std::string kind;
    };
    const std::string styles = "a{x:1;}b{x:1;}c{x:1;}d{x:1;}e{x:1;}f{x:1;}";  // 12 braces, 6 semicolons
    const std::vector<Case> cases = {
        {"FROM: a\nTo: b\nSubject: c\nhello", "email"},
        {"to: a re: b", "prose"},
        {"WHEREAS the parties; hereinafter the Seller", "legal"},
        {"From: x\nSubject: y\nDate: z\nwhereas herein shall", "email"},
        {styles, "code"},
        {"a{x:1;}b{x:1;}c{x:1;}d{x:1;}e{x:1;}", "prose"},  // 10 braces
        {"functions of the memo", "prose"},
        {"the function returns", "code"},
        {"we import goods", "code"},
        {"#include <x>", "code"},
        {"just words", "prose"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(detect_content_kind(c.text), c.kind);
    }
    // Only the first 4,000 bytes count, cut before a split character.
    std::string late = std::string(3999, 'x') + "\xC3\xA9" + " function ";
    EXPECT_EQ(detect_content_kind(late), "prose");
}

// A provider that never finishes its answer is cancelled at the time limit
// and the caller gets an error (and then uses the statistics); one that
// answers in time gives its text.
TEST(LargeInput, SummaryIsBoundedInTime) {
    test::ScriptedProvider stalled;
    test::Script open;
    open.hold_open = true;
    stalled.push(open);
    auto r = summarize_large_input(stalled, "m", "some long text", "text", std::chrono::milliseconds(200));
    EXPECT_EQ(r, std::unexpected(std::string("summarize: no answer within 0 s")));
    ASSERT_EQ(stalled.requests().size(), 1u);
    ASSERT_TRUE(stalled.requests()[0].cancel);
    EXPECT_TRUE(stalled.requests()[0].cancel->is_cancelled());

    test::ScriptedProvider quick;
    quick.push(test::Script::text({"A short ", "summary."}));
    EXPECT_EQ(summarize_large_input(quick, "m", "some long text", "text"), std::string("A short summary."));
    EXPECT_EQ(large_input_summary_time_limit, std::chrono::seconds(120));
}

TEST(LargeInput, FallbackSummary) {
    EXPECT_EQ(fallback_summary("one two\nthree\n"),
              "Document statistics: 14 characters, ~3 words, 2 lines.\n\nPreview:\none two\nthree\n");
    EXPECT_EQ(fallback_summary(""), "Document statistics: 0 characters, ~0 words, 0 lines.\n\nPreview:\n");
    std::string long_text;
    for (int i = 0; i < 600; ++i) long_text += "\xC3\xA9";  // 600 characters, 1,200 bytes
    const auto s = fallback_summary(long_text);
    EXPECT_TRUE(s.starts_with("Document statistics: 1200 characters, ~1 words, 1 lines.\n\nPreview:\n"));
    EXPECT_TRUE(s.ends_with(std::string(long_text.substr(0, 1000)) + "..."));
}

TEST(LargeInput, Placeholder) {
    const auto r = large_input_placeholder(30'001, "short summary", "/d/f.txt", "code");
    EXPECT_EQ(r.content,
              "[This message contained a large code document (30001 characters, ~7500 tokens). The full content has "
              "been saved to /d/f.txt and can be read with os(resource: \"file\", action: \"read\", path: "
              "\"/d/f.txt\"). Here is a summary:]\n\nshort summary");
    EXPECT_EQ(r.metadata,
              R"({"large_input":{"content_type":"code","file_path":"/d/f.txt","original_chars":30001,)"
              R"("original_tokens_est":7500,"summary_tokens_est":3}})");
    EXPECT_EQ(r.file_path, "/d/f.txt");
}

}  // namespace
}  // namespace orvo::agent
