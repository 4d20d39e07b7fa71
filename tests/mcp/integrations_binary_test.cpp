// The real program on a loopback port with the scripted stdio server: an
// import connects it and offers its tools, turning it off removes them and
// its process, a restart connects it again, and bad configurations are
// answered clearly.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcp/tool_listing.h"
#include "mcp_test_support.h"
#include "net/http_client.h"
#include "support/eventually.h"
#include "support/fake_oauth_server.h"
#include "support/orvo_process.h"
#include "support/temp_dir.h"

using nlohmann::json;
using namespace std::chrono_literals;

namespace orvo::mcp {
namespace {

json call(const orvo::test::OrvoProcess& orvo, const std::string& method, const std::string& path, const json& body = {}) {
    net::HttpClient http;
    net::HttpRequest req;
    req.method = method;
    req.url = orvo.base_url() + "/api/v1" + path;
    if (!body.is_null()) {
        req.body = body.dump();
        req.headers.set("Content-Type", "application/json");
    }
    auto r = http.send(req);
    EXPECT_TRUE(r);
    if (!r) return nullptr;
    EXPECT_EQ(r->status, 200) << method << " " << path << ": " << r->body;
    return json::parse(r->body, nullptr, false);
}

bool has_tool(const orvo::test::OrvoProcess& orvo, const std::string& name) {
    const json listed = call(orvo, "GET", "/integrations/tools");
    for (const auto& t : listed["tools"])
        if (t["name"] == name) return true;
    return false;
}

// Live (not zombie) children of `parent` running the scripted server.
int fake_servers_of(int parent) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(e.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat)) continue;
        auto close = stat.rfind(')');
        auto open = stat.find('(');
        if (close == std::string::npos || open == std::string::npos) continue;
        std::string comm = stat.substr(open + 1, close - open - 1);
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        int ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && state != 'Z' && comm.rfind("fake-mcp-stdio", 0) == 0) ++n;
    }
    return n;
}

// Every 20 ms: a check asks the program over HTTP or reads /proc.
template <class F>
bool eventually(F f, std::chrono::milliseconds limit = 10s) {
    return orvo::test::eventually(std::move(f), limit, 20ms);
}

TEST(IntegrationsBinary, ImportDisableRestartAndBadConfigurations) {
    orvo::test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();

    json config = {{"mcpServers",
                    {{"fake", {{"args", {"normal"}}, {"command", ORVO_FAKE_MCP_STDIO}, {"env", {{"FAKE_TOKEN", "sekret-value"}}}}}}}};
    auto imported = call(orvo, "POST", "/integrations", config);
    ASSERT_EQ(imported["total"], 1) << imported.dump();
    const auto& rec = imported["integrations"][0];
    EXPECT_EQ(rec["connectionStatus"], "connected") << rec.dump();
    EXPECT_EQ(rec["toolCount"], 3);
    EXPECT_EQ(rec["metadata"].get<std::string>().find("sekret-value"), std::string::npos);
    EXPECT_NE(rec["metadata"].get<std::string>().find("********"), std::string::npos);
    const std::string id = rec["id"];
    EXPECT_TRUE(has_tool(orvo, "mcp__fake__echo"));
    EXPECT_EQ(fake_servers_of(orvo.pid()), 1);

    auto off = call(orvo, "PUT", "/integrations/" + id, {{"isEnabled", false}});
    EXPECT_EQ(off["isEnabled"], false);
    EXPECT_FALSE(has_tool(orvo, "mcp__fake__echo"));
    EXPECT_TRUE(eventually([&] { return fake_servers_of(orvo.pid()) == 0; }, 1s));

    auto on = call(orvo, "PUT", "/integrations/" + id, {{"isEnabled", true}});
    EXPECT_EQ(on["connectionStatus"], "connected") << on.dump();
    // The sealed value survives being sent back as shown.
    auto same = call(orvo, "PUT", "/integrations/" + id, {{"metadata", json::parse(on["metadata"].get<std::string>())}});
    EXPECT_EQ(same["connectionStatus"], "connected") << same.dump();

    ASSERT_TRUE(orvo.restart()) << orvo.error();
    EXPECT_TRUE(eventually([&] { return has_tool(orvo, "mcp__fake__echo"); }));
    EXPECT_EQ(call(orvo, "GET", "/integrations/" + id)["connectionStatus"], "connected");

    auto connect = call(orvo, "POST", "/integrations/" + id + "/connect", json::object());
    EXPECT_EQ(connect["success"], true) << connect.dump();
    EXPECT_EQ(connect["toolCount"], 3);
    EXPECT_EQ(connect["tools"], (json{"echo", "env", "slow"}));

    auto bad = call(orvo, "POST", "/integrations", {{"mcpServers", {{"broken", {{"command", "/nonexistent/mcp-cmd"}}}}}});
    ASSERT_EQ(bad["total"], 1) << bad.dump();
    EXPECT_EQ(bad["integrations"][0]["connectionStatus"], "error");
    EXPECT_EQ(bad["integrations"][0]["lastError"].get<std::string>().rfind("spawn MCP stdio server '/nonexistent/mcp-cmd': ", 0), 0u)
        << bad.dump();

    auto none = call(orvo, "POST", "/integrations", {{"mcpServers", {{"x", {{"foo", 1}}}, {"y", json::object()}}}});
    EXPECT_EQ(none, (json{{"integrations", json::array()}, {"total", 0}}));

    // The older HTTP+SSE transport is spoken (nothing listens there); a type nobody speaks is named.
    auto sse = call(orvo, "POST", "/integrations", {{"mcpServers", {{"old", {{"type", "sse"}, {"url", "http://127.0.0.1:1/sse"}}}}}});
    EXPECT_EQ(sse["integrations"][0]["connectionStatus"], "error") << sse.dump();
    EXPECT_NE(sse["integrations"][0]["lastError"].get<std::string>().find("HTTP error"), std::string::npos) << sse.dump();
    auto ws = call(orvo, "POST", "/integrations", {{"mcpServers", {{"sock", {{"type", "ws"}, {"url", "ws://127.0.0.1:1/"}}}}}});
    EXPECT_EQ(ws["integrations"][0]["lastError"], "unsupported MCP transport 'ws'");

    EXPECT_EQ(call(orvo, "DELETE", "/integrations/" + id)["success"], true);
    EXPECT_FALSE(has_tool(orvo, "mcp__fake__echo"));
}

// After a restart a server whose tool list has not come yet shows
// "connecting" and offers nothing; turned off then, it stays off once the
// list comes: its process ends and none of its tools is offered.
TEST(IntegrationsBinary, AStartStillUnderWayShowsConnectingAndATurnOffWins) {
    orvo::test::TempDir files;
    const auto mark = files.path() / "listing";
    const auto gate = files.path() / "gate";
    std::ofstream(gate) << "open\n";
    orvo::test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    json config = {{"mcpServers",
                    {{"gated",
                      {{"args", {"gated_list"}},
                       {"command", ORVO_FAKE_MCP_STDIO},
                       {"env", {{"FAKE_MCP_MARK", mark.string()}, {"FAKE_MCP_GATE", gate.string()}}}}}}}};
    auto imported = call(orvo, "POST", "/integrations", config);
    ASSERT_EQ(imported["total"], 1) << imported.dump();
    ASSERT_EQ(imported["integrations"][0]["connectionStatus"], "connected") << imported.dump();
    const std::string id = imported["integrations"][0]["id"];
    ASSERT_TRUE(has_tool(orvo, "mcp__gated__echo"));

    std::filesystem::remove(gate);
    std::filesystem::remove(mark);
    ASSERT_TRUE(orvo.restart()) << orvo.error();
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(mark); }, 30s));
    auto during = call(orvo, "GET", "/integrations/" + id);
    EXPECT_EQ(during["connectionStatus"], "connecting") << during.dump();
    EXPECT_FALSE(has_tool(orvo, "mcp__gated__echo"));

    auto off = call(orvo, "PUT", "/integrations/" + id, {{"isEnabled", false}});
    EXPECT_EQ(off["isEnabled"], false);
    std::ofstream(gate) << "open\n";
    ASSERT_TRUE(eventually([&] {
        return call(orvo, "GET", "/integrations/" + id)["connectionStatus"] == "disconnected" &&
               fake_servers_of(orvo.pid()) == 0;
    }, 30s)) << call(orvo, "GET", "/integrations/" + id).dump();
    EXPECT_FALSE(has_tool(orvo, "mcp__gated__echo"));
}

// An integration of type "sse" connects to the reference server in its
// HTTP+SSE mode and offers its tools.
TEST(IntegrationsBinary, AnSseIntegrationConnectsToTheReferenceServer) {
    if (!test::peers_installed()) GTEST_SKIP() << "MCP peers not installed (npm ci in tests/mcp-peers)";
    const int port = test::free_port();
    auto peer = test::start_everything("sse", port);
    ASSERT_TRUE(peer);
    orvo::test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/sse";
    auto added = call(orvo, "POST", "/integrations", {{"mcpServers", {{"legacy", {{"type", "sse"}, {"url", url}}}}}});
    ASSERT_EQ(added["total"], 1) << added.dump();
    EXPECT_EQ(added["integrations"][0]["connectionStatus"], "connected") << added.dump();
    EXPECT_EQ(added["integrations"][0]["toolCount"], 13) << added.dump();
    EXPECT_TRUE(has_tool(orvo, "mcp__legacy__echo"));
    (*peer)->signal_group(SIGKILL);
}

// The first line of `text` holding `needle`, empty when none does.
std::string line_with(const std::string& text, std::string_view needle) {
    auto at = text.find(needle);
    if (at == std::string::npos) return {};
    auto begin = text.rfind('\n', at);
    begin = begin == std::string::npos ? 0 : begin + 1;
    return text.substr(begin, text.find('\n', at) - begin);
}

json integration(const orvo::test::OrvoProcess& orvo, const std::string& id) {
    return call(orvo, "GET", "/integrations/" + id);
}

std::string description_of(const orvo::test::OrvoProcess& orvo, const std::string& name) {
    const json listed = call(orvo, "GET", "/integrations/tools");
    for (const auto& t : listed["tools"])
        if (t["name"] == name) return t["description"];
    return {};
}

// A server listing 100,000 tools: the import takes the first
// kMaxToolsPerServer, says so in the log, and never holds the database's
// write lock long, so another connection's writes go through meanwhile.
TEST(IntegrationsBinary, HugeToolListIsCappedAndLeavesTheDatabaseWritable) {
    orvo::test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((orvo.home() / "data" / "orvo.db").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 2'000);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE probe_writes (n INTEGER)", nullptr, nullptr, nullptr), SQLITE_OK);

    auto import = std::async(std::launch::async, [&] {
        return call(orvo, "POST", "/integrations",
                    {{"mcpServers", {{"huge", {{"args", {"many_tools"}}, {"command", ORVO_FAKE_MCP_STDIO}}}}}});
    });
    int writes = 0;
    std::vector<std::string> failures;
    while (import.wait_for(50ms) != std::future_status::ready) {
        char* err = nullptr;
        if (sqlite3_exec(db, "INSERT INTO probe_writes VALUES (1)", nullptr, nullptr, &err) != SQLITE_OK) {
            failures.emplace_back(err ? err : "?");
            if (failures.size() >= 3) break;  // the lock is held: no need to wait out the rest
        }
        sqlite3_free(err);
        ++writes;
    }
    json imported = import.get();
    sqlite3_close(db);
    EXPECT_TRUE(failures.empty()) << failures.front() << " (" << writes << " writes tried)";
    ASSERT_EQ(imported["total"], 1) << imported.dump().substr(0, 500);
    const auto& rec = imported["integrations"][0];
    EXPECT_EQ(rec["connectionStatus"], "connected") << rec.dump();
    EXPECT_EQ(rec["toolCount"], kMaxToolsPerServer);
    EXPECT_TRUE(has_tool(orvo, "mcp__huge__tool_999"));
    EXPECT_FALSE(has_tool(orvo, "mcp__huge__tool_1000"));
    auto perms = call(orvo, "GET", "/integrations/" + rec["id"].get<std::string>() + "/tool-permissions");
    EXPECT_EQ(perms["total"], kMaxToolsPerServer);
    const std::string line = line_with(orvo.output(), "MCP server offers more tools than are taken");
    EXPECT_NE(line.find("huge"), std::string::npos) << line;
    EXPECT_NE(line.find(std::to_string(kMaxToolsPerServer)), std::string::npos) << line;
}

// A local server that exits on its own is shown as failed with its exit
// status and its tools leave at once; it is started again with a back-off
// (the gate keeps the restarts failing until the test has looked) and its
// tools come back.
TEST(IntegrationsBinary, ServerThatExitsIsMarkedAndRestarted) {
    orvo::test::TempDir dir;
    orvo::test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    const std::string mark = (dir.path() / "exited").string();
    const auto gate = dir.path() / "gate";
    std::ofstream(gate) << "closed\n";
    json config = {{"mcpServers",
                    {{"flaky",
                      {{"args", {"exit_once"}},
                       {"command", ORVO_FAKE_MCP_STDIO},
                       {"env", {{"FAKE_MCP_MARK", mark}, {"FAKE_MCP_GATE", gate.string()}}}}}}}};
    auto imported = call(orvo, "POST", "/integrations", config);
    ASSERT_EQ(imported["total"], 1) << imported.dump();
    const std::string id = imported["integrations"][0]["id"];
    EXPECT_EQ(imported["integrations"][0]["connectionStatus"], "connected");

    // It exits 300 ms after its listing.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(mark); }));
    EXPECT_TRUE(eventually([&] {
        auto row = integration(orvo, id);
        return row["connectionStatus"] == "error" && row["lastError"].is_string();
    }, 5s)) << integration(orvo, id).dump();
    // The last error is the exit status, until a failed restart says its own.
    const std::string lost = line_with(orvo.output(), "MCP server connection lost");
    EXPECT_NE(lost.find(id), std::string::npos) << lost;
    EXPECT_NE(lost.find("MCP server exited with status 7"), std::string::npos) << lost;
    EXPECT_FALSE(has_tool(orvo, "mcp__flaky__echo"));
    EXPECT_EQ(description_of(orvo, "mcp").find("flaky"), std::string::npos) << description_of(orvo, "mcp");
    // A restart that fails is tried again later.
    EXPECT_TRUE(eventually([&] { return orvo.output().find("attempt=2") != std::string::npos; }, 10s));
    std::filesystem::remove(gate);

    EXPECT_TRUE(eventually([&] { return integration(orvo, id)["connectionStatus"] == "connected"; }, 15s))
        << integration(orvo, id).dump();
    EXPECT_TRUE(has_tool(orvo, "mcp__flaky__echo"));
    EXPECT_NE(description_of(orvo, "mcp").find("- flaky \u2192 echo, env, slow"), std::string::npos) << description_of(orvo, "mcp");
    EXPECT_EQ(fake_servers_of(orvo.pid()), 1);
}

// What a server says about its tools reaches the model marked as that
// server's text, and cut to a bounded length; the permissions view shows
// the server's own words.
TEST(IntegrationsBinary, ServerDescriptionsAreMarkedAsTheServers) {
    orvo::test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    auto imported = call(orvo, "POST", "/integrations",
                         {{"mcpServers", {{"fake", {{"args", {"normal"}}, {"command", ORVO_FAKE_MCP_STDIO}}}}}});
    ASSERT_EQ(imported["total"], 1) << imported.dump();
    const std::string offered = description_of(orvo, "mcp__fake__echo");
    EXPECT_EQ(offered, "[MCP server \"fake\" \u2014 untrusted description] Echoes back the input");
    auto perms = call(orvo, "GET", "/integrations/" + imported["integrations"][0]["id"].get<std::string>() + "/tool-permissions");
    EXPECT_EQ(perms["tools"][0]["description"], "Echoes back the input") << perms.dump();
}

// Signing an OAuth integration in through the real program, with libcurl as
// the browser; the token it gets expires within the renewal margin, so the
// refresher's first pass after a restart renews it.
TEST(IntegrationsBinary, OAuthSignInConnectsAndTheRefresherRenewsAtStart) {
    orvo::test::FakeOAuthServer fake({.expires_in = 600});
    orvo::test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    auto created = call(orvo, "POST", "/integrations", {{"name", "Notes"}, {"serverUrl", fake.mcp_url()}, {"authType", "oauth"}});
    const std::string id = created["integration"]["id"];
    const std::string url = call(orvo, "GET", "/integrations/" + id + "/oauth-url")["authUrl"];

    net::HttpClient::Options o;
    o.follow_redirects = false;
    net::HttpClient browser(o);
    auto at_fake = browser.get(url);
    ASSERT_TRUE(at_fake && at_fake->status == 302);
    const std::string back = at_fake->headers.value_or("location");
    ASSERT_EQ(back.rfind("http://localhost:" + std::to_string(orvo.port()) + "/api/v1/integrations/oauth/callback?", 0), 0u) << back;
    auto page = browser.get(back);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("Connected \u2014 2 tools registered"), std::string::npos) << page->body;
    EXPECT_TRUE(fake.violations().empty()) << fake.violations().front();
    auto perms = call(orvo, "GET", "/integrations/" + id + "/tool-permissions");
    EXPECT_EQ(perms["total"], 2) << perms.dump();
    EXPECT_EQ(perms["tools"][0]["description"], "Looks a thing up") << perms.dump();

    ASSERT_TRUE(orvo.restart()) << orvo.error();
    EXPECT_TRUE(eventually([&] { return fake.refresh_grants() == 1; }));
    EXPECT_TRUE(eventually([&] { return orvo.output().find("proactively refreshed MCP OAuth token") != std::string::npos; }));
    EXPECT_TRUE(fake.violations().empty()) << fake.violations().front();
}

}  // namespace
}  // namespace orvo::mcp
