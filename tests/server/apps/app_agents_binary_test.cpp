// The real program over app folders in user/agents: the window settings of
// a manifest the package record reads are stored in the agents table as
// their compact text and answered by GET /api/v1/agents; a manifest the
// record refuses gives none, while its name and artifact type still count.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <string>

#include "db/agent_queries.h"
#include "db/store.h"
#include "net/http_client.h"
#include "support/agent_folder.h"
#include "support/orvo_process.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;

TEST(AppAgentsBinary, WindowSettingsAreStoredAndAnsweredFromTheManifestRecord) {
    struct Case {
        const char* name;
        const char* members;  // manifest members after "name"
        const char* column;   // nullptr: no window settings
    } cases[] = {
        {"Pair", R"("version":"1","artifact_type":"app","window":[800,600])",
         R"({"width":800,"height":600,"resizable":true,"title":null})"},
        {"Empty", R"("version":"1","artifact_type":"app","window":{})",
         R"({"width":1024,"height":768,"resizable":true,"title":null})"},
        {"Short", R"("version":"1","artifact_type":"app","window":[640])",
         R"({"width":640,"height":768,"resizable":true,"title":null})"},
        {"Typed", R"("version":"1","type":"app","window":{"title":"T","resizable":false})",
         R"({"width":1024,"height":768,"resizable":false,"title":"T"})"},
        {"NoVersion", R"("artifact_type":"app","window":[800,600])", nullptr},
        {"Twice", R"("version":"1","artifact_type":"app","window":{},"window":[800,600])", nullptr},
        {"Floaty", R"("version":"1","artifact_type":"app","window":{"width":800.0})", nullptr},
    };
    orvo::test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    for (const auto& c : cases) {
        const std::string manifest = std::string(R"({"id":"app-)") + c.name + R"(","name":")" + c.name + "\"," +
                                     c.members + "}";
        orvo::test::AgentFolder(orvo.home() / "user" / "agents" / c.name).manifest(manifest).write();
    }
    ASSERT_TRUE(orvo.restart()) << orvo.error();

    net::HttpClient http;
    auto r = http.get(orvo.base_url() + "/api/v1/agents");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const json list = json::parse(r->body);
    std::map<std::string, json> by_name;
    for (const auto& a : list["agents"]) by_name[a["name"].get<std::string>()] = a;

    auto store = db::open_store((orvo.home() / "data" / "orvo.db").string());
    ASSERT_TRUE(store);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto row = db::get_agent_by_name(**store, c.name);
        ASSERT_TRUE(row && *row);
        EXPECT_EQ((*row)->is_app, 1);
        ASSERT_TRUE(by_name.contains(c.name)) << list.dump();
        const json& answered = by_name[c.name];
        EXPECT_EQ(answered["isApp"], true);
        if (c.column) {
            EXPECT_EQ((*row)->app_window_config, c.column);
            EXPECT_EQ(answered["appWindowConfig"], json::parse(c.column));
        } else {
            EXPECT_FALSE((*row)->app_window_config);
            EXPECT_FALSE(answered.contains("appWindowConfig")) << answered.dump();
        }
    }
}

}  // namespace
}  // namespace orvo::server::test
