// The notifications between two agent maps: what appeared, changed (any
// part of the record, the manifest's included) or went, a rename as one
// update, Added and Updated before Removed.
#include "agent/definitions/agent_changes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvo::agent {
namespace {

LoadedAgent agent(std::string name, std::string folder, std::string md = "body") {
    LoadedAgent a;
    a.def.name = std::move(name);
    a.folder = folder;
    a.agent_md_text = std::move(md);
    return a;
}

AgentMap map_of(std::vector<LoadedAgent> agents) {
    AgentMap m;
    for (auto& a : agents) {
        auto key = a.key();
        m.emplace(std::move(key), std::move(a));
    }
    return m;
}

// "added alpha", "removed beta", ...
std::vector<std::string> described(const std::vector<AgentFsEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(std::string(agent_fs_event_name(e.kind)) + " " + e.key);
    return out;
}

TEST(AgentChanges, EachDifferenceOnceAddedAndUpdatedBeforeRemoved) {
    LoadedAgent themed = agent("Theme", "/u/t");
    themed.theme_css = "a{}";
    LoadedAgent versioned = agent("Versioned", "/u/v");
    versioned.manifest_version = "1.0";
    const AgentMap before = map_of({agent("Alpha", "/u/a"), agent("Beta", "/u/b"), agent("Same", "/u/s"), themed,
                                    versioned, agent("Zed", "/u/z")});
    LoadedAgent unthemed = themed;
    unthemed.theme_css.reset();
    LoadedAgent bumped = versioned;
    bumped.manifest_version = "1.1";
    const AgentMap after = map_of({agent("Alpha", "/u/a", "new body"), agent("Same", "/u/s"), unthemed, bumped,
                                   agent("Gamma", "/u/g")});
    const auto events = diff_agent_maps(before, after);
    EXPECT_EQ(described(events), (std::vector<std::string>{"updated alpha", "added gamma", "updated theme",
                                                           "updated versioned", "removed beta", "removed zed"}));
    EXPECT_EQ(events[0].agent.agent_md_text, "new body");
    // Removed carries the agent as the old map had it.
    EXPECT_EQ(events[4].agent.folder, "/u/b");
    EXPECT_TRUE(diff_agent_maps(after, after).empty());
}

TEST(AgentChanges, ARenameOfTheSameFolderOrPackageIdIsOneUpdate) {
    LoadedAgent packaged = agent("Packed", "/i/p1");
    packaged.manifest_id = "pkg-1";
    LoadedAgent repackaged = agent("Repacked", "/i/p2");
    repackaged.manifest_id = "pkg-1";
    LoadedAgent no_id_old = agent("Old", "/i/o1");
    no_id_old.manifest_id = "";
    LoadedAgent no_id_new = agent("New", "/i/o2");
    no_id_new.manifest_id = "";
    const AgentMap before = map_of({agent("Writer", "/u/w"), packaged, no_id_old});
    const AgentMap after = map_of({agent("Author", "/u/w"), repackaged, no_id_new});
    const auto events = diff_agent_maps(before, after);
    // An empty id pairs nothing: two different folders stay an add and a removal.
    EXPECT_EQ(described(events),
              (std::vector<std::string>{"updated author", "added new", "updated repacked", "removed old"}));
    EXPECT_EQ(events[0].agent.def.name, "Author");
}

}  // namespace
}  // namespace orvo::agent
