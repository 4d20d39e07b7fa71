/*
 * Checks how a path typed by a user is turned into a file that exists. The home folder is expanded
 * first, then the exact name is tried, and after that the names in the parent folder are compared
 * with their special spaces turned into plain ones. One match is returned, several give an
 * ambiguity error and none gives a not-found error. The environment and the working folder belong
 * to the whole process, so tests that change them put them back.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "types/pathres.h"

namespace fs = std::filesystem;
using orvo::types::expand_home;
using orvo::types::normalize_whitespace;
using orvo::types::PathResolveError;
using orvo::types::resolve_path;

namespace {

// Runs `fn` with the working directory set to `dir`.
template <class F>
void in_dir(const fs::path& dir, F fn) {
    // A failed ASSERT inside fn returns from fn alone, so the old working folder is still
    // restored.
    fs::path old = fs::current_path();
    fs::current_path(dir);
    fn();
    fs::current_path(old);
}

const std::string kNnbsp = "\xE2\x80\xAF";  // U+202F
const std::string kNbsp = "\xC2\xA0";       // U+00A0

}  // namespace

TEST(PathRes, ExpandHome) {
    orvo::test::EnvGuard env;  // HOME and USERPROFILE
    env.set("HOME", "/Users/ann");
    EXPECT_EQ(expand_home("~"), fs::path("/Users/ann"));
    EXPECT_EQ(expand_home("~/a.txt"), fs::path("/Users/ann/a.txt"));
    // What follows "~/" is "/etc/hosts", an absolute path, and joining an absolute path to the
    // home folder replaces it.
    EXPECT_EQ(expand_home("~//etc/hosts"), fs::path("/etc/hosts"));
    EXPECT_EQ(expand_home("~/"), fs::path("/Users/ann/"));
    EXPECT_EQ(expand_home("~bob/x"), fs::path("~bob/x"));
    EXPECT_EQ(expand_home("a/~/b"), fs::path("a/~/b"));
    EXPECT_EQ(expand_home(""), fs::path());
    env.set("HOME", "");  // empty counts as set
    // An empty home folder joined with "a" is the relative path "a"; USERPROFILE is consulted when
    // HOME is unset, not when it is empty.
    EXPECT_EQ(expand_home("~/a"), fs::path("a"));
    env.unset("HOME");
    env.set("USERPROFILE", "/Users/bob");
    EXPECT_EQ(expand_home("~/a.txt"), fs::path("/Users/bob/a.txt"));
    env.unset("USERPROFILE");
    // With no home folder known, the tilde stays in the path and no error is raised.
    EXPECT_EQ(expand_home("~/a.txt"), fs::path("~/a.txt"));
}

TEST(PathRes, NormalizeWhitespace) {
    struct Case {
        std::string in, out;
    };
    // Some literals are split after an escape because the next letter, such as b or c, is a hex
    // digit and would be read as part of it.
    const std::vector<Case> cases = {
        {"a\tb", "a b"},
        {"a" + kNbsp + "b", "a b"},
        {"a\xE2\x80\x80" "b\xE2\x80\x8A" "c", "a b c"},  // U+2000, U+200A
        {"a" + kNnbsp + "b", "a b"},
        {"a\xE2\x81\x9F" "b\xE3\x80\x80" "c", "a b c"},  // U+205F, U+3000
        {"a\xE2\x80\x8B" "b", "a\xE2\x80\x8B" "b"},      // zero-width space kept
        {"a  b\n", "a  b\n"},                            // no collapsing, newline kept
        {"\xE2\x80\xA8", "\xE2\x80\xA8"},                // line separator kept
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_whitespace(c.in), c.out) << c.in;
}

TEST(PathRes, ResolvesExactAndLooseNames) {
    orvo::test::TempDir dir;
    dir.write("Report" + kNnbsp + "2024.txt", "x");
    dir.write("plain name.txt", "y");
    const fs::path base = dir.path();

    EXPECT_EQ(resolve_path((base / "plain name.txt").string()).value(), base / "plain name.txt");
    EXPECT_EQ(resolve_path(base.string()).value(), base);  // a folder is returned like a file
    // No file has this exact name, since the real one holds a narrow no-break space. Both names
    // normalize to the same text, and the result is the name on disk, not the one typed.
    EXPECT_EQ(resolve_path((base / "Report 2024.txt").string()).value(), base / ("Report" + kNnbsp + "2024.txt"));
    EXPECT_EQ(resolve_path((base / "plain\tname.txt").string()).value(), base / "plain name.txt");

    // Runs of spaces are not collapsed, so two spaces do not match one. Letter case is not relaxed
    // either.
    auto two_spaces = resolve_path((base / "plain  name.txt").string());
    ASSERT_FALSE(two_spaces.has_value());
    EXPECT_EQ(two_spaces.error().kind, PathResolveError::Kind::NotFound);
    EXPECT_FALSE(resolve_path((base / "PLAIN name.txt").string()).has_value());
}

TEST(PathRes, AmbiguousMatchesNameEveryPath) {
    orvo::test::TempDir dir;
    dir.write("a b.txt", "1");
    dir.write("a" + kNbsp + "b.txt", "2");
    const fs::path base = dir.path();
    // An exact name wins without any listing.
    EXPECT_EQ(resolve_path((base / "a b.txt").string()).value(), base / "a b.txt");

    // The tab matches neither name exactly, and both files normalize to "a b.txt", so there is no
    // single answer.
    const std::string input = (base / "a\tb.txt").string();
    auto r = resolve_path(input);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, PathResolveError::Kind::Ambiguous);
    EXPECT_EQ(r.error().paths.size(), 2u);
    const std::string text = r.error().to_string();
    EXPECT_TRUE(text.starts_with("ambiguous path: " + input + " matches multiple files after whitespace normalization ("))
        << text;
    EXPECT_TRUE(text.ends_with("). Use the exact filename.")) << text;
    // The paths are looked for one at a time because a folder listing has no fixed order.
    EXPECT_NE(text.find((base / "a b.txt").string()), std::string::npos);
    EXPECT_NE(text.find((base / ("a" + kNbsp + "b.txt")).string()), std::string::npos);
    EXPECT_NE(text.find(", "), std::string::npos);
}

TEST(PathRes, NotFoundShowsTheUnexpandedInput) {
    orvo::test::EnvGuard env;  // HOME and USERPROFILE
    orvo::test::TempDir dir;
    env.set("HOME", dir.path().string());
    auto r = resolve_path("~/missing.txt");
    ASSERT_FALSE(r.has_value());
    // The message repeats what the user typed, not the path in the home folder that was tried.
    EXPECT_EQ(r.error().to_string(), "file not found: ~/missing.txt");

    in_dir(dir.path(), [] {
        // A bare name is not searched for in the working folder...
        auto bare = resolve_path("missing.txt");
        ASSERT_FALSE(bare.has_value());
        EXPECT_EQ(bare.error().to_string(), "file not found: missing.txt");
    });
    in_dir(dir.path(), [&dir] {
        // ...but "./" makes the working folder the parent.
        dir.write("my" + kNnbsp + "file", "z");
        // The result keeps the leading "./", which matters because paths compare part by part and
        // "./x" does not equal "x".
        EXPECT_EQ(resolve_path("./my file").value(), fs::path("./my" + kNnbsp + "file"));
    });

    env.unset("HOME");
    env.unset("USERPROFILE");
    EXPECT_EQ(resolve_path("~/a.txt").error().to_string(), "file not found: ~/a.txt");
}

TEST(PathRes, ClosestMatchesFormOfTheError) {
    // The error is built by hand to reach the form with suggestions, which appears when a
    // not-found error carries paths.
    PathResolveError e{PathResolveError::Kind::NotFound, "x.txt", {"/d/x1.txt", "/d/x2.txt"}};
    EXPECT_EQ(e.to_string(), "file not found: x.txt (closest matches in parent dir: /d/x1.txt, /d/x2.txt)");
}
