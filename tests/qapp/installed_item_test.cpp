// Whether an installed marketplace item is already in the data directory.
#include <gtest/gtest.h>

#include <filesystem>

#include "qapp/installed_item.h"
#include "support/temp_dir.h"

namespace orvo::qapp {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture object for each test, so every test starts with its own data
// directory.
class InstalledItem : public ::testing::Test {
protected:
    bool installed(std::string_view slug, std::string_view kind) { return is_artifact_installed(dir_.path(), slug, kind); }
    void folder(const std::string& rel) { fs::create_directories(dir_.path() / rel); }
    test::TempDir dir_;
};

TEST_F(InstalledItem, PluginsAndSkillsNeedOnlyAnEntry) {
    // An empty plain file is enough for a plugin, and it sits under "orvo", while the skill below
    // sits under "user": both roots are searched.
    dir_.write("orvo/plugins/jq", "");
    EXPECT_TRUE(installed("jq", "plugin"));
    EXPECT_FALSE(installed("jq", "skill"));
    folder("user/skills/notes");
    // Only the exact text "plugin" selects the plugins folder. Other kinds such as "Plugin", "app"
    // or the empty one are looked up among the skills.
    for (auto kind : {"skill", "Plugin", "plugins", "workflow", "app", ""}) {
        EXPECT_TRUE(installed("notes", kind)) << kind;
    }
    EXPECT_FALSE(installed("notes", "plugin"));
    EXPECT_FALSE(installed("other", "skill"));
}

TEST_F(InstalledItem, SlugsThatNameNoSingleEntry) {
    folder("user/skills/a");
    dir_.write("user/skills/x", "");
    // Most of these would reach something that exists if simply joined to the folder: "" and "."
    // give the skills folder itself, and "../skills/x" gives the file x. The slug itself has to be
    // refused.
    for (auto slug : {"", ".", "..", "a/b", "../skills/x"}) EXPECT_FALSE(installed(slug, "skill")) << slug;
}

TEST_F(InstalledItem, LinksAreFollowedAndDanglingOnesDoNotCount) {
    folder("user/skills");
    folder("elsewhere/real");
    fs::create_directory_symlink(dir_.path() / "elsewhere/real", dir_.path() / "user/skills/linked");
    fs::create_symlink(dir_.path() / "nowhere", dir_.path() / "user/skills/dangling");
    EXPECT_TRUE(installed("linked", "skill"));
    EXPECT_FALSE(installed("dangling", "skill"));
}

TEST_F(InstalledItem, AgentNeedsAMarkerOrAPackageInItsTree) {
    // The marker may lie at any depth shown here, and its name matches in any case: agent.md,
    // AGENT.md and Agent.MD all count.
    dir_.write("user/agents/deep/docs/agent.md", "x");
    EXPECT_TRUE(installed("deep", "agent"));
    dir_.write("user/agents/built/build/x.qapp", "x");
    EXPECT_TRUE(installed("built", "agent"));
    // Unlike the marker name, the package extension is case-sensitive.
    dir_.write("user/agents/upper/x.QAPP", "x");
    EXPECT_FALSE(installed("upper", "agent"));
    // For std::filesystem a name that is only a leading dot and letters has no extension, so
    // ".qapp" is not a package.
    dir_.write("user/agents/hidden/.qapp", "x");
    EXPECT_FALSE(installed("hidden", "agent"));
    folder("user/agents/empty");
    EXPECT_FALSE(installed("empty", "agent"));
    dir_.write("orvo/agents/empty/AGENT.md", "x");
    EXPECT_TRUE(installed("empty", "agent")) << "the second root decides";
    // A plain file is no tree to search, so the entry alone is not enough for an agent, and the
    // search goes on to the second root.
    dir_.write("user/agents/plain", "a file");
    EXPECT_FALSE(installed("plain", "agent"));
    dir_.write("orvo/agents/plain/Agent.MD", "x");
    EXPECT_TRUE(installed("plain", "agent"));
}

TEST_F(InstalledItem, ALinkLoopEnds) {
    folder("user/agents/loop/sub");
    // The link leads back to its own ancestor, so a walk that follows links without remembering
    // where it has been would not end. No marker exists yet, so the first check has to exhaust the
    // tree.
    fs::create_directory_symlink(dir_.path() / "user/agents/loop", dir_.path() / "user/agents/loop/sub/back");
    EXPECT_FALSE(installed("loop", "agent"));
    dir_.write("user/agents/loop/sub/AGENT.md", "x");
    EXPECT_TRUE(installed("loop", "agent"));
}

}  // namespace
}  // namespace orvo::qapp
