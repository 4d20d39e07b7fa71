#include "sandbox/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace sandbox = orvo::sandbox;
namespace fs = std::filesystem;

namespace {

// Runs with the current directory at `dir` and puts the old one back.
class CwdGuard {
public:
    explicit CwdGuard(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
    ~CwdGuard() { fs::current_path(old_); }

private:
    fs::path old_;
};

TEST(SandboxGlob, ConvertsGlobsToAnchoredExpressions) {
    const std::pair<const char*, const char*> cases[] = {
        {"/a/*.txt", "^/a/[^/]*\\.txt$"},
        {"/a/**/b", "^/a/(.*/)?b$"},
        {"/a/**", "^/a/.*$"},
        {"[abc", "^\\[abc$"},
        {"a[b]c", "^a[b]c$"},
        {"a?b", "^a[^/]b$"},
        {"a+(b)|c$^{d}", "^a\\+\\(b\\)\\|c\\$\\^\\{d\\}$"},
        {"back\\slash", "^back\\\\slash$"},
        {"[*]", "^[[^/]*]$"},
    };
    for (const auto& [glob, regex] : cases) EXPECT_EQ(sandbox::glob_to_regex(glob), regex) << glob;
}

TEST(SandboxGlob, GlobCharactersAndTrailingSuffix) {
    EXPECT_TRUE(sandbox::contains_glob_chars("]"));
    EXPECT_TRUE(sandbox::contains_glob_chars("/a/?"));
    EXPECT_FALSE(sandbox::contains_glob_chars("/a/b.c"));
    EXPECT_EQ(sandbox::remove_trailing_glob_suffix("/a/**"), "/a");
    EXPECT_EQ(sandbox::remove_trailing_glob_suffix("/**"), "/");
    EXPECT_EQ(sandbox::remove_trailing_glob_suffix("/a/**/b"), "/a/**/b");
    EXPECT_EQ(sandbox::remove_trailing_glob_suffix("~/.aws/**"), "~/.aws");
}

TEST(SandboxDomains, MatchesPatterns) {
    struct Case {
        const char* host;
        const char* pattern;
        bool match;
    };
    const Case cases[] = {
        {"API.Example.COM", "*.example.com", true},
        {"a.b.example.com", "*.example.com", true},
        {"example.com", "*.example.com", false},
        {"badexample.com", "*.example.com", false},
        {"example.com.", "*.", true},
        {"example.com", "*.", false},
        {"*", "*", true},
        {"example.com", "*", false},
        {"Example.com", "example.COM", true},
        {"10.0.0.1", "10.0.0.1", true},
        {"", "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sandbox::matches_domain_pattern(c.host, c.pattern), c.match) << c.host << " ~ " << c.pattern;
    }
}

TEST(SandboxPaths, SymlinkBoundary) {
    struct Case {
        const char* given;
        const char* resolved;
        bool outside;
    };
    const Case cases[] = {
        {"/a/b", "/a/b", false},
        {"/tmp/x", "/private/tmp/x", false},
        {"/var/x", "/private/var/x", false},
        {"/a/b", "/", true},
        {"/a/b", "/opt", true},
        {"/a/b/link", "/a/b", true},
        {"/a/b", "/a/b/c", false},
        {"/a/b", "/c/d", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sandbox::is_symlink_outside_boundary(c.given, c.resolved), c.outside)
            << c.given << " -> " << c.resolved;
    }
}

TEST(SandboxPaths, NormalisesLoosePaths) {
    orvo::test::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    fs::create_directories(root / "project/sub");
    fs::create_symlink(root / "project/sub", root / "project/inside");
    fs::create_symlink(root, root / "project/up");
    orvo::test::EnvGuard env;
    env.set("HOME", (root / "home").string());
    CwdGuard cwd(root / "project");

    EXPECT_EQ(sandbox::normalize_path_for_sandbox("~"), (root / "home").string());
    EXPECT_EQ(sandbox::normalize_path_for_sandbox("~/x"), (root / "home/x").string());
    EXPECT_EQ(sandbox::normalize_path_for_sandbox("~user/x"), (root / "project/~user/x").string());
    EXPECT_EQ(sandbox::normalize_path_for_sandbox("."), (root / "project").string());
    EXPECT_EQ(sandbox::normalize_path_for_sandbox(""), (root / "project").string());
    EXPECT_EQ(sandbox::normalize_path_for_sandbox("missing//y/"), (root / "project/missing/y").string());
    // A link that stays below its own path is followed; one to an ancestor is not.
    EXPECT_EQ(sandbox::normalize_path_for_sandbox("inside"), (root / "project/inside").string());
    EXPECT_EQ(sandbox::normalize_path_for_sandbox("up"), (root / "project/up").string());
    // Only the static part of a glob is resolved; a glob right under "/" stays.
    EXPECT_EQ(sandbox::normalize_path_for_sandbox("sub/*.log"), (root / "project/sub/*.log").string());
    EXPECT_EQ(sandbox::normalize_path_for_sandbox("/*.log"), "/*.log");
}

TEST(SandboxPaths, AncestorsStopBeforeTheRoot) {
    EXPECT_EQ(sandbox::ancestor_directories("/a/b/c"), (std::vector<std::string>{"/a/b", "/a"}));
    EXPECT_TRUE(sandbox::ancestor_directories("/a").empty());
}

}  // namespace
