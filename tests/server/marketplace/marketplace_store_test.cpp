// The marketplace's query readers, its answer cache and the install marks.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "server/marketplace/install_state.h"
#include "server/marketplace/store_cache.h"
#include "server/marketplace/store_query.h"
#include "support/temp_dir.h"

namespace orvo::server {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST(StoreQuery, ReadsKnownKeysOnceAndRefusesBadNumbers) {
    auto q = read_store_list_query("q=web+search&page=%2B3&pageSize=20&type=&other=1&&");
    ASSERT_TRUE(q) << q.error();
    EXPECT_EQ(q->q, "web search");
    EXPECT_EQ(q->page, 3);
    EXPECT_EQ(q->page_size, 20);
    EXPECT_EQ(q->type, "");
    EXPECT_FALSE(q->category);
    EXPECT_EQ(store_list_key(*q), "|web search||3|20");
    EXPECT_EQ(store_list_key({}), "|||1|0");

    const std::pair<const char*, const char*> refused[] = {
        {"q=a&q=b", "duplicate field `q`"},
        {"page=", "cannot parse integer from empty string"},
        {"pageSize=1.5", "invalid digit found in string"},
        {"page=99999999999999999999", ""},
    };
    for (auto [text, reason] : refused) {
        auto r = read_store_list_query(text);
        ASSERT_FALSE(r) << text;
        if (reason[0] != 0) {
            EXPECT_EQ(r.error(), reason) << text;
        }
    }
    auto b = read_browse_query("price=free&limit=0&offset=-5&filter=");
    ASSERT_TRUE(b);
    EXPECT_EQ(browse_query_string(*b), "?price=free&limit=0&offset=-5");
    EXPECT_EQ(browse_key(*b), "browse|||free||0|-5");
    EXPECT_EQ(read_browse_query("view=a&view=b").error(), "duplicate field `view`");
}

TEST(StoreCacheTest, EntriesBelongToTheirAccountExpireAndAreBounded) {
    StoreCache cache;
    cache.store("A", "k", json{{"v", 1}});
    EXPECT_EQ(cache.find("A", "k", 120s), (json{{"v", 1}}));
    EXPECT_FALSE(cache.find("B", "k", 120s));
    EXPECT_FALSE(cache.find("A", "k", 0s));
    cache.store("B", "other", 2);
    EXPECT_FALSE(cache.find("A", "k", 120s));
    EXPECT_EQ(cache.size(), 1u);
    for (int i = 0; i < 300; ++i) cache.store("B", "key" + std::to_string(i), i);
    EXPECT_EQ(cache.size(), StoreCache::kMaxEntries);
    EXPECT_EQ(cache.find("B", "key299", 120s), json(299));
    EXPECT_FALSE(cache.find("B", "key0", 120s));
}

TEST(InstallState, AgentFoldersNeedADefinitionAndUpdatesNeedAnInstall) {
    test::TempDir dir;
    dir.write("user/agents/planner/docs/Agent.MD", "x");
    dir.write("user/agents/builder/build/builder.qapp", "x");
    dir.write("user/agents/upper/upper.QAPP", "x");
    dir.write("user/agents/dot/.qapp", "x");
    dir.write("user/agents/plain/README.md", "x");
    dir.write("user/agents/file-agent", "x");
    dir.write("orvo/agents/remote/AGENT.md", "x");
    dir.write("user/plugins/file-agent", "x");
    dir.write("orvo/skills/weather/SKILL.md", "x");
    std::filesystem::create_directory_symlink(dir / "user/agents/plain", dir / "user/agents/plain/loop");
    // A link to a folder is followed: here to one holding a definition.
    dir.write("elsewhere/v1/AGENT.md", "x");
    std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "user/agents/linked");
    auto state = collect_local_install_state(nullptr, dir.path());
    EXPECT_EQ(state.agents, (std::set<std::string, std::less<>>{"builder", "linked", "planner", "remote"}));
    EXPECT_TRUE(state.plugins.contains("file-agent"));

    state.updates.push_back({.artifact_id = "weather", .artifact_type = "skill", .remote_version = "2.0"});
    state.updates.push_back({.artifact_id = "s1", .artifact_type = "skill", .remote_version = "3.0"});
    json skill = {{"slug", "weather"}, {"id", "abc"}};
    annotate_install_state(skill, state);
    EXPECT_EQ(skill, (json{{"slug", "weather"}, {"id", "abc"}, {"installed", true}, {"updateAvailable", true},
                           {"remoteVersion", "2.0"}, {"updateId", "weather"}}));
    json plugin = {{"slug", "weather"}, {"type", "plugin"}};
    annotate_install_state(plugin, state);
    EXPECT_FALSE(plugin.contains("installed"));
    json workflow = {{"slug", "weather"}, {"type", "workflow"}, {"id", "s1"}};
    annotate_install_state(workflow, state);
    // The first row naming the id or the slug wins.
    EXPECT_EQ(workflow["remoteVersion"], "2.0");
    json missing = {{"slug", "nothing"}, {"id", "s1"}};
    annotate_install_state(missing, state);
    EXPECT_FALSE(missing.contains("updateAvailable"));
    json list = json::array({1});
    annotate_install_state(list, state);
    EXPECT_EQ(list, json::array({1}));
}

}  // namespace
}  // namespace orvo::server
