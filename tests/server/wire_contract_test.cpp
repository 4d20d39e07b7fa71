// The wire contract (contract/routes.json, contract/frames.json) against the
// real program on a loopback port: each GET route that is built, and each
// frame the program can be made to send, answers in the shape its schema
// gives (required members, types).
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <tuple>

#include "core/json_schema.h"
#include "net/http_client.h"
#include "support/fake_http_server.h"
#include "support/orvo_process.h"
#include "support/program_provider.h"
#include "support/ws_test_client.h"
#include "tools/install/dep_cascade.h"
#include "wire/answers.h"
#include "wire/contract.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;

const json& contract() { return wire::contract_document(); }

// The issues of `value` against `schema`, with the contract's definitions.
std::string issues(json schema, const json& value) {
    schema["definitions"] = contract()["definitions"];
    std::string out;
    for (const auto& i : core::validate_json_schema(schema, value)) out += "\n  " + i.path + ": " + i.message;
    return out;
}

// The members of `value` that `schema` leaves out where it names the members
// of an object and allows no others, as their paths (an alternative of an
// anyOf is the first the value fits).
std::string unlisted(const json& schema, const json& value, const std::string& at = "") {
    if (auto ref = schema.find("$ref"); ref != schema.end()) {
        const std::string name = ref->get<std::string>().substr(std::string("#/definitions/").size());
        return unlisted(contract()["definitions"][name], value, at);
    }
    if (auto any = schema.find("anyOf"); any != schema.end()) {
        for (const auto& alternative : *any) {
            if (issues(alternative, value).empty()) return unlisted(alternative, value, at);
        }
        return "";
    }
    std::string out;
    if (value.is_array() && schema.contains("items")) {
        for (std::size_t i = 0; i < value.size(); ++i)
            out += unlisted(schema["items"], value[i], at + "/" + std::to_string(i));
    }
    if (!value.is_object()) return out;
    const json properties = schema.value("properties", json::object());
    const json* extra = schema.contains("additionalProperties") ? &schema["additionalProperties"] : nullptr;
    if (properties.empty() && !extra) return out;  // free-form
    for (const auto& [key, member] : value.items()) {
        if (properties.contains(key))
            out += unlisted(properties[key], member, at + "/" + key);
        else if (extra)
            out += unlisted(*extra, member, at + "/" + key);
        else
            out += "\n  " + at + "/" + key + ": not in the schema";
    }
    return out;
}

// The checks themselves: a member missing or of another type is found.
TEST(WireContract, AnAnswerMissingAMemberOrOfAnotherTypeFails) {
    json schema;
    for (const auto& e : contract()["routes"]["top_level"]) {
        if (e["path"] == "/health") schema = e["answer"];
    }
    ASSERT_TRUE(schema.is_object());
    EXPECT_EQ(issues(schema, json{{"status", "ok"}, {"version", "1"}}), "");
    EXPECT_NE(issues(schema, json{{"status", "ok"}}), "");
    EXPECT_NE(issues(schema, json{{"status", "ok"}, {"version", 1}}), "");
}

// The answer records: an optional member that is empty is left out, a
// nullable one is written as null, a free-form one as it holds, and what
// they write has the shape of their schema.
const json& answer_schema(const std::string& name) {
    for (const auto& e : contract()["routes"]["api"]) {
        if (e["name"] == name) return e["answer"];
    }
    ADD_FAILURE() << name << " is not a route of the contract";
    static const json none;
    return none;
}

TEST(WireContract, AMemberTheSchemaDoesNotNameIsFound) {
    const json schema = {
        {"type", "object"},
        {"properties",
         {{"a", {{"type", "object"}, {"properties", {{"b", {{"type", "integer"}}}}}}}, {"free", json::object()}}}};
    EXPECT_EQ(unlisted(schema, json{{"a", {{"b", 1}}}, {"free", {{"any", 1}}}}), "");
    EXPECT_EQ(unlisted(schema, json{{"a", {{"b", 1}, {"c", 2}}}}), "\n  /a/c: not in the schema");
    EXPECT_NE(unlisted(schema, json{{"d", 1}}), "");
}

TEST(WireContract, AnswerRecordsWriteTheMembersOfTheirSchema) {
    wire::answers::CommanderGraphAnswer graph;
    graph.nodes.push_back({.id = "main-bot", .name = "Orvo", .type = "main"});
    graph.nodes.push_back(
        {.description = "", .id = "a1", .name = "A", .status = "active", .type = "agent", .workflow_count = 2});
    graph.teams.push_back({.color = "#fff", .id = "t1", .name = "T", .position = {.x = 1.5}});
    const json written = graph;
    EXPECT_EQ(written["nodes"][0], json({{"id", "main-bot"}, {"name", "Orvo"}, {"type", "main"}}));
    EXPECT_EQ(written["nodes"][1]["workflowCount"], 2);
    EXPECT_EQ(written["teams"][0]["position"], json({{"x", 1.5}, {"y", nullptr}}));
    EXPECT_EQ(written["edges"], json::array());
    EXPECT_EQ(issues(answer_schema("commander_graph"), written), "");

    const json binding = wire::answers::AgentBinding{.activities = json::array({{{"id", "read"}}}),
                                                     .agent_id = "a1",
                                                     .binding_name = "daily",
                                                     .id = 7,
                                                     .trigger_config = "{}",
                                                     .trigger_type = "manual"};
    EXPECT_EQ(binding["activities"], json::array({{{"id", "read"}}}));
    EXPECT_TRUE(binding["connections"].is_null());
    EXPECT_TRUE(binding["lastFired"].is_null());
    EXPECT_EQ(issues(answer_schema("create_agent_binding"), json{{"workflow", binding}}), "");

    EXPECT_EQ(json(wire::answers::ResolveLearningAnswer{.status = "approved"}), json({{"status", "approved"}}));
    EXPECT_EQ(json(wire::answers::ResolveLearningAnswer{.message = "taken", .status = "conflict"}),
              json({{"message", "taken"}, {"status", "conflict"}}));
}

// A dependency approval with nested results: an installed one's own
// dependencies, one of them failed, are written in the shape of the schema.
TEST(WireContract, ADependencyApprovalWithNestedResultsHasTheShapeOfItsSchema) {
    using tools::DepStatus;
    tools::CascadeResult result{.installed = 2, .failed = 1};
    result.results.push_back(
        {.status = DepStatus::installed,
         .dep = {.type = tools::DepType::agent, .reference = "helper"},
         .children = {{.status = DepStatus::installed, .dep = {.reference = "notes"}},
                      {.status = DepStatus::failed, .detail = "offline", .dep = {.reference = "mail"}}}});
    result.results.push_back({.status = DepStatus::unresolvable, .detail = "unknown", .dep = {.reference = "nowhere"}});
    const json written = tools::cascade_result_json(result);
    ASSERT_EQ(written["results"][0]["children"].size(), 2u);
    EXPECT_EQ(issues(answer_schema("approve_deps"), written), "");
    EXPECT_EQ(unlisted(answer_schema("approve_deps"), written), "");
}

struct Program {
    orvo::test::OrvoProcess orvo;
    net::HttpClient http;

    std::string url(const std::string& path) const { return orvo.base_url() + path; }
    json send(net::HttpRequest req) const {
        auto r = http.send(std::move(req));
        EXPECT_TRUE(r);
        if (!r) return nullptr;
        EXPECT_GE(r->status, 200) << r->body;
        EXPECT_LT(r->status, 300) << r->body;
        return json::parse(r->body, nullptr, false);
    }
    json post(const std::string& path, const json& body) const {
        return send(net::HttpRequest::post_json(url("/api/v1" + path), body.dump()));
    }
};

// Statements run on the program's database, as the parts that own its rows would.
void run_sql(const orvo::test::OrvoProcess& orvo, const char* statements) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((orvo.home() / "data" / "orvo.db").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, statements, nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// Rows no route writes yet, written into the program's database as the
// tools that own them would: a notice for the local user, two memory facts,
// the second without the time stamps and count its columns allow to be
// empty, and the token estimates the runner gives the stored messages.
void seed_rows(const orvo::test::OrvoProcess& orvo) {
    run_sql(orvo,
            "INSERT INTO notifications (id, user_id, type, title, body, created_at) "
            "SELECT 'n1', id, 'system', 'A notice', 'Body', unixepoch() FROM users "
            "ORDER BY (role = 'admin' AND password_hash = '') DESC, created_at, rowid LIMIT 1;"
            "INSERT INTO memories (key, value) VALUES ('user/name', 'Ann');"
            "INSERT INTO memories (key, value, created_at, updated_at, accessed_at, access_count) "
            "VALUES ('user/city', 'Oslo', NULL, NULL, NULL, NULL);"
            "UPDATE chat_messages SET token_estimate = 12;"
            // A profile text column left empty (NULL) by an older program.
            "UPDATE agent_profile SET emoji = NULL, voice_style = NULL;");
}

// A value for each path parameter, so that the route finds a record.
std::string filled(std::string path, const std::map<std::string, std::string>& values) {
    static const std::regex param(R"(\{([A-Za-z_]+)\})");
    std::smatch m;
    while (std::regex_search(path, m, param)) {
        auto name = m[1].str();
        std::string value = "assistant";
        for (const auto& [prefix, v] : values) {
            if (path.starts_with(prefix) || name == prefix) value = v;
        }
        path.replace(m.position(0), m.length(0), value);
    }
    return path;
}

// The answer of GET `route` at `url`, checked against its schema, member
// for member.
void check_whole(const Program& p, const std::string& route, const std::string& url) {
    const json* entry = nullptr;
    for (const auto& e : contract()["routes"]["api"]) {
        if (e["method"] == "GET" && e["path"] == route) entry = &e;
    }
    ASSERT_NE(entry, nullptr) << route;
    auto r = p.http.get(p.url("/api/v1" + url));
    ASSERT_TRUE(r) << url;
    ASSERT_EQ(r->status, 200) << url << ": " << r->body;
    const json value = json::parse(r->body, nullptr, false);
    EXPECT_EQ(issues((*entry)["answer"], value), "") << url << " answered " << r->body.substr(0, 2000);
    EXPECT_EQ(unlisted((*entry)["answer"], value), "") << url << " answered " << r->body.substr(0, 2000);
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path);
    out << text;
    out.close();
    EXPECT_TRUE(out) << "could not write " << path;
}

// Agents beside the bundled one, found at start-up: an app with window
// settings and an agent of the user's own folder without a manifest (and so
// without a version).
void seed_agent_folders(const orvo::test::OrvoProcess& orvo) {
    const auto app = orvo.home() / "orvo" / "agents" / "notes" / "1.0.0";
    write_text(app / "AGENT.md", "---\nname: Notes\ndescription: Keeps notes\n---\nYou keep notes.\n");
    write_text(app / "manifest.json",
               R"({"id":"notes-app","name":"Notes","version":"1.0.0","type":"app","description":"Keeps notes",)"
               R"("window":{"width":800,"height":600,"resizable":false}})");
    write_text(orvo.home() / "user" / "agents" / "scratch" / "AGENT.md",
               "---\nname: scratch\ndescription: A scratch pad\n---\n# Scratch\nYou scratch.\n");
}

TEST(WireContract, EveryBuiltGetRouteAnswersInTheShapeOfItsSchema) {
    Program p;
    ASSERT_TRUE(p.orvo.running()) << p.orvo.error();
    seed_agent_folders(p.orvo);
    ASSERT_TRUE(p.orvo.restart()) << p.orvo.error();
    // The user's agent loses its row (listed without one); the app's kind
    // is a column an older program left empty.
    run_sql(p.orvo,
            "DELETE FROM agents WHERE name = 'scratch';"
            "UPDATE agents SET kind = NULL WHERE id = 'notes-app';");
    // A binding of each trigger form the listing reads back.
    for (const auto& [name, type, config] :
         {std::tuple<const char*, const char*, json>{"daily", "schedule", {{"cron", "0 9 * * 1-5"}}},
          {"pulse", "heartbeat", {{"interval", "1h"}, {"window", "09:00-17:00"}}},
          {"mail", "event", {{"sources", "mail,chat"}}},
          {"inbox", "watch", {{"plugin", "mail"}, {"query", "unread"}}}}) {
        p.post("/agents/assistant/workflows", {{"bindingName", name},
                                               {"triggerType", type},
                                               {"triggerConfig", config},
                                               {"activities", json::array({{{"id", "read"}, {"intent", "read"}}})}});
    }
    // A chat with a message, a provider and a session, so that lists have rows.
    auto chat = p.post("/agents/assistant/chats", json::object())["chat"];
    ASSERT_TRUE(chat.is_object());
    const std::string chat_id = chat["id"];
    p.post("/chats/message", {{"chatId", chat_id}, {"content", "hello"}});
    auto provider = p.post("/providers", {{"name", "P"}, {"provider", "openai"}, {"apiKey", "sk-x"}, {"model", "m"}});
    const std::string provider_id = provider.value("id", "");
    // A profile without a model: the list answers it with a null model.
    p.post("/providers", {{"name", "Bare"}, {"provider", "openai"}, {"apiKey", "sk-y"}});
    seed_rows(p.orvo);
    p.post("/skills", {{"name", "notes"}, {"content", "Body"}});
    // A channel's message: its session has no active chat of its own; and a
    // session row whose columns were written empty.
    p.post("/agent/channels/c1/send", {{"content", "hi"}});
    run_sql(p.orvo,
            "INSERT INTO sessions (id, name, scope, scope_id, token_count, message_count, compaction_count, "
            "send_policy, last_embedded_message_id, last_summarized_count, created_at, updated_at) "
            "VALUES ('s-bare', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 1, 2);");
    auto sessions = p.send(net::HttpRequest::get(p.url("/api/v1/agent/sessions")));
    ASSERT_FALSE(sessions["sessions"].empty()) << sessions.dump();
    const std::map<std::string, std::string> values = {
        {"/chats/", chat_id},         {"chat_id", chat_id},
        {"/providers/", provider_id}, {"/agent/sessions/", sessions["sessions"][0]["id"]},
        {"day", "2026-01-01"},        {"entity_type", "agent"},
        {"provider", "openai"},       {"modelId", "m"},
        {"tool_call_id", "t1"},       {"/memories/", "1"},
        {"/skills/", "notes"},        {"channelId", "c1"},
    };

    std::set<std::string> checked;
    for (const auto* section : {"api", "top_level"}) {
        const std::string prefix = std::string(section) == "api" ? "/api/v1" : "";
        for (const auto& e : contract()["routes"][section]) {
            const std::string path = e["path"];
            const std::string key = e["method"].get<std::string>() + " " + path;
            if (e["method"] != "GET" || path.find("{*") != std::string::npos) continue;
            if (e.value("websocket", false) || path == "/ws" || path.starts_with("/ws/") || path == "/agent/ws") {
                continue;
            }
            auto r = p.http.get(p.url(prefix + filled(path, values)));
            ASSERT_TRUE(r) << key;
            if (r->status == 501) continue;  // not built yet
            if (r->status != 200) continue;  // no record for it here; errors share one shape
            auto value = json::parse(r->body, nullptr, false);
            if (value.is_discarded()) continue;  // a page or a file, not JSON
            ASSERT_TRUE(e.contains("answer")) << key << " answers JSON but has no answer schema: " << r->body;
            EXPECT_EQ(issues(e["answer"], value), "") << key << " answered " << r->body.substr(0, 2000);
            checked.insert(key);
        }
    }
    // The routes the fixture above gives a record to are all reached.
    for (const auto* key :
         {"GET /chats", "GET /chats/{id}", "GET /chats/{id}/messages", "GET /agents", "GET /providers/{id}",
          "GET /agent/sessions/{id}/messages", "GET /memories/{id}", "GET /notifications", "GET /health",
          "GET /extensions", "GET /skills/{name}", "GET /skills/{name}/secrets", "GET /agent/sessions",
          "GET /agent/channels/{channelId}/messages"}) {
        EXPECT_TRUE(checked.contains(key)) << key << " was not checked";
    }
    EXPECT_GE(checked.size(), 40u);

    // The agent routes, member for member: the list with an app and an
    // agent without a row or a version, both shapes of the detail, the
    // listed triggers.
    check_whole(p, "/agents", "/agents");
    check_whole(p, "/agents/{id}", "/agents/notes-app");
    check_whole(p, "/agents/{id}", "/agents/assistant");
    check_whole(p, "/agents/{id}/workflows", "/agents/assistant/workflows");

    // The models are listed under whichever providers have rows, not only
    // the catalogue's own: a provider the catalogue does not know, with a
    // model that has no prices.
    run_sql(p.orvo,
            "INSERT INTO provider_models (id, provider, model_id, display_name, created_at, updated_at) "
            "VALUES ('pm-local', 'localhost-llm', 'tiny', 'Tiny', 1, 1);");
    check_whole(p, "/models", "/models");
}

// The agent's settings without their row (a database an older program
// left without it) answer null until a change writes the row again.
TEST(WireContract, TheAgentSettingsWithoutTheirRowAnswerInTheShapeOfTheirSchema) {
    Program p;
    ASSERT_TRUE(p.orvo.running()) << p.orvo.error();
    run_sql(p.orvo, "DELETE FROM settings;");
    const json settings = p.send(net::HttpRequest::get(p.url("/api/v1/agent/settings")));
    EXPECT_EQ(issues(answer_schema("get_agent_settings"), settings), "") << settings.dump();
    EXPECT_TRUE(settings["settings"].is_null()) << settings.dump();
}

// The answers of the routes that change something, each checked against
// its route's schema: the fixture makes a record of each kind, changes it
// and removes it again, as the interface does.
struct Changes {
    Program& p;
    std::set<std::string> checked;

    // Sends `method` to `path` (a URL of the route `route`), expects a 2xx
    // and, where it answers JSON, the shape of the route's answer schema.
    json call(const std::string& method, const std::string& route, const std::string& path,
              const json& body = nullptr) {
        const std::string key = method + " " + route;
        const json* entry = nullptr;
        for (const auto& e : contract()["routes"]["api"]) {
            if (e["method"] == method && e["path"] == route) entry = &e;
        }
        if (!entry) {
            ADD_FAILURE() << key << " is not a route of the contract";
            return nullptr;
        }
        net::HttpRequest req;
        req.method = method;
        req.url = p.url("/api/v1" + path);
        if (!body.is_null()) {
            req.headers.set("Content-Type", "application/json");
            req.body = body.dump();
        }
        auto r = p.http.send(std::move(req));
        if (!r) {
            ADD_FAILURE() << key << ": no answer";
            return nullptr;
        }
        EXPECT_TRUE(r->status >= 200 && r->status < 300) << key << " answered " << r->status << ": " << r->body;
        auto value = json::parse(r->body, nullptr, false);
        if (r->status != 200 || value.is_discarded()) return nullptr;
        EXPECT_TRUE(entry->contains("answer")) << key << " has no answer schema";
        if (!entry->contains("answer")) return value;
        EXPECT_EQ(issues((*entry)["answer"], value), "") << key << " answered " << r->body.substr(0, 2000);
        checked.insert(key);
        return value;
    }
};

TEST(WireContract, TheRoutesThatChangeRecordsAnswerInTheShapeOfTheirSchemas) {
    Program p;
    ASSERT_TRUE(p.orvo.running()) << p.orvo.error();
    seed_rows(p.orvo);
    Changes c{p};
    const json none = json::object();

    // The user, the agent's profile and settings, the inbox.
    c.call("PUT", "/user/me", "/user/me", {{"name", "Ann"}});
    // A profile first written without a display name, before its tools' permissions.
    c.call("PUT", "/user/me/profile", "/user/me/profile", {{"bio", "Likes tea"}});
    c.call("PUT", "/user/me/profile", "/user/me/profile",
           {{"displayName", "Ann"}, {"interests", json::array({"tea"})}});
    c.call("PUT", "/user/me/preferences", "/user/me/preferences", {{"theme", "dark"}});
    auto capabilities = p.send(net::HttpRequest::get(p.url("/api/v1/user/me/permissions")))["capabilities"];
    ASSERT_FALSE(capabilities.empty());
    c.call("PUT", "/user/me/permissions", "/user/me/permissions",
           {{"permissions", {{capabilities[0]["key"].get<std::string>(), true}}}});
    c.call("PUT", "/user/me/approved-commands", "/user/me/approved-commands", {{"commands", json::array({"ls"})}});
    c.call("POST", "/user/me/accept-terms", "/user/me/accept-terms", none);
    c.call("PUT", "/setup/personality", "/setup/personality", {{"name", "Orvo"}});
    c.call("PUT", "/agent/profile", "/agent/profile", {{"name", "Orvo"}});
    c.call("PUT", "/agent/settings", "/agent/settings", {{"autoApproveRead", true}});
    c.call("PUT", "/agent/heartbeat", "/agent/heartbeat", {{"content", "- look at the inbox"}});
    c.call("PUT", "/entity-config/{entity_type}/{entity_id}", "/entity-config/agent/assistant",
           {{"pinned", true},
            {"learningMode", "staged"},
            {"heartbeatWindowStart", "08:00"},
            {"heartbeatWindowEnd", "18:00"},
            {"modelPreference", "openai/m"}});
    c.call("DELETE", "/entity-config/{entity_type}/{entity_id}", "/entity-config/agent/assistant");
    c.call("PUT", "/notifications/{id}/read", "/notifications/n1/read", none);
    c.call("PUT", "/notifications/read-all", "/notifications/read-all", none);
    c.call("DELETE", "/notifications/{id}", "/notifications/n1");

    // Chats and memories.
    auto chat = c.call("POST", "/chats", "/chats", {{"title", "Plans"}});
    ASSERT_TRUE(chat.is_object() && chat["id"].is_string()) << chat;
    const std::string chat_id = chat["id"];
    auto message = p.post("/chats/message", {{"chatId", chat_id}, {"content", "hello"}});
    ASSERT_TRUE(message["id"].is_string()) << message;
    c.call("POST", "/chats/messages/{id}/edit", "/chats/messages/" + message["id"].get<std::string>() + "/edit",
           {{"content", "hello again"}});
    c.call("PUT", "/chats/{id}", "/chats/" + chat_id, {{"title", "Later plans"}});
    c.call("DELETE", "/chats/{id}", "/chats/" + chat_id);
    c.call("POST", "/chats/companion/new", "/chats/companion/new", none);
    c.call("PUT", "/memories/{id}", "/memories/1", {{"value", "Anna"}});
    c.call("DELETE", "/memories/{id}", "/memories/1");

    // Providers, models and tasks.
    auto provider = c.call("POST", "/providers", "/providers",
                           {{"name", "P"}, {"provider", "openai"}, {"apiKey", "sk-x"}, {"model", "m"}});
    ASSERT_TRUE(provider.is_object() && provider["id"].is_string()) << provider;
    const std::string provider_id = provider["id"];
    c.call("PUT", "/providers/{id}", "/providers/" + provider_id, {{"name", "Q"}});
    c.call("DELETE", "/providers/{id}", "/providers/" + provider_id);
    c.call("PUT", "/models/config", "/models/config", {{"primary", "openai/m"}});
    c.call("PUT", "/models/task-routing", "/models/task-routing", {{"general", "openai/m"}});
    c.call("POST", "/tasks", "/tasks", {{"name", "daily"}, {"schedule", "0 9 * * *"}, {"message", "Good morning"}});
    c.call("PUT", "/tasks/{name}", "/tasks/daily", {{"schedule", "0 10 * * *"}});
    c.call("POST", "/tasks/{name}/toggle", "/tasks/daily/toggle", none);
    c.call("DELETE", "/tasks/{name}", "/tasks/daily");
    c.call("POST", "/agent/advisors", "/agent/advisors", {{"name", "critic"}});
    c.call("PUT", "/agent/advisors/{name}", "/agent/advisors/critic", {{"priority", 10}});
    c.call("DELETE", "/agent/advisors/{name}", "/agent/advisors/critic");

    // Agents, their chats and bindings, and the commander's graph.
    auto agent = c.call("POST", "/agents", "/agents", {{"blank", true}});
    ASSERT_TRUE(agent.is_object() && agent["agent"]["id"].is_string()) << agent;
    const std::string agent_id = agent["agent"]["id"];
    const std::string at = "/agents/" + agent_id;
    c.call("PUT", "/agents/{id}", at, {{"description", "Helps"}});
    c.call("POST", "/agents/{id}/toggle", at + "/toggle", none);
    c.call("POST", "/agents/{id}/toggle", at + "/toggle", none);
    c.call("POST", "/agents/{id}/reload", at + "/reload", none);
    c.call("PUT", "/agents/{id}/inputs", at + "/inputs", {{"city", "Oslo"}});
    c.call("POST", "/agents/{id}/workflows", at + "/workflows",
           {{"bindingName", "morning"},
            {"triggerType", "manual"},
            {"activities", json::array({{{"id", "read"}, {"intent", "read the news"}}})}});
    c.call("PUT", "/agents/{id}/workflows/{binding_name}", at + "/workflows/morning", {{"description", "Each day"}});
    c.call("POST", "/agents/{id}/workflows/{binding_name}/toggle", at + "/workflows/morning/toggle", none);
    c.call("DELETE", "/agents/{id}/workflows/{binding_name}", at + "/workflows/morning");
    // An activation picks the chat of the agent's web session, which its
    // first conversation in the interface opens.
    run_sql(p.orvo,
            "INSERT INTO sessions (id, name, scope, created_at, updated_at) "
            "VALUES ('web1', 'agent:assistant:web', 'agent', 1, 1)");
    auto agent_chat = c.call("POST", "/agents/{id}/chats", "/agents/assistant/chats", none);
    ASSERT_TRUE(agent_chat.is_object() && agent_chat["chat"]["id"].is_string()) << agent_chat;
    c.call("POST", "/agents/{id}/chats/{chat_id}/activate",
           "/agents/assistant/chats/" + agent_chat["chat"]["id"].get<std::string>() + "/activate", none);
    auto copy = c.call("POST", "/agents/{id}/duplicate", at + "/duplicate", {{"name", "Second helper"}});
    c.call("POST", "/agents/{id}/deactivate", at + "/deactivate", none);
    c.call("POST", "/agents/{id}/activate", at + "/activate", none);
    auto team = c.call("POST", "/commander/teams", "/commander/teams",
                       {{"name", "Crew"}, {"memberIds", json::array({agent_id})}});
    ASSERT_TRUE(team.is_object() && team["team"]["id"].is_string()) << team;
    c.call("PUT", "/commander/teams/{id}", "/commander/teams/" + team["team"]["id"].get<std::string>(),
           {{"name", "Crew 2"}});
    c.call("DELETE", "/commander/teams/{id}", "/commander/teams/" + team["team"]["id"].get<std::string>());
    auto edge = c.call("POST", "/commander/edges", "/commander/edges", {{"source", "main"}, {"target", agent_id}});
    ASSERT_TRUE(edge.is_object() && edge["edge"]["id"].is_string()) << edge;
    c.call("DELETE", "/commander/edges/{id}", "/commander/edges/" + edge["edge"]["id"].get<std::string>());
    c.call("PUT", "/commander/layout", "/commander/layout",
           {{"positions", json::array({{{"nodeId", agent_id}, {"x", 1.5}, {"y", 2}}})}});
    if (copy.is_object() && copy["agent"]["id"].is_string()) {
        c.call("DELETE", "/agents/{id}", "/agents/" + copy["agent"]["id"].get<std::string>());
    }
    c.call("DELETE", "/agents/{id}", at);

    // An MCP integration that starts on demand, its tools' permissions.
    auto integration = c.call("POST", "/integrations", "/integrations",
                              {{"name", "local"}, {"serverType", "stdio"}, {"metadata", {{"command", "true"}}}});
    ASSERT_TRUE(integration.is_object() && integration["integration"]["id"].is_string()) << integration;
    const std::string in = "/integrations/" + integration["integration"]["id"].get<std::string>();
    c.call("GET", "/integrations/{id}", in);
    c.call("PUT", "/integrations/{id}", in, {{"name", "local2"}});
    c.call("GET", "/integrations/{id}/tool-permissions", in + "/tool-permissions");
    c.call("PUT", "/integrations/{id}/tool-permissions", in + "/tool-permissions", {{"default", "ask"}});
    c.call("POST", "/integrations/{id}/test", in + "/test", none);
    c.call("POST", "/integrations/{id}/connect", in + "/connect", none);
    c.call("DELETE", "/integrations/{id}", in);

    c.call("POST", "/files/browse", "/files/browse", {{"path", p.orvo.home().string()}});

    // Accounts last: an administrator, signed in and out of a session.
    c.call("POST", "/setup/admin", "/setup/admin", {{"email", "ann@example.org"}, {"password", "a long secret 1"}});
    auto tokens =
        c.call("POST", "/auth/login", "/auth/login", {{"email", "ann@example.org"}, {"password", "a long secret 1"}});
    if (tokens.is_object() && tokens["refreshToken"].is_string()) {
        c.call("POST", "/auth/refresh", "/auth/refresh", {{"refreshToken", tokens["refreshToken"]}});
    }
    c.call("POST", "/auth/forgot", "/auth/forgot", {{"email", "ann@example.org"}});
    c.call("POST", "/setup/complete", "/setup/complete", none);
    EXPECT_GE(c.checked.size(), 65u);
}

// The frames of one connection, each checked against its schema as it comes.
struct Frames {
    orvo::test::WsTestClient& ws;
    std::vector<std::string> problems;
    std::set<std::string> seen;

    // Frames until one of `type` came; false when none came in time.
    bool until(const std::string& type) {
        for (int i = 0; i < 50; ++i) {
            auto text = ws.next_text(std::chrono::seconds(20));
            if (!text) return false;
            auto frame = json::parse(*text, nullptr, false);
            const std::string got = frame.is_object() ? frame.value("type", "") : "";
            seen.insert(got);
            const auto& server = contract()["frames"]["server"];
            if (!server.contains(got)) {
                problems.push_back("frame \"" + got + "\" has no schema: " + *text);
            } else if (auto bad = issues(server[got], frame); !bad.empty()) {
                problems.push_back(got + ": " + *text + bad);
            }
            if (got == type) return true;
        }
        return false;
    }
};

// An OpenAI-compatible service that answers every completion with "Hello".
orvo::test::ScriptedResponse hello(const orvo::test::RecordedRequest& req) {
    if (req.method != "POST" || req.target != "/v1/chat/completions") {
        return orvo::test::ScriptedResponse::text(404, R"({"error":{"message":"no such route"}})", "application/json");
    }
    auto event = [](json choice) { return "data: " + json{{"choices", json::array({std::move(choice)})}}.dump() + "\n\n"; };
    return orvo::test::ScriptedResponse::split_at(
        event({{"index", 0}, {"delta", {{"content", "Hello"}}}}) +
            event({{"index", 0}, {"delta", json::object()}, {"finish_reason", "stop"}}) + "data: [DONE]\n\n",
        {});
}

TEST(WireContract, TheFramesTheServerSendsHaveTheShapeOfTheirSchemas) {
    orvo::test::FakeHttpServer vendor;
    vendor.set_handler(hello);
    Program p;
    ASSERT_TRUE(p.orvo.running()) << p.orvo.error();
    auto provider = orvo::test::add_compatible_provider(p.orvo, vendor.url("/v1"), "sk-contract");
    ASSERT_TRUE(provider);
    ASSERT_EQ(provider->status, 200) << provider->body;
    orvo::test::WsTestClient ws(p.orvo.port(), "/ws");
    ASSERT_TRUE(ws.ok()) << ws.error().message;
    Frames frames{ws};
    ASSERT_TRUE(frames.until("connected"));
    const std::pair<const char*, const char*> asks[] = {
        {R"({"type":"connect"})", "auth_ok"},
        {R"({"type":"auth","data":{"token":"x"}})", "auth_ok"},
        {R"({"type":"ping"})", "pong"},
        {R"({"type":"check_stream","data":{"session_id":"s1"}})", "stream_status"},
        {R"({"type":"list_active_runs"})", "active_runs"},
        {R"({"type":"list_run_children","data":{"run_id":"r1"}})", "run_children"},
        {R"({"type":"cancel","data":{"session_id":"s1"}})", "chat_cancelled"},
    };
    for (const auto& [ask, answer] : asks) {
        ASSERT_TRUE(ws.send(ask));
        EXPECT_TRUE(frames.until(answer)) << ask;
    }
    // A chat turn: its acknowledgement, the run's frames and its end.
    ASSERT_TRUE(ws.send(json{{"type", "chat"}, {"message_id", "m1"}, {"data", {{"prompt", "hi"}, {"session_id", "s-contract"}}}}
                            .dump()));
    EXPECT_TRUE(frames.until("chat_ack"));
    EXPECT_TRUE(frames.until("chat_complete")) << p.orvo.output();
    // Events of the hub that a route sends.
    p.post("/agents/assistant/deactivate", json::object());
    EXPECT_TRUE(frames.until("agent_deactivated"));
    p.post("/agents/assistant/activate", json::object());
    EXPECT_TRUE(frames.until("agent_activated"));
    for (const auto& problem : frames.problems) ADD_FAILURE() << problem;
    EXPECT_TRUE(frames.seen.contains("chat_stream"));
}

}  // namespace
}  // namespace orvo::server::test
