// The folder of an agent made over HTTP, written while the folder watcher
// loads the same folder from another thread, as it does when the user
// agents folder changes: the manifest always keeps the agent's own id,
// name, description, type and version.
#include "server/agents/agent_folder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <string>
#include <thread>

#include "agent/definitions/agent_loader.h"
#include "db/store.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"

namespace orvo::server {
namespace {

using nlohmann::json;

TEST(AgentFolder, AFolderLoadedWhileItIsWrittenKeepsItsWholeManifest) {
    test::TempDir tmp;
    test::copy_migrated_db(tmp / "orvo.db");
    auto store = db::open_store((tmp / "orvo.db").string());
    ASSERT_TRUE(store) << store.error().to_string();
    const auto root = tmp / "agents";
    for (int i = 0; i < 60; ++i) {
        const std::string name = "Agent " + std::to_string(i);
        const std::string id = "id-" + std::to_string(i);
        const auto folder = root / name;
        std::atomic<bool> written{false};
        // The watcher's reload, again and again until the write is done,
        // then once more.
        std::thread loader([&] {
            while (!written.load()) (void)agent::load_agent_package_dir(folder, true);
            (void)agent::load_agent_package_dir(folder, true);
        });
        const auto made = write_agent_folder(**store, root,
                                             {id, name, "finds things", "---\nname: " + name + "\n---\nHi", "{}"});
        written.store(true);
        loader.join();
        ASSERT_TRUE(made);
        const json manifest = json::parse(test::read_file(folder / "manifest.json"), nullptr, false);
        ASSERT_TRUE(manifest.is_object()) << name;
        EXPECT_EQ(manifest, (json{{"description", "finds things"},
                                  {"id", id},
                                  {"name", name},
                                  {"type", "agent"},
                                  {"version", "1.0.0"}}))
            << name;
        if (HasFailure()) break;
    }
}

}  // namespace
}  // namespace orvo::server
