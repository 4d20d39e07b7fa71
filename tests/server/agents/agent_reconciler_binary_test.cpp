// The real program while an agent folder is dropped in, edited, removed and
// put back: the interface is told each time, the active list follows, and
// the row outlives the folder switched off.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>

#include "db/agent_queries.h"
#include "db/store.h"
#include "net/http_client.h"
#include "support/agent_folder.h"
#include "support/eventually.h"
#include "support/orvo_process.h"
#include "support/temp_dir.h"
#include "support/ws_session.h"

namespace orvo::server::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using orvo::test::AgentFolder;

// The data of the next client event of that type, or null.
json next_of(orvo::test::WsTestClient& ws, const std::string& type) {
    // Frames of other types are skipped, so a caller sees its event even when others come first.
    // The 60 seconds apply to one wait, not to the whole call; the frame limit ends the search on
    // a stream that keeps sending other types.
    for (int frames = 0; frames < 10'000; ++frames) {
        auto t = ws.next_text(60s);
        if (!t) return nullptr;
        // With exceptions switched off, text that is not JSON gives a discarded value, which is
        // not an object, so the next line passes over it.
        auto f = json::parse(*t, nullptr, false);
        if (f.is_object() && f.value("type", "") == type) return f["data"];
    }
    return nullptr;
}

bool in_active_list(const orvo::test::OrvoProcess& orvo, const std::string& id) {
    net::HttpClient http;
    auto r = http.get(orvo.base_url() + "/api/v1/agents/active");
    if (!r || r->status != 200) return false;
    auto list = json::parse(r->body, nullptr, false);
    if (!list.is_object()) return false;
    for (const auto& a : list["agents"]) {
        if (a.value("agentId", "") == id) return true;
    }
    return false;
}

TEST(AgentReconcilerProgram, DropEditRemoveRestore) {
    orvo::test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    orvo::test::WsSession ws(orvo.port());
    ASSERT_TRUE(ws.ok()) << ws.failure();
    const fs::path agents = orvo.home() / "user" / "agents";

    // The folder is written in "staging" and then renamed, so it appears under "agents" with its
    // content already complete. Writing it in place could let the program see it half made.
    AgentFolder(orvo.home() / "staging" / "scout").front_matter("name: Scout\ndescription: first").write();
    fs::rename(orvo.home() / "staging" / "scout", agents / "scout");
    json installed = next_of(ws, "agent_installed");
    ASSERT_TRUE(installed.is_object());
    EXPECT_EQ(installed["name"], "Scout");
    const std::string id = installed.value("agentId", "");
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(installed.size(), 2u) << installed.dump();
    EXPECT_TRUE(in_active_list(orvo, id));

    AgentFolder(agents / "scout").front_matter("name: Scout\ndescription: second").write();
    json updated = next_of(ws, "agent_updated");
    // The description is "first", the one held before the edit, although the folder already says
    // "second".
    EXPECT_EQ(updated, (json{{"agentId", id}, {"description", "first"}, {"name", "Scout"}}));

    fs::remove_all(agents / "scout");
    json deactivated = next_of(ws, "agent_deactivated");
    EXPECT_EQ(deactivated, (json{{"agentId", id}, {"name", "Scout"}}));
    EXPECT_FALSE(in_active_list(orvo, id));

    AgentFolder(orvo.home() / "staging" / "scout").front_matter("name: Scout\ndescription: second").write();
    fs::rename(orvo.home() / "staging" / "scout", agents / "scout");
    installed = next_of(ws, "agent_installed");
    EXPECT_EQ(installed, (json{{"agentId", id}, {"name", "Scout"}}));
    // Dropping the folder again brings back the same id but not the active state: the removal
    // switched the row off, and the restore leaves it off.
    EXPECT_FALSE(in_active_list(orvo, id));
    ws.close();
    // The program is stopped before its database file is opened here, so the row read below is
    // what it left behind.
    EXPECT_TRUE(orvo.stop());

    auto store = db::open_store((orvo.home() / "data" / "orvo.db").string());
    ASSERT_TRUE(store) << store.error().to_string();
    auto row = db::get_agent(**store, id);
    // Two checks in one: the query worked, and it found a row.
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((**row).is_enabled, 0);
    EXPECT_EQ((**row).description, "second");
}

}  // namespace
}  // namespace orvo::server::test
