/*
 * Builds the surroundings the app tests run in and turns hub traffic into records they can
 * compare. The constructor opens a copy of a migrated database and hands it, with the hub and tool
 * registry the header has already created, to the lifecycle. Events then flow from the hub into
 * `rx`, and reading takes them out, so events() and events_of() share one stream and what one has
 * read the other no longer sees.
 */
#include "apps/app_world.h"

#include <gtest/gtest.h>

#include "db/agent_queries.h"
#include "support/frame_schema.h"
#include "support/migrated_db.h"

namespace orvo::server::apps::test_support {

AppWorld::AppWorld(SupervisorOptions supervision) {
    const auto db = root / "orvo.db";
    orvo::test::copy_migrated_db(db);
    auto opened = db::open_store(db.string());
    if (!opened) ADD_FAILURE() << opened.error().to_string();
    store = *opened;
    lifecycle = std::make_shared<AppLifecycle>(AppLifecycleParts{.registry = std::make_shared<AppRegistry>(),
                                                                 .store = store,
                                                                 .hub = hub,
                                                                 .tools = tools,
                                                                 .skills = nullptr,
                                                                 .port = 4321,
                                                                 .data_dir = root / "data",
                                                                 .supervision = std::move(supervision)});
}

// A failing ASSERT leaves this function but not the calling test, which goes on after the failure
// is recorded.
void AppWorld::add_agent(const AppFolder& app, bool is_app, bool enabled) {
    auto row = db::create_agent(*store, app.id, std::nullopt, app.id, "", "", "{}", std::nullopt, std::nullopt);
    ASSERT_TRUE(row) << row.error().to_string();
    if (is_app) {
        const std::string ui = (app.dir / "ui").string();
        ASSERT_TRUE(db::set_agent_app_info(*store, app.id, ui, std::nullopt, std::nullopt));
    }
    if (!enabled) {
        ASSERT_TRUE(db::set_agent_enabled(*store, app.id, false));
    }
}

std::vector<HubRecord> AppWorld::events(std::chrono::milliseconds wait) {
    std::vector<HubRecord> out;
    // Just the first receive gets the full `wait`; after an event, 20 ms of silence end the batch.
    for (auto timeout = wait;; timeout = std::chrono::milliseconds(20)) {
        auto item = rx.recv_for(timeout);
        auto* event = std::get_if<HubEventPtr>(&item);
        if (!event) break;
        // Reads the data back from the hub's own JSON frame, so tests compare the serialized form.
        auto frame = nlohmann::json::parse(*shared_hub_frame(**event));
        out.push_back({(*event)->type, frame["data"]});
    }
    return out;
}

std::vector<HubRecord> AppWorld::events_of(std::string_view type, std::chrono::milliseconds wait) {
    std::vector<HubRecord> out;
    for (auto& e : events(wait)) {
        // Events of other types are dropped for good here, as they have already left the receiver.
        if (e.type != type) continue;
        EXPECT_EQ(orvo::test::frame_issues(e.type, e.data), "") << e.type << " " << e.data.dump();
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace orvo::server::apps::test_support
