#pragma once
// What the lifecycle and the bridge tests run against: a migrated SQLite
// file, the hub (with a receiver taken before anything starts), a tool
// registry, and the lifecycle over them; apps are agents rows pointing at
// AppFolders.
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/app_folder.h"
#include "db/store.h"
#include "server/apps/app_lifecycle.h"
#include "server/runs/event_hub.h"
#include "tools/registry.h"

namespace orvo::server::apps::test_support {

struct HubRecord {
    std::string type;
    nlohmann::json data;
};

class AppWorld {
public:
    explicit AppWorld(SupervisorOptions supervision = {});
    // An agents row for `app` (an app unless `is_app` is false).
    void add_agent(const AppFolder& app, bool is_app = true, bool enabled = true);
    // The events sent since the last call, waiting up to `wait` for the first.
    std::vector<HubRecord> events(std::chrono::milliseconds wait = std::chrono::milliseconds(200));
    std::vector<HubRecord> events_of(std::string_view type, std::chrono::milliseconds wait = std::chrono::milliseconds(200));

    orvo::test::TempDir root;
    std::shared_ptr<db::Store> store;
    std::shared_ptr<EventHub> hub = std::make_shared<EventHub>();
    HubReceiver rx = hub->subscribe();
    std::shared_ptr<tools::ToolRegistry> tools = tools::ToolRegistry::create();
    std::shared_ptr<AppLifecycle> lifecycle;
};

}  // namespace orvo::server::apps::test_support
