// The installed folders kept between listings: nothing read again while
// nothing changed, and every install or removal seen by the next listing.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "server/marketplace/install_state.h"
#include "server/marketplace/install_state_cache.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace orvo::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Names = std::set<std::string, std::less<>>;

// Waits until a read lists no folder: every stamp is old enough to trust.
bool settles(InstallStateCache& cache, const fs::path& dir) {
    return test::eventually([&] {
        const auto before = cache.folders_read();
        cache.read(dir);
        return cache.folders_read() == before;
    });
}

TEST(InstallStateCache, ListingAgainReadsNothingAndSeesEveryChange) {
    test::TempDir dir;
    dir.write("user/agents/kept/1.0.0/AGENT.md", "x");
    dir.write("user/agents/removed/1.0.0/AGENT.md", "x");
    dir.write("user/agents/draft/1.0.0/notes.md", "x");
    dir.write("user/agents/packaged/build/notes.md", "x");
    dir.write("orvo/agents/bundled/AGENT.md", "x");
    dir.write("orvo/agents/shadowed/AGENT.md", "x");
    dir.write("user/agents/shadowed/1.0.0/AGENT.md", "x");
    dir.write("user/skills/weather/SKILL.md", "x");
    dir.write("orvo/plugins/office/plugin.json", "x");
    fs::create_directories(dir / "elsewhere/v1");
    fs::create_directory_symlink(dir / "elsewhere", dir / "user/agents/linked");

    InstallStateCache cache(20ms);
    const auto first = cache.read(dir.path());
    EXPECT_EQ(first.agents, (Names{"bundled", "kept", "removed", "shadowed"}));
    EXPECT_EQ(first.skills, Names{"weather"});
    EXPECT_EQ(first.plugins, Names{"office"});
    ASSERT_TRUE(settles(cache, dir.path()));

    struct Change {
        const char* what;
        std::function<void()> make;
        const char* name;
        bool installed;
        Names InstalledFolders::*kind;
    };
    const Change changes[] = {
        {"an agent installed", [&] { dir.write("user/agents/fresh/1.0.0/AGENT.md", "x"); }, "fresh", true,
         &InstalledFolders::agents},
        {"an agent removed", [&] { fs::remove_all(dir / "user/agents/removed"); }, "removed", false,
         &InstalledFolders::agents},
        {"a definition written two folders down", [&] { dir.write("user/agents/draft/1.0.0/AGENT.md", "x"); },
         "draft", true, &InstalledFolders::agents},
        {"a package file written a folder down", [&] { dir.write("user/agents/packaged/build/p.qapp", "x"); },
         "packaged", true, &InstalledFolders::agents},
        {"a definition removed", [&] { fs::remove(dir / "orvo/agents/bundled/AGENT.md"); }, "bundled", false,
         &InstalledFolders::agents},
        {"a linked folder gains a definition", [&] { dir.write("elsewhere/v1/AGENT.md", "x"); }, "linked", true,
         &InstalledFolders::agents},
        {"the user's copy removed, the bundled one stays",
         [&] { fs::remove_all(dir / "user/agents/shadowed"); }, "shadowed", true, &InstalledFolders::agents},
        {"a skill installed in a new kind folder", [&] { dir.write("orvo/skills/maps/SKILL.md", "x"); }, "maps",
         true, &InstalledFolders::skills},
        {"a plugin removed", [&] { fs::remove_all(dir / "orvo/plugins/office"); }, "office", false,
         &InstalledFolders::plugins},
        {"the kept agent's folder replaced by a file",
         [&] {
             fs::remove_all(dir / "user/agents/kept");
             dir.write("user/agents/kept", "x");
         },
         "kept", false, &InstalledFolders::agents},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        change.make();
        const auto seen = cache.read(dir.path());
        EXPECT_EQ((seen.*change.kind).contains(change.name), change.installed);
        const auto fresh = InstallStateCache().read(dir.path());
        EXPECT_EQ(seen.agents, fresh.agents);
        EXPECT_EQ(seen.skills, fresh.skills);
        EXPECT_EQ(seen.plugins, fresh.plugins);
        ASSERT_TRUE(settles(cache, dir.path()));
    }
}

TEST(InstallStateCache, FolderChangedJustNowIsReadAgain) {
    test::TempDir dir;
    dir.write("user/agents/planner/AGENT.md", "x");
    InstallStateCache cache(std::chrono::hours(1));
    cache.read(dir.path());
    const auto after_first = cache.folders_read();
    EXPECT_EQ(cache.read(dir.path()).agents, Names{"planner"});
    EXPECT_GT(cache.folders_read(), after_first);
}

TEST(InstallStateCache, ListingWithACacheMatchesOneWithout) {
    test::TempDir dir;
    dir.write("user/agents/planner/docs/Agent.MD", "x");
    dir.write("orvo/skills/weather/SKILL.md", "x");
    InstallStateCache cache;
    for (int round = 0; round < 2; ++round) {
        const auto cached = collect_local_install_state(nullptr, dir.path(), &cache);
        const auto plain = collect_local_install_state(nullptr, dir.path());
        EXPECT_EQ(cached.agents, plain.agents);
        EXPECT_EQ(cached.skills, plain.skills);
        EXPECT_EQ(cached.plugins, plain.plugins);
    }
}

}  // namespace
}  // namespace orvo::server
