// The surface manager over a real database and hub: what each write stores
// and sends, what a restart restores and replays, and the action guard.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <variant>

#include <nlohmann/json.hpp>

#include "db/notification_queries.h"
#include "db/query_calls.h"
#include "db/store.h"
#include "server/a2ui/a2ui_manager.h"
#include "server/a2ui/a2ui_messages.h"
#include "server/runs/event_hub.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"

namespace orvo::server::a2ui {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Tests the surface manager by comparing the three places a write must reach: the database row,
// the events on the hub and the manager's own memory. The fixture gives each test a fresh copy of
// a migrated database, two agents and a hub receiver. Tests call the manager, then read the row
// through column() and the messages through events(), which also empties the receiver. Restarts
// are imitated by a second manager over the same store, or by rows inserted before
// restore_surfaces() is called.
class A2uiManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::copy_migrated_db(dir_ / "orvo.db");
        auto s = db::open_store((dir_ / "orvo.db").string());
        ASSERT_TRUE(s) << s.error().to_string();
        store_ = *s;
        // The tests create surfaces only for "crm"; "other" is there to show that listings and
        // replays stay separate per agent.
        for (const char* id : {"crm", "other"})
            ASSERT_TRUE(db::execute_on(*store_,
                                       "INSERT INTO agents (id, kind, name, description, agent_md, frontmatter) "
                                       "VALUES (?1, 'user', ?1, '', '', '{}')",
                                       {id}));
        // Subscribes before the manager exists, so no event it sends can be missed.
        rx_ = std::make_unique<HubReceiver>(hub_->subscribe());
        manager_ = std::make_unique<A2uiSurfaceManager>(hub_, store_);
    }

    // Every event sent so far, as {"type", "data"}.
    std::vector<json> events() {
        std::vector<json> out;
        while (true) {
            // The drain ends at the first 50 ms without an event, so an empty result means that
            // nothing arrived in that time. Tests also call events() just to discard what their
            // setup sent.
            auto item = rx_->recv_for(50ms);
            auto* e = std::get_if<HubEventPtr>(&item);
            if (!e) return out;
            out.push_back({{"type", (*e)->type}, {"data", *(*e)->data}});
        }
    }

    // The column name is pasted into the SQL, since a name cannot be a bound parameter; only the
    // id is bound. The cast lets integer columns be compared as text, such as "1" for is_active.
    std::optional<std::string> column(const std::string& col, const std::string& id) {
        auto v = db::query_one_on(*store_, "SELECT CAST(" + col + " AS TEXT) FROM a2ui_surfaces WHERE id = ?1",
                                  {id}, [](const db::Row& r) -> db::DbResult<std::optional<std::string>> {
                                      db::RowReader rr(r);
                                      auto text = rr.opt_string(0);
                                      return rr.finish(std::move(text));
                                  });
        // A NULL column and a failed query both come back as nullopt.
        return v ? *v : std::nullopt;
    }

    // Members are destroyed in reverse order, so the manager and receiver go before the hub and
    // store, and the directory goes last, after the fixture has let go of the database inside it.
    test::TempDir dir_;
    std::shared_ptr<db::Store> store_;
    std::shared_ptr<EventHub> hub_ = std::make_shared<EventHub>();
    std::unique_ptr<HubReceiver> rx_;
    std::unique_ptr<A2uiSurfaceManager> manager_;
};

TEST_F(A2uiManagerTest, CreateStoresTheRowAndSendsCreateSurface) {
    json theme{{"primary", "#fff"}};
    auto id = manager_->create_surface("crm", "dashboard", "panel", "cat", &theme);
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, "agent:crm:dashboard");
    auto ev = events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0]["type"], "a2ui_message");
    EXPECT_EQ(ev[0]["data"].dump(),
              R"({"message":{"createSurface":{"catalogId":"cat","surfaceId":"agent:crm:dashboard","theme":{"primary":"#fff"}},"version":"v0.9"},"surface_id":"agent:crm:dashboard"})");
    EXPECT_EQ(column("is_active", *id), "1");
    EXPECT_EQ(column("catalog_id", *id), "cat");
    EXPECT_EQ(column("theme", *id), R"({"primary":"#fff"})");
    // The column stays NULL until the first component write; creating a surface stores no empty
    // list.
    EXPECT_EQ(column("components", *id), std::nullopt);
}

TEST_F(A2uiManagerTest, UpdatesOfASurfaceNotLiveFailAndWriteNothing) {
    auto comp = manager_->update_components("agent:crm:none", {json("x")});
    ASSERT_FALSE(comp);
    EXPECT_EQ(comp.error(), "surface 'agent:crm:none' not found");
    auto data = manager_->update_data("agent:crm:none", "/a", 1);
    ASSERT_FALSE(data);
    EXPECT_EQ(data.error(), "surface 'agent:crm:none' not found");
    EXPECT_TRUE(events().empty());

    // A deleted surface's row keeps its stored model.
    auto id = *manager_->create_surface("crm", "v", "panel", "cat", nullptr);
    // Without a path the value replaces the whole model.
    ASSERT_TRUE(manager_->update_data(id, std::nullopt, json{{"keep", 1}}));
    ASSERT_TRUE(manager_->delete_surface(id));
    // Drops the events of the create, the write and the delete, so the last check sees only what
    // the refused write might send.
    events();
    EXPECT_FALSE(manager_->update_data(id, "/a", 2));
    // The refused write would have added "a" to the model, so the unchanged text shows that the
    // row was not touched.
    EXPECT_EQ(column("data_model", id), R"({"keep":1})");
    EXPECT_TRUE(events().empty());
}

TEST_F(A2uiManagerTest, DataWritesMergeAtThePathAndSendTheValue) {
    auto id = *manager_->create_surface("crm", "dashboard", "panel", "cat", nullptr);
    events();
    ASSERT_TRUE(manager_->update_data(id, "/title", "My CRM"));
    EXPECT_EQ(column("data_model", id), R"({"title":"My CRM"})");
    // A text that parses as an array is stored as the array, which is what lets the next write
    // append to it.
    ASSERT_TRUE(manager_->update_data(id, "/items", R"([1,2])"));  // a text holding an array
    // The "-" index appends, as in a JSON Pointer.
    ASSERT_TRUE(manager_->update_data(id, "/items/-", "12345"));   // a number-like text stays a text
    EXPECT_EQ(column("data_model", id), R"({"items":[1,2,"12345"],"title":"My CRM"})");
    // The array has three elements by now, so index 9 is neither an existing element nor the next
    // free place. The write is refused and sends nothing, which leaves three events for four
    // writes.
    auto refused = manager_->update_data(id, "/items/9", 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "path '/items/9' does not fit the data model");
    auto ev = events();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0]["data"]["message"].dump(),
              R"({"updateDataModel":{"path":"/title","surfaceId":"agent:crm:dashboard","value":"My CRM"},"version":"v0.9"})");
    // The event carries the parsed array, not the text that was passed in.
    EXPECT_EQ(ev[1]["data"]["message"]["updateDataModel"]["value"], json({1, 2}));
}

TEST_F(A2uiManagerTest, ARecreateStartsEmptyInMemoryAndInTheRow) {
    auto id = *manager_->create_surface("crm", "v", "panel", "cat", nullptr);
    ASSERT_TRUE(manager_->update_components(id, {json{{"id", "t"}, {"component", "text"}, {"content", "a"}}}));
    ASSERT_TRUE(manager_->update_data(id, std::nullopt, 1));
    ASSERT_TRUE(manager_->delete_surface(id));
    EXPECT_EQ(column("is_active", id), "0");
    // The same agent and view give the same id, so this revives the old row. Components and model
    // have to be cleared with it, or a later restore would bring back the content of the deleted
    // surface.
    ASSERT_TRUE(manager_->create_surface("crm", "v", "window", "cat", nullptr));
    EXPECT_EQ(column("is_active", id), "1");
    EXPECT_EQ(column("components", id), std::nullopt);
    EXPECT_EQ(column("data_model", id), std::nullopt);
    EXPECT_EQ(column("surface_type", id), "panel");  // the row keeps its first kind
}

TEST_F(A2uiManagerTest, SurfacesSurviveARestartAndReplayWithCatalogAndTheme) {
    json theme{{"dark", true}};
    auto id = *manager_->create_surface("crm", "dashboard", "panel", "cat", &theme);
    ASSERT_TRUE(manager_->update_components(
        id, {json{{"id", "save"}, {"component", "button"}, {"label", "Save"}, {"action", {{"name", "save"}}}}}));
    ASSERT_TRUE(manager_->update_data(id, "/title", "My CRM"));
    // A deleted surface keeps its row, so the restore has to skip it by its inactive flag.
    auto gone = *manager_->create_surface("crm", "old", "panel", "cat", nullptr);
    ASSERT_TRUE(manager_->delete_surface(gone));

    // Shares only the store and hub with the first manager, so all it knows about surfaces comes
    // from the rows.
    A2uiSurfaceManager restarted(hub_, store_);
    restarted.restore_surfaces();
    EXPECT_TRUE(restarted.is_live(id));
    EXPECT_FALSE(restarted.is_live(gone));
    auto list = restarted.list_surfaces("crm");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].view_id, "dashboard");
    EXPECT_TRUE(restarted.list_surfaces("other").empty());

    json replay = restarted.surface_messages_for_agent("crm");
    // One message each for the surface, its components and its data; the deleted surface adds
    // none.
    ASSERT_EQ(replay.size(), 3u);
    EXPECT_EQ(replay[0]["message"]["createSurface"],
              json({{"catalogId", "cat"}, {"surfaceId", id}, {"theme", {{"dark", true}}}}));
    const json& comps = replay[1]["message"]["updateComponents"]["components"];
    ASSERT_EQ(comps.size(), 3u);
    // Nothing in the stored list names a parent for the button, yet the replay puts it under a
    // root Column, the same expanded form that live clients get.
    EXPECT_EQ(comps[0], json({{"id", "root"}, {"component", "Column"}, {"children", {"save"}}}));
    EXPECT_EQ(comps[1]["child"], "save-label");
    EXPECT_EQ(comps[2], json({{"id", "save-label"}, {"component", "Text"}, {"text", "Save"}}));
    EXPECT_EQ(replay[2]["message"]["updateDataModel"], json({{"surfaceId", id}, {"value", {{"title", "My CRM"}}}}));
    EXPECT_TRUE(restarted.surface_messages_for_agent("other").empty());
}

TEST_F(A2uiManagerTest, RestoreReadsTheOlderStoredShapes) {
    struct Row {
        const char* id;
        const char* components;
        const char* data_model;
        bool has_components;
        json model;  // null: none
        bool has_model;
    };
    // Row a holds bare values, b holds them wrapped in their messages, c holds objects without the
    // expected content, and d is not JSON. The last two must yield neither components nor a model,
    // and must not keep a and b from being restored.
    const Row rows[] = {
        {"agent:crm:a", "[1,2]", "5", true, 5, true},
        {"agent:crm:b", R"({"updateComponents":{"components":[{"id":"x"}]}})", R"({"updateDataModel":{"value":{"k":1}}})",
         true, {{"k", 1}}, true},
        {"agent:crm:c", R"({"other":1})", R"({"updateDataModel":{}})", false, nullptr, false},
        {"agent:crm:d", "not json", "not json", false, nullptr, false},
    };
    // No catalog is given, so the replay is expected to name the basic one.
    for (const auto& r : rows)
        ASSERT_TRUE(db::execute_on(*store_,
                                   "INSERT INTO a2ui_surfaces (id, agent_id, view_id, components, data_model) "
                                   "VALUES (?1, 'crm', ?1, ?2, ?3)",
                                   {r.id, r.components, r.data_model}));
    manager_->restore_surfaces();
    json replay = manager_->surface_messages_for_agent("crm");
    for (const auto& r : rows) {
        // Counting, rather than looking for one match, also catches a message replayed twice for
        // the same surface.
        int comps = 0, models = 0;
        for (const auto& e : replay) {
            if (e["surface_id"] != r.id) continue;
            if (e["message"].contains("createSurface")) {
                EXPECT_EQ(e["message"]["createSurface"]["catalogId"], std::string(kBasicCatalogId)) << r.id;
            }
            if (e["message"].contains("updateComponents")) ++comps;
            if (e["message"].contains("updateDataModel")) {
                ++models;
                EXPECT_EQ(e["message"]["updateDataModel"]["value"], r.model) << r.id;
            }
        }
        EXPECT_EQ(comps, r.has_components ? 1 : 0) << r.id;
        EXPECT_EQ(models, r.has_model ? 1 : 0) << r.id;
    }
}

TEST_F(A2uiManagerTest, NavigateBuildsTheNewViewThenDropsTheOld) {
    auto old = *manager_->create_surface("crm", "main", "panel", "cat", nullptr);
    events();
    // The "settings" view has a bare string as component and a number as surface_type, which falls
    // back to "panel". The "broken" view has an object where the array should be.
    json views{{"settings", {{"components", {"Hi"}}, {"surface_type", 7}, {"data", {{"d", 1}}}}},
               {"broken", {{"components", json::object()}}}};
    auto missing = manager_->navigate_view("crm", "main", "nope", nullptr, views);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "validation error: view 'nope' not found in views.json");
    auto broken = manager_->navigate_view("crm", "main", "broken", nullptr, views);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "validation error: view 'broken' has no components array");
    // Both refusals come before anything is created or deleted, so the old view stays as it was.
    EXPECT_TRUE(events().empty());

    // A pointer to a JSON null is not the same as no params: the null is taken as the model and
    // wins over the view's own data.
    json params = nullptr;
    auto id = manager_->navigate_view("crm", "main", "settings", &params, views);
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, "agent:crm:settings");
    std::vector<std::string> parts;
    // Keys are sorted and "version" comes after each of the message names, so the first key tells
    // the kind of message.
    for (const auto& e : events()) parts.push_back(e["data"]["message"].items().begin().key());
    // The old surface is deleted last, so the client has the new view complete before the old one
    // goes.
    EXPECT_EQ(parts, (std::vector<std::string>{"createSurface", "updateComponents", "updateDataModel",
                                               "deleteSurface"}));
    EXPECT_FALSE(manager_->is_live(old));
    auto list = manager_->list_surfaces("crm");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].surface_type, "panel");
    // This is the stored JSON text null, not an SQL NULL, which column() would return as nullopt.
    EXPECT_EQ(column("data_model", *id), "null");
}

TEST_F(A2uiManagerTest, TheActionGuardLetsOneThroughAtATime) {
    EXPECT_TRUE(manager_->begin_action("a:b", "c"));
    // Surface and action are joined with a colon, so "a:b" with "c" and "a" with "b:c" both give
    // a:b:c and block each other.
    EXPECT_FALSE(manager_->begin_action("a", "b:c"));  // the same key
    manager_->finish_action("a:b", "c");
    EXPECT_TRUE(manager_->begin_action("a:b", "c"));
    auto ev = events();
    // Two accepted begins and one finish; the refused begin sends no status.
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0]["data"], json({{"actionName", "c"}, {"status", "processing"}, {"surfaceId", "a:b"}}));
    EXPECT_EQ(ev[1]["data"]["status"], "complete");
    EXPECT_EQ(ev[2]["data"]["status"], "processing");
}

TEST_F(A2uiManagerTest, ConcurrentWritesOfOneSurfaceEndAlikeInMemoryRowAndEvents) {
    auto id = *manager_->create_surface("crm", "v", "panel", "cat", nullptr);
    events();
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            // Each thread writes its own range, 0 to 24, 100 to 124 and so on up to 324, so the
            // 100 values are distinct and the last one sent points to a single write.
            for (int i = 0; i < 25; ++i) ASSERT_TRUE(manager_->update_data(id, std::nullopt, t * 100 + i));
        });
    for (auto& w : writers) w.join();
    auto ev = events();
    ASSERT_FALSE(ev.empty());
    // Which write ends last is left to the threads, so the test takes the last event as the
    // reference. If storing and sending were not one step per surface, two writes could be stored
    // in one order and sent in the other, and the row would differ from this value.
    const json last_sent = ev.back()["data"]["message"]["updateDataModel"]["value"];
    EXPECT_EQ(column("data_model", id), last_sent.dump());
    // The replay shows the manager's copy in memory, the third place that has to agree.
    json replay = manager_->surface_messages_for_agent("crm");
    EXPECT_EQ(replay.back()["message"]["updateDataModel"]["value"], last_sent);
}

}  // namespace
}  // namespace orvo::server::a2ui
