// The provider profile routes over HTTP: a real server on a loopback port,
// a migrated SQLite file, the runner's provider list that every change
// reloads, and a scripted vendor server speaking the OpenAI-compatible
// streaming format for the connection test.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/runner.h"
#include "agent/sessions/session_manager.h"
#include "ai/provider.h"
#include "config/cli_tools.h"
#include "config/models.h"
#include "core/env.h"
#include "core/runtime.h"
#include "db/provider_queries.h"
#include "db/store.h"
#include "router_test_util.h"
#include "secrets/credential.h"
#include "server/providers/provider_handlers.h"
#include "server/providers/provider_reload.h"
#include "server/providers/provider_startup.h"
#include "server/state_parts.h"
#include "support/eventually.h"
#include "support/fake_http_server.h"
#include "support/temp_dir.h"
#include "test_app_state.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using orvo::test::ScriptedResponse;
using namespace std::chrono_literals;

// Handed over as raw header text, so it needs its own line ending.
constexpr const char* kJson = "Content-Type: application/json\r\n";

// Frames each string as one server-sent event; the empty line closes it. {"a", "b"} becomes two
// data lines with a blank line after each.
std::string sse(std::vector<std::string> data_lines) {
    std::string out;
    for (auto& d : data_lines) out += "data: " + d + "\n\n";
    return out;
}

ScriptedResponse stream_of(std::vector<std::string> data_lines) {
    return ScriptedResponse::text(200, sse(std::move(data_lines)), "text/event-stream");
}

std::string delta(std::string_view text) {
    return json{{"choices", json::array({json{{"index", 0}, {"delta", {{"content", text}}}}})}}.dump();
}
// A closing chunk with a finish reason but no text, which lets a case end a stream properly
// without any words having come.
const std::string kStop = R"({"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})";

// A server with its own directory, database and provider list, built anew by each test. The tests
// drive it over HTTP, then look behind the routes through running_ids for the list in use and
// stored_column for the raw row.
struct ProviderServer {
    // The steps depend on each other: the encryptor and ORVO_HOME come first, then the store, then
    // the list and the runner that use it, and last the routes, which take their parts from the
    // finished state.
    ProviderServer() {
        // A function-local static runs its initialiser once per process, so every server built in
        // the same run seals with the same key.
        static const bool key = [] {
            secrets::init_encryptor(secrets::key_from_secret("provider-handlers-test-key"));
            return true;
        }();
        (void)key;
        // The environment belongs to the whole process, so each new server points it at its own
        // directory again.
        EXPECT_TRUE(core::env::set("ORVO_HOME", (dir.path() / "home").string()));
        auto opened = db::open_store((dir.path() / "orvo.db").string());
        // A constructor cannot use the ASSERT macros, so the failure is recorded and the rest
        // skipped; server then stays null.
        if (!opened) {
            ADD_FAILURE() << opened.error().to_string();
            return;
        }
        state.store() = *opened;
        state.providers() = std::make_shared<agent::ProviderList>();
        agent::RunnerServices services;
        services.sessions = std::make_shared<agent::SessionManager>(agent::sqlite_session_store(state.store()));
        // The runner holds the same list object as the state, so a reload made through the state
        // is what the runner sees.
        services.providers = state.providers();
        services.data_dir = dir.path() / "data";
        state.set_runner(std::make_shared<agent::Runner>(std::move(services)));
        RouterParts parts;
        // Registered before the parts are moved into the server on the next line.
        register_provider_handlers(state.provider_reload_parts(), parts.api);
        server = std::make_unique<RouterServer>(std::move(parts));
    }

    // Sends a JSON content type with the body; the routes refuse a body of another type with 415.
    RawResponse call(std::string_view method, std::string_view target, const json& body) const {
        return server->request(method, target, kJson, body.dump());
    }
    RawResponse call(std::string_view method, std::string_view target) const {
        return server->request(method, target);
    }
    // Returns the parsed answer, whose id the tests need. The status check does not stop the test,
    // as a function with a return value cannot use ASSERT.
    json create(const json& body) const {
        auto r = call("POST", "/api/v1/providers", body);
        EXPECT_EQ(r.status, 200) << r.body;
        return json::parse(r.body);
    }
    // The snapshot waits while the list is held back, which the start-up tests rely on to tell
    // whether readers are blocked.
    std::vector<std::string> running_ids() const {
        std::vector<std::string> out;
        for (const auto& p : state.providers()->snapshot()) out.push_back(p->id());
        return out;
    }
    // Reads the column as it lies in the table, so sealed values still show their "enc:" prefix,
    // unlike db::get_auth_profile, which opens them. The column name is joined into the statement
    // because a placeholder can stand for a value but not for a name.
    std::string stored_column(const std::string& id, const std::string& column) const {
        auto conn = db::get_conn(*state.store());
        EXPECT_TRUE(conn);
        auto v = (*conn)->query_one("SELECT " + column + " FROM auth_profiles WHERE id = ?1", {id},
                                    [](const db::Row& row) -> db::DbResult<std::string> {
                                        auto t = row.get_opt_string(0);
                                        if (!t) return std::unexpected(t.error());
                                        // NULL gets a visible mark, so that it cannot be taken for
                                        // an empty string.
                                        return t->value_or("<null>");
                                    });
        EXPECT_TRUE(v);
        return v ? *v : std::string();
    }
    // Changes rows without going through the routes, so no reload follows. An ASSERT that fails
    // here leaves this function but not the test that called it.
    void exec(const std::string& sql, std::initializer_list<db::Param> params = {}) const {
        auto conn = db::get_conn(*state.store());
        ASSERT_TRUE(conn);
        ASSERT_TRUE((*conn)->execute(sql, params));
    }

    // Members are destroyed in reverse order: the server goes first, then the state it serves, and
    // the directory with the database file last.
    orvo::test::TempDir dir;
    TestAppState state;
    std::unique_ptr<RouterServer> server;
};

// A "deepseek" profile speaks the OpenAI-compatible format, and its base URL can be pointed at the
// fake. The default key is an unusual string, so that a search through an answer finds any copy of
// it.
json deepseek_body(const orvo::test::FakeHttpServer& fake, std::string key = "sk-very-secret-1234") {
    return json{{"name", "Local fake"},
                {"provider", "deepseek"},
                {"apiKey", std::move(key)},
                {"model", "fake-model"},
                {"baseUrl", fake.url("/v1")}};
}

// Follows one profile from creation to deletion and checks after each change that the running list
// agrees with the table.
TEST(ProviderHandlers, CreateListUpdateDeleteReloadTheRunningProviders) {
    ProviderServer srv;
    orvo::test::FakeHttpServer fake;
    const json created = srv.create(deepseek_body(fake));
    // In alphabetical order, because nlohmann::json keeps its members sorted. The comparison is of
    // the full list, so a new member fails it, and so would an apiKey.
    const std::vector<std::string> members = {"authType",  "baseUrl", "cooldownUntil", "createdAt", "errorCount",
                                              "id",        "isActive", "lastUsedAt",   "metadata",  "model",
                                              "name",      "priority", "provider",     "updatedAt", "usageCount"};
    std::vector<std::string> got;
    for (auto it = created.begin(); it != created.end(); ++it) got.push_back(it.key());
    EXPECT_EQ(got, members);
    EXPECT_EQ(created["provider"], "deepseek");
    // Nothing in the request set a priority or the active flag; 50 and true are what creation
    // fills in.
    EXPECT_EQ(created["priority"], 50);
    EXPECT_EQ(created["isActive"], true);
    // Fields that were not given are shown as null instead of being left out.
    EXPECT_EQ(created["authType"], nullptr);
    EXPECT_EQ(created["metadata"], nullptr);
    const std::string id = created["id"];
    // The length of a UUID written with its dashes.
    EXPECT_EQ(id.size(), 36u);
    // The answer waited for the reload: the runner already has the provider.
    EXPECT_EQ(srv.running_ids(), (std::vector<std::string>{"deepseek"}));
    // Stored sealed, never answered.
    EXPECT_EQ(srv.stored_column(id, "api_key").rfind("enc:", 0), 0u);

    auto list = srv.call("GET", "/api/v1/providers");
    ASSERT_EQ(list.status, 200);
    // Searched as raw text, so a key in any member, at any depth, would be found.
    EXPECT_EQ(list.body.find("sk-very-secret-1234"), std::string::npos);
    EXPECT_EQ(list.body.find("apiKey"), std::string::npos);
    auto listed = json::parse(list.body);
    ASSERT_EQ(listed["profiles"].size(), 1u);
    // The list, the single read and the creation must all describe the profile in the same way.
    EXPECT_EQ(listed["profiles"][0], created);

    auto one = srv.call("GET", "/api/v1/providers/" + id);
    ASSERT_EQ(one.status, 200);
    EXPECT_EQ(json::parse(one.body), created);

    // Switching a profile off takes it out of the running list while its row stays, which lets the
    // next update bring it back.
    auto off = srv.call("PUT", "/api/v1/providers/" + id, json{{"isActive", false}, {"name", "Renamed"}});
    ASSERT_EQ(off.status, 200) << off.body;
    EXPECT_EQ(json::parse(off.body)["isActive"], false);
    EXPECT_EQ(json::parse(off.body)["name"], "Renamed");
    EXPECT_TRUE(srv.running_ids().empty());

    // The key is not sent again, so the provider is rebuilt from the stored row.
    auto on = srv.call("PUT", "/api/v1/providers/" + id, json{{"isActive", true}});
    ASSERT_EQ(on.status, 200);
    EXPECT_EQ(srv.running_ids(), (std::vector<std::string>{"deepseek"}));

    auto del = srv.call("DELETE", "/api/v1/providers/" + id);
    ASSERT_EQ(del.status, 200);
    EXPECT_EQ(json::parse(del.body), (json{{"success", true}}));
    EXPECT_TRUE(srv.running_ids().empty());
    auto gone = srv.call("GET", "/api/v1/providers/" + id);
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(json::parse(gone.body), (json{{"error", "not found"}}));
    // An update needs an existing row and answers 404 without one, whereas a deletion may be
    // repeated.
    EXPECT_EQ(srv.call("PUT", "/api/v1/providers/" + id, json::object()).status, 404);
    // Deleting an unknown id still answers success.
    auto again = srv.call("DELETE", "/api/v1/providers/" + id);
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(json::parse(again.body), (json{{"success", true}}));
    EXPECT_EQ(json::parse(srv.call("GET", "/api/v1/providers").body), (json{{"profiles", json::array()}}));
}

TEST(ProviderHandlers, CreateChecksNameThenProviderAndDefaultsTheRest) {
    ProviderServer srv;
    struct Refusal {
        std::string body;
        std::string error;
    };
    // The name is checked first, so an empty object is told about the name alone. A number or null
    // counts as absent, and an array has no members at all, so it gets the same answer as an empty
    // object.
    const std::vector<Refusal> refusals = {
        {"{}", "validation error: name required"},
        {"[1,2]", "validation error: name required"},
        {R"({"provider":"openai"})", "validation error: name required"},
        {R"({"name":7,"provider":"openai"})", "validation error: name required"},
        {R"({"name":"x"})", "validation error: provider required"},
        {R"({"name":"x","provider":null})", "validation error: provider required"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.body);
        // Sent as written, so that the raw text reaches the route without being built as JSON
        // first.
        auto a = srv.server->request("POST", "/api/v1/providers", kJson, r.body);
        EXPECT_EQ(a.status, 400);
        EXPECT_EQ(json::parse(a.body), (json{{"error", r.error}}));
    }
    // The same "{}" gets 400 as JSON, so the 415 shows that the content type is looked at before
    // the body's members.
    auto untyped = srv.server->request("POST", "/api/v1/providers", "Content-Type: text/plain\r\n", "{}");
    EXPECT_EQ(untyped.status, 415);
    // None of the refused requests may have left a row behind.
    EXPECT_TRUE(json::parse(srv.call("GET", "/api/v1/providers").body)["profiles"].empty());

    struct Case {
        json extra;
        json priority;
        json metadata;
    };
    // A priority is taken when it is a whole number that fits a signed 64-bit integer: -3 and
    // 9223372036854775807 stay, while 7.5, the text "3" and one more than that maximum fall back
    // to 50. Metadata is kept as JSON text with sorted members, so a string keeps its quotes, and
    // an explicit null becomes the text "null", which differs from the null of a missing member.
    // An isActive of false has no effect at creation.
    const std::vector<Case> cases = {
        {json::object(), 50, nullptr},
        {{{"priority", 7.5}}, 50, nullptr},
        {{{"priority", "3"}}, 50, nullptr},
        {{{"priority", -3}}, -3, nullptr},
        {{{"priority", 9223372036854775807LL}}, 9223372036854775807LL, nullptr},
        {{{"priority", json::parse("9223372036854775808")}}, 50, nullptr},
        {{{"metadata", {{"b", 1}, {"a", "x"}}}}, 50, R"({"a":"x","b":1})"},
        {{{"metadata", "plain"}}, 50, R"("plain")"},
        {{{"metadata", nullptr}}, 50, "null"},
        {{{"isActive", false}}, 50, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra.dump());
        // Empty strings pass the checks that refused missing ones: presence and type are what
        // count.
        json body = {{"name", ""}, {"provider", ""}};
        // The case's members are laid over the base body.
        body.update(c.extra);
        const json p = srv.create(body);
        EXPECT_EQ(p["name"], "");
        EXPECT_EQ(p["provider"], "");
        EXPECT_EQ(p["priority"], c.priority);
        EXPECT_EQ(p["metadata"], c.metadata);
        EXPECT_EQ(p["isActive"], true);
        EXPECT_EQ(p["model"], nullptr);
        EXPECT_EQ(p["baseUrl"], nullptr);
        // Read from the row because no answer shows the key; a key that was not given is stored as
        // an empty string.
        auto stored = db::get_auth_profile(*srv.state.store(), p["id"].get<std::string>());
        ASSERT_TRUE(stored && *stored);
        EXPECT_EQ((*stored)->api_key, "");
    }
    // Profiles of no known type are stored but give no running provider.
    EXPECT_TRUE(srv.running_ids().empty());
}

// An update applies the members it can read and leaves the rest of the profile alone, without
// refusing the request for the others.
TEST(ProviderHandlers, UpdateMergesFieldsAndMetadataAndKeepsWhatItCannotRead) {
    ProviderServer srv;
    const json created = srv.create(json{{"name", "n"},
                                         {"provider", "anthropic"},
                                         {"apiKey", "k1"},
                                         {"model", "m1"},
                                         {"baseUrl", "http://127.0.0.1:1"},
                                         {"authType", "api_key"},
                                         {"metadata", {{"a", 0}, {"b", 2}}}});
    const std::string id = created["id"];
    const std::string path = "/api/v1/providers/" + id;

    // Usable and unusable members are mixed on purpose. The metadata, priority and key are
    // applied; a null model, a number for isActive and a change of provider type are passed over,
    // and the answer is still 200.
    auto r = srv.call("PUT", path,
                      json{{"metadata", {{"a", 1}}},
                           {"model", nullptr},
                           {"isActive", 1},
                           {"provider", "openai"},
                           {"priority", 7},
                           {"apiKey", "k2"}});
    ASSERT_EQ(r.status, 200) << r.body;
    json p = json::parse(r.body);
    // Merged member by member: a goes from 0 to 1 from the request, and b keeps its 2 though the
    // request does not name it.
    EXPECT_EQ(p["metadata"], R"({"a":1,"b":2})");
    EXPECT_EQ(p["model"], "m1");
    EXPECT_EQ(p["isActive"], true);
    EXPECT_EQ(p["provider"], "anthropic");
    EXPECT_EQ(p["priority"], 7);
    EXPECT_EQ(p["baseUrl"], "http://127.0.0.1:1");
    EXPECT_EQ(p["authType"], "api_key");
    // The new key can be confirmed only through the database layer, which hands it back opened.
    auto stored = db::get_auth_profile(*srv.state.store(), id);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->api_key, "k2");

    // An array or a string merges nothing.
    for (const json& m : {json::array({1}), json("x")}) {
        r = srv.call("PUT", path, json{{"metadata", m}});
        EXPECT_EQ(json::parse(r.body)["metadata"], R"({"a":1,"b":2})");
    }

    // An empty body normalises what is stored.
    struct Normalise {
        std::optional<std::string> metadata;
        json shown;
    };
    // Metadata that is an empty object, an array or not JSON becomes null. A filled object is
    // written again in compact form with sorted members, so {"z":1,  "a":2} turns into
    // {"a":2,"z":1}.
    const std::vector<Normalise> cases = {
        {"{}", nullptr},
        {"[1]", nullptr},
        {"not json", nullptr},
        {R"({"z":1,  "a":2})", R"({"a":2,"z":1})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.metadata.value_or("<null>"));
        // Written past the routes, which would not store such text. The priority is cleared as
        // well, to show that an empty update brings back 50.
        srv.exec("UPDATE auth_profiles SET metadata = ?1, priority = NULL WHERE id = ?2", {*c.metadata, id});
        r = srv.call("PUT", path, json::object());
        ASSERT_EQ(r.status, 200);
        p = json::parse(r.body);
        EXPECT_EQ(p["metadata"], c.shown);
        EXPECT_EQ(p["priority"], 50);
    }
}

TEST(ProviderHandlers, SecretMetadataMembersNeverReachAnswers) {
    ProviderServer srv;
    // The metadata's secret values all hold the word "secret" in lower case, so a single search
    // can look for every one of them.
    const json created = srv.create(json{{"name", "cloud"},
                                         {"provider", "orvoai"},
                                         {"apiKey", "access-tok"},
                                         {"metadata",
                                          {{"refresh_token", "rt-secret"},
                                           {"clientSecret", "cs-secret"},
                                           {"apiKey", "k-secret"},
                                           {"email", "a@b.c"},
                                           {"ravik_provider", "true"}}}});
    // The masks have one fixed length and so say nothing about the value's size. The names stay
    // readable, and the email, which is no secret, is shown as it is.
    EXPECT_EQ(created["metadata"],
              R"({"apiKey":"********","clientSecret":"********","email":"a@b.c","ravik_provider":"true",)"
              R"("refresh_token":"********"})");
    const std::string id = created["id"];
    // The braces run their calls from left to right, and the last is an update that adds x; the
    // stored row is checked for that member below. The search minds case, so the member name
    // clientSecret does not set it off.
    for (const auto& body : {srv.call("GET", "/api/v1/providers").body, srv.call("GET", "/api/v1/providers/" + id).body,
                             srv.call("PUT", "/api/v1/providers/" + id, json{{"metadata", {{"x", 1}}}}).body}) {
        EXPECT_EQ(body.find("secret"), std::string::npos) << body;
        EXPECT_EQ(body.find("access-tok"), std::string::npos) << body;
    }
    // The stored metadata keeps them, sealed: the merge reads the stored row.
    const auto stored = json::parse(srv.stored_column(id, "metadata"));
    EXPECT_TRUE(stored["refresh_token"].get<std::string>().starts_with("enc:")) << stored.dump();
    EXPECT_EQ(stored.dump().find("secret"), std::string::npos) << stored.dump();
    EXPECT_EQ(stored["x"], 1);
    // The database layer opens the sealed members, so the rest of the program works with the true
    // values.
    const auto opened = json::parse(*(*db::get_auth_profile(*srv.state.store(), id))->metadata);
    EXPECT_EQ(opened["refresh_token"], "rt-secret");
    EXPECT_EQ(opened["clientSecret"], "cs-secret");
    // Text that is not JSON, or holds no secret, comes back exactly as it was, with its spacing
    // and member order.
    EXPECT_EQ(visible_metadata("not json"), "not json");
    EXPECT_EQ(visible_metadata(R"({"b":1, "a":2})"), R"({"b":1, "a":2})");
}

// Secrets named password, nested at any depth or held under a secret name
// are sealed in the row and masked in every answer; harmless names that
// merely hold "key" or "token" stay plain. The masks sent back keep the
// secrets; a plain row of before is shown masked and sealed by its next write.
TEST(ProviderHandlers, NestedAndPasswordMetadataIsSealedAndMasked) {
    ProviderServer srv;
    // Each secret value ends in "-secret" for the searches below. "user" is no secret name, but it
    // sits under "credentials", so its value must be treated as one; "keyboard" and "max_tokens"
    // contain "key" and "token" as mere parts of a word.
    const json metadata = {{"password", "pw-secret"},
                           {"nested", {{"config", {{"token", "deep-secret"}, {"region", "eu"}}}}},
                           {"credentials", {{"user", "bob-secret"}, {"pass", "p-secret"}}},
                           {"keyboard", "us"},
                           {"max_tokens", "4096"}};
    const json created = srv.create(json{{"name", "db"}, {"provider", "openai"}, {"apiKey", "sk-1"}, {"metadata", metadata}});
    const std::string id = created["id"];
    const json masked = {{"credentials", {{"pass", "********"}, {"user", "********"}}},
                         {"keyboard", "us"},
                         {"max_tokens", "4096"},
                         {"nested", {{"config", {{"region", "eu"}, {"token", "********"}}}}},
                         {"password", "********"}};
    // In an answer the metadata is a string that holds JSON, so it needs a parse of its own.
    EXPECT_EQ(json::parse(created["metadata"].get<std::string>()), masked);
    const json listed = json::parse(srv.call("GET", "/api/v1/providers").body)["profiles"];
    ASSERT_TRUE(listed.is_array() && listed.size() == 1) << listed.dump();
    EXPECT_EQ(json::parse(listed[0]["metadata"].get<std::string>()), masked);
    EXPECT_EQ(json::parse(json::parse(srv.call("GET", "/api/v1/providers/" + id).body)["metadata"].get<std::string>()),
              masked);

    const auto stored = json::parse(srv.stored_column(id, "metadata"));
    EXPECT_EQ(stored.dump().find("secret"), std::string::npos) << stored.dump();
    EXPECT_TRUE(stored["password"].get<std::string>().starts_with("enc:"));
    EXPECT_TRUE(stored["nested"]["config"]["token"].get<std::string>().starts_with("enc:"));
    EXPECT_EQ(stored["keyboard"], "us");
    EXPECT_EQ(stored["max_tokens"], "4096");

    // The answer's masks sent back, with one change beside them.
    json back = masked;
    back["keyboard"] = "de";
    auto put = srv.call("PUT", "/api/v1/providers/" + id, json{{"metadata", back}});
    ASSERT_EQ(put.status, 200) << put.body;
    EXPECT_EQ(put.body.find("secret"), std::string::npos) << put.body;
    // The true values survive in all three places, top level, nested and under the secret name,
    // while the one real change is taken.
    auto opened = json::parse(*(*db::get_auth_profile(*srv.state.store(), id))->metadata);
    EXPECT_EQ(opened["password"], "pw-secret");
    EXPECT_EQ(opened["nested"]["config"]["token"], "deep-secret");
    EXPECT_EQ(opened["credentials"]["pass"], "p-secret");
    EXPECT_EQ(opened["keyboard"], "de");

    // A row written plain by an earlier version: masked at once, sealed by
    // the next write, read back the same.
    srv.exec("UPDATE auth_profiles SET metadata = ?1 WHERE id = ?2",
             {R"({"password":"old-plain","opts":{"secret":"old-deep"}})", id});
    // Both old values begin with "old-", so one search covers the top level and the nested one.
    auto shown = srv.call("GET", "/api/v1/providers/" + id).body;
    EXPECT_EQ(shown.find("old-"), std::string::npos) << shown;
    // The update touches just x, yet the row's other secrets are sealed with it, since the merged
    // metadata is written as a whole.
    ASSERT_EQ(srv.call("PUT", "/api/v1/providers/" + id, json{{"metadata", {{"x", 1}}}}).status, 200);
    const std::string resealed = srv.stored_column(id, "metadata");
    EXPECT_EQ(resealed.find("old-"), std::string::npos) << resealed;
    opened = json::parse(*(*db::get_auth_profile(*srv.state.store(), id))->metadata);
    EXPECT_EQ(opened["password"], "old-plain");
    EXPECT_EQ(opened["opts"]["secret"], "old-deep");
}

// Each case scripts one vendor answer, and the one stored profile is tested against it.
TEST(ProviderHandlers, ConnectionTestAgainstTheVendorFake) {
    ProviderServer srv;
    orvo::test::FakeHttpServer fake;
    const std::string id = srv.create(deepseek_body(fake))["id"];
    const std::string path = "/api/v1/providers/" + id + "/test";

    struct Case {
        std::string label;
        ScriptedResponse answer;
        bool success;
        std::string message;  // a prefix for provider errors
    };
    // One piece of text is enough to pass, but an error after it still fails the test, with the
    // vendor's own message. A stream that ends properly without text fails too.
    const std::vector<Case> cases = {
        {"text", stream_of({delta("OK"), kStop, "[DONE]"}), true,
         "Connection successful \xE2\x80\x94 provider responded"},
        {"no text", stream_of({kStop, "[DONE]"}), false, "No response received from provider"},
        {"text then error", stream_of({delta("O"), R"({"error":{"message":"quota exceeded"}})"}), false,
         "quota exceeded"},
        {"refused key",
         ScriptedResponse::text(401, R"({"error":{"message":"bad key"}})", "application/json"), false,
         "Provider error: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Queued before the call, one answer for one request.
        fake.enqueue(c.answer);
        auto r = srv.call("POST", path);
        // A failed connection is a result and not a failed request, so the status is 200 in each
        // case.
        ASSERT_EQ(r.status, 200) << r.body;
        const json a = json::parse(r.body);
        EXPECT_EQ(a["success"], c.success);
        EXPECT_EQ(a["provider"], "deepseek");
        // Compared from the start only, because the text that follows "Provider error: " is not
        // fixed here.
        EXPECT_EQ(a["message"].get<std::string>().rfind(c.message, 0), 0u) << a["message"];
        // Looks at the raw body, since parsing would lose the order of the members.
        EXPECT_EQ(r.body.rfind(R"({"message":)", 0), 0u);
    }
    ASSERT_TRUE(fake.wait_for_requests(cases.size()));
    const auto sent = fake.requests().front();
    EXPECT_EQ(sent.target, "/v1/chat/completions");
    EXPECT_EQ(sent.headers.value_or("authorization"), "Bearer sk-very-secret-1234");
    const json body = json::parse(sent.body);
    EXPECT_EQ(body["model"], "fake-model");
    // A small limit on the answer is enough for a two-letter reply.
    EXPECT_EQ(body["max_completion_tokens"], 16);
    // Holds if the temperature is sent as 0 and also if it is left out.
    EXPECT_EQ(body.value("temperature", 0.0), 0.0);
    EXPECT_NE(sent.body.find("Say OK"), std::string::npos);
    // The test changes nothing: the running list is the one built at create.
    EXPECT_EQ(srv.running_ids(), (std::vector<std::string>{"deepseek"}));
}

// These profiles can be refused from their stored row alone, so the vendor must not be contacted.
TEST(ProviderHandlers, ConnectionTestRefusalsBeforeAnyCall) {
    ProviderServer srv;
    orvo::test::FakeHttpServer fake;
    struct Case {
        json body;
        std::string message;
    };
    // The Ollama type needs a key unless its authType is "local", so here it is refused like the
    // others. The two unknown types come with a key or with local auth, which rules out a missing
    // key as the reason. Type names are matched with their case: "OpenAI" is unknown.
    const std::vector<Case> cases = {
        {{{"name", "n"}, {"provider", "deepseek"}, {"baseUrl", fake.url("/v1")}}, "Missing API key"},
        {{{"name", "n"}, {"provider", "ollama"}, {"baseUrl", fake.url()}}, "Missing API key"},
        {{{"name", "n"}, {"provider", "orvoai"}}, "Missing API key"},
        {{{"name", "n"}, {"provider", "OpenAI"}, {"apiKey", "k"}}, "Unknown provider type: OpenAI"},
        {{{"name", "n"}, {"provider", "mistral"}, {"authType", "local"}}, "Unknown provider type: mistral"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.dump());
        const std::string id = srv.create(c.body)["id"];
        auto r = srv.call("POST", "/api/v1/providers/" + id + "/test");
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(json::parse(r.body), (json{{"message", c.message},
                                             {"provider", c.body["provider"]},
                                             {"success", false}}));
    }
    // The first two profiles point at the fake, so a call made too early would be counted here.
    EXPECT_TRUE(fake.requests().empty());
    auto missing = srv.call("POST", "/api/v1/providers/no-such-id/test");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(json::parse(missing.body), (json{{"error", "not found"}}));
}

TEST(ProviderHandlers, LocalOllamaProfileIsTestedWithoutAKey) {
    ProviderServer srv;
    orvo::test::FakeHttpServer fake;
    // Ollama streams one JSON object per line instead of server-sent events; the object with done
    // set to true ends the answer.
    fake.enqueue(ScriptedResponse::text(
        200,
        R"({"model":"llama3","message":{"role":"assistant","content":"OK"},"done":false})"
        "\n"
        R"({"model":"llama3","message":{"role":"assistant","content":""},"done":true,"done_reason":"stop"})"
        "\n",
        "application/x-ndjson"));
    // The authType "local" is what lets the test go ahead without a key. The base URL has no path,
    // as the provider adds its own.
    const std::string id =
        srv.create(json{{"name", "local"}, {"provider", "ollama"}, {"authType", "local"}, {"model", "llama3"},
                        {"baseUrl", "http://127.0.0.1:" + std::to_string(fake.port())}})["id"];
    auto r = srv.call("POST", "/api/v1/providers/" + id + "/test");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(json::parse(r.body)["success"], true) << r.body;
    ASSERT_TRUE(fake.wait_for_requests(1));
    EXPECT_EQ(fake.requests().front().target, "/api/chat");
}

// The provider form's model list, read by the program from the service at
// the form's base URL with the form's key (or a stored profile's).
TEST(ProviderHandlers, ServedModelsAreReadThroughTheProgramOrSayWhyNot) {
    ProviderServer srv;
    orvo::test::FakeHttpServer fake;
    const std::string path = "/api/v1/providers/models";
    // The slash at the end of the base URL is deliberate: the request must still go to /v1/models
    // and not to a path with two slashes.
    const json ask{{"provider", "deepseek"}, {"baseUrl", fake.url("/v1/")}, {"apiKey", "sk-form-key"}};
    struct Case {
        std::string label;
        ScriptedResponse answer;
        json expected;
    };
    // In the first row the second "m-1" is dropped, the entry without an id is skipped, and the
    // service's order is kept. Each failure answers with an empty list and a reason that the form
    // can show.
    const std::vector<Case> cases = {
        {"listed", ScriptedResponse::text(200, R"({"object":"list","data":[{"id":"m-1"},{"id":"m-2"},{"id":"m-1"},{"x":1}]})",
                                          "application/json"),
         json{{"models", {"m-1", "m-2"}}}},
        {"refused key", ScriptedResponse::text(401, R"({"error":{"message":"bad key"}})", "application/json"),
         json{{"models", json::array()}, {"reason", "the service refused the key (HTTP 401)"}}},
        {"no list", ScriptedResponse::text(200, R"({"object":"list"})", "application/json"),
         json{{"models", json::array()}, {"reason", "the answer has no model list (no `data` or `models` array)"}}},
        {"not JSON", ScriptedResponse::text(200, "<html>", "text/html"),
         json{{"models", json::array()}, {"reason", "the model list is not JSON"}}},
        {"empty list", ScriptedResponse::text(200, R"({"data":[]})", "application/json"),
         json{{"models", json::array()}, {"reason", "the service lists no models: type the model's name"}}},
        {"missing route", ScriptedResponse::text(404, "no", "text/plain"),
         json{{"models", json::array()}, {"reason", "the service answered HTTP 404 at " + fake.url("/v1/models")}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fake.enqueue(c.answer);
        auto r = srv.call("POST", path, ask);
        // Even a refused key or a missing route at the service is a 200 here; the reason tells
        // them apart.
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(json::parse(r.body), c.expected);
    }
    ASSERT_TRUE(fake.wait_for_requests(cases.size()));
    // Every case must have asked the same path with the key from the form, as no profile is stored
    // yet.
    for (const auto& sent : fake.requests()) {
        EXPECT_EQ(sent.method, "GET");
        EXPECT_EQ(sent.target, "/v1/models");
        EXPECT_EQ(sent.headers.value_or("authorization"), "Bearer sk-form-key");
    }

    // A stored profile being edited: its own key and address, its type.
    const std::string id = srv.create(deepseek_body(fake))["id"];
    fake.enqueue(ScriptedResponse::text(200, R"({"data":[{"id":"stored-model"}]})", "application/json"));
    // Only the profile's id is sent, so the type, address and key all have to come from the stored
    // row.
    auto stored = srv.call("POST", path, json{{"profileId", id}});
    ASSERT_EQ(stored.status, 200) << stored.body;
    EXPECT_EQ(json::parse(stored.body), (json{{"models", {"stored-model"}}}));
    ASSERT_TRUE(fake.wait_for_requests(cases.size() + 1));
    EXPECT_EQ(fake.requests().back().headers.value_or("authorization"), "Bearer sk-very-secret-1234");
    // An unknown profile is a 404, unlike a service that cannot be reached for its list.
    EXPECT_EQ(srv.call("POST", path, json{{"profileId", "no-such-id"}}).status, 404);

    // Ollama lists its models at /api/tags, without a key.
    fake.enqueue(ScriptedResponse::text(200, R"({"models":[{"name":"llama3:latest"},{"name":"qwen2"}]})",
                                        "application/json"));
    // The names are read from a `models` array here, where the other type has ids in a `data`
    // array.
    auto ollama = srv.call("POST", path, json{{"provider", "ollama"}, {"baseUrl", fake.url("")}});
    EXPECT_EQ(json::parse(ollama.body), (json{{"models", {"llama3:latest", "qwen2"}}}));
    EXPECT_EQ(fake.requests().back().target, "/api/tags");
    EXPECT_EQ(fake.requests().back().headers.value_or("authorization"), "");
    // Taken after the last allowed call, so any request made by the refusals below would raise the
    // number.
    const auto sent_before = fake.requests().size();

    // Refused before any call: an unknown type, an address that is not a web
    // one, a key that would go over plain http to another machine.
    struct Refusal {
        json body;
        std::string reason_start;
    };
    // The last row's host is from a range reserved for documentation. The fake is reached over
    // plain http with a key as well, which is accepted because it is on this computer.
    const std::vector<Refusal> refusals = {
        {{{"provider", "mistral"}}, "Unknown provider type: mistral"},
        {{{"provider", "deepseek"}, {"baseUrl", "ftp://127.0.0.1/v1"}}, "the base URL is not an http or https address"},
        {{{"provider", "deepseek"}, {"baseUrl", "http://192.0.2.1/v1"}, {"apiKey", "k"}},
         "the key is sent over plain http only to this computer"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.body.dump());
        auto r = srv.call("POST", path, c.body);
        ASSERT_EQ(r.status, 200) << r.body;
        const json a = json::parse(r.body);
        EXPECT_EQ(a["models"], json::array());
        EXPECT_EQ(a["reason"].get<std::string>().rfind(c.reason_start, 0), 0u) << a["reason"];
    }
    EXPECT_EQ(fake.requests().size(), sent_before);
    // With neither a provider nor a profile named there is nothing to ask, and this alone is a bad
    // request.
    EXPECT_EQ(srv.call("POST", path, json::object()).status, 400);
}

// Two outcomes that look alike have to be kept apart: a table that reads as empty replaces the
// running list, and a table that cannot be read leaves it as it is.
TEST(ProviderReload, UnreadableProfilesKeepTheRunningProvidersAndAnEmptyBuildIsSwappedIn) {
    ProviderServer srv;
    orvo::test::FakeHttpServer fake;
    const std::string id = srv.create(deepseek_body(fake))["id"];
    ASSERT_EQ(srv.running_ids(), (std::vector<std::string>{"deepseek"}));

    // Removed behind the server's back: the next reload builds the empty list.
    srv.exec("DELETE FROM auth_profiles WHERE id = ?1", {id});
    // Called directly, since the deletion went past the routes and triggered no reload.
    reload_providers(srv.state.provider_reload_parts());
    EXPECT_TRUE(srv.running_ids().empty());

    srv.create(deepseek_body(fake));
    ASSERT_EQ(srv.running_ids(), (std::vector<std::string>{"deepseek"}));
    // Renaming the table makes the next read fail while the database itself stays open.
    srv.exec("ALTER TABLE auth_profiles RENAME TO auth_profiles_gone");
    reload_providers(srv.state.provider_reload_parts());
    // The row is out of reach, but the provider built from it goes on running. Swapping in an
    // empty list here would cut off every chat because of one failed read.
    EXPECT_EQ(srv.running_ids(), (std::vector<std::string>{"deepseek"}));
}

// ---- the command-line agents that start-up finds after the listener is up ----

// The catalogue with the claude agent switched on.
void activate_claude_agent() {
    auto cat = config::builtin_models_config();
    // Sets the flag on every entry, so any other agent is switched off as well.
    for (auto& c : cat.cli_providers) c.active = c.command == "claude";
    // Called after a ProviderServer exists in each test, as its constructor points ORVO_HOME at
    // the test's own directory.
    ASSERT_TRUE(config::save_models_config(cat));
}

TEST(CliProvidersAtStartup, AnAgentOnlyTheLoginShellsPathShowsJoinsTheListAndReadersWaitForIt) {
    ProviderServer srv;
    activate_claude_agent();
    // Stands for the slow reading of the login shell's PATH: nothing is known until the test sets
    // the value.
    std::promise<config::DetectedCliTools> shell;
    // Shared because both functions given to the detection wait for the same result, and a plain
    // future can be read just once.
    auto found = shell.get_future().share();
    // The first argument is the early guess, here with no tool found.
    srv.state.cli_tools() = config::CliToolsDetection::start(
        config::DetectedCliTools{}, [found] { return found.get(); }, [found] { return found.get(); });
    // Has to return although the PATH is still unknown; the waiting is left to the list's readers.
    settle_cli_providers(srv.state.cli_tools(), srv.state.provider_reload_parts());
    // Held until the PATH is known: no reader sees the list without the agent.
    EXPECT_EQ(srv.state.providers()->size_within(20ms), std::nullopt);
    // Reads on a thread of its own, as it blocks until the value is set below.
    auto seen = std::async(std::launch::async, [&srv] { return srv.running_ids(); });
    config::DetectedCliTools tools;
    tools.claude.installed = true;
    // Releases the detection, which lets the list be rebuilt and its readers go on.
    shell.set_value(tools);
    EXPECT_EQ(seen.get(), (std::vector<std::string>{"claude-code"}));
}

// With no command-line agent switched on (the catalogue's default), or
// every one switched on already found, nothing the login shell's PATH adds
// would be used: readers go ahead while it is still being read, and the
// list is still rebuilt once it is known.
TEST(CliProvidersAtStartup, ReadersWaitOnlyWhenTheLoginShellCouldAddAProviderThatIsOn) {
    for (const bool claude_on : {false, true}) {
        ProviderServer srv;
        if (claude_on) activate_claude_agent();
        config::DetectedCliTools guess;
        // With claude switched on, the guess already has it; otherwise nothing is switched on. In
        // both cases no agent that is on is still being looked for.
        guess.claude.installed = claude_on;
        std::promise<config::DetectedCliTools> shell;
        auto found = shell.get_future().share();
        srv.state.cli_tools() = config::CliToolsDetection::start(
            guess, [found] { return found.get(); }, [found] { return found.get(); });
        // The generation changes when the list is replaced, so a rebuild can be seen even if the
        // list's contents stay the same.
        const auto before = srv.state.providers()->generation();
        settle_cli_providers(srv.state.cli_tools(), srv.state.provider_reload_parts());
        // The promise is still unset here, so an answer proves that readers do not wait for the
        // shell.
        EXPECT_TRUE(srv.state.providers()->size_within(5s).has_value()) << claude_on;
        config::DetectedCliTools tools = guess;
        // Codex is not switched on and adds no provider, but the tools now differ from the guess,
        // and that is enough for a rebuild.
        tools.codex.installed = true;
        shell.set_value(tools);
        // Polled because the rebuild happens some time after the value is set.
        EXPECT_TRUE(orvo::test::eventually([&] { return srv.state.providers()->generation() != before; }, 10s))
            << claude_on;
    }
}

TEST(CliProvidersAtStartup, WhatTheGuessAlreadyHadChangesNothing) {
    // Known before the listener or found later, the same tools as the guess
    // leave the list (and its generation) as start-up built it.
    for (const bool known_early : {true, false}) {
        ProviderServer srv;
        activate_claude_agent();
        config::DetectedCliTools tools;
        tools.claude.installed = true;
        // Both functions stop at this gate, so the test decides whether detection ends before or
        // after the list is settled.
        std::promise<void> gate;
        auto open = gate.get_future().share();
        srv.state.cli_tools() = config::CliToolsDetection::start(
            tools, [tools, open] {
                open.wait();
                return tools;
            },
            [tools, open] {
                open.wait();
                return tools;
            });
        // Opening the gate is not enough for the early case: waiting for the result makes sure
        // that it is known before settling starts.
        if (known_early) {
            gate.set_value();
            (void)srv.state.cli_tools()->installed().get();
        }
        const auto before = srv.state.providers()->generation();
        settle_cli_providers(srv.state.cli_tools(), srv.state.provider_reload_parts());
        // In the late case settling has already begun, and the result arrives afterwards.
        if (!known_early) gate.set_value();
        // Claude is switched on and installed, but this list was never built with it. Any rebuild
        // would therefore add "claude-code", and an empty list shows that none took place.
        EXPECT_TRUE(srv.running_ids().empty()) << known_early;  // waits for the release when held
        EXPECT_EQ(srv.state.providers()->generation(), before) << known_early;
    }
}

// ---- the test run itself, against providers scripted in-process ----

class ScriptedProvider final : public ai::Provider {
public:
    enum class Mode { Events, CallFails, CallHangs, StreamStalls };
    ScriptedProvider(Mode mode, std::vector<ai::StreamEvent> events = {}) : mode_(mode), events_(std::move(events)) {}
    std::string id() const override { return "scripted"; }
    std::string name() const override { return "scripted"; }
    bool handles_tools() const override { return false; }
    bool accepts_tool_result_images() const override { return false; }
    bool supports_images() const override { return false; }
    ai::StreamResult stream(const ai::ChatRequest& request) override {
        // A request may come without a token, so a neutral one stands in and the waits below need
        // no special case.
        auto cancel = request.cancel.value_or(core::CancellationToken::none());
        if (mode_ == Mode::CallFails) return std::unexpected(ai::ProviderError::auth("invalid x-api-key"));
        if (mode_ == Mode::CallHangs) {
            // Ends as soon as the caller cancels; the 60 seconds keep a run that forgets to cancel
            // from hanging for good.
            cancel.wait_for(60s);
            return std::unexpected(ai::ProviderError::request("cancelled"));
        }
        auto [tx, rx] = ai::make_stream_channel();
        // All events are sent before the receiver is handed over. In the Events mode the sender is
        // then destroyed on return, which ends the stream.
        for (auto& e : events_) tx.send(e);
        if (mode_ == Mode::StreamStalls) {
            // Moving the sender into a task keeps the stream open after this function returns, so
            // the reader gets the events and then neither more data nor an end until it cancels or
            // a minute passes.
            core::spawn([tx = std::move(tx), cancel]() mutable { cancel.wait_for(60s); });
        }
        // The move is needed: rx is a structured binding, which a return statement does not move
        // by itself.
        return std::move(rx);
    }

private:
    Mode mode_;
    std::vector<ai::StreamEvent> events_;
};

TEST(ProviderConnectionTest, OutcomesOfTheRun) {
    using Mode = ScriptedProvider::Mode;
    // An error event with no text, to reach the fallback message.
    ai::StreamEvent bare_error;
    bare_error.kind = ai::StreamEventKind::Error;
    // A provider that answers at once gets limits no loaded machine reaches;
    // only the limit a case is about to run out is short.
    const ProviderTestLimits generous{.stream_call = 60s, .whole = 60s};
    // For the call that hangs: the limit on starting the stream must be what ends it, as the limit
    // on the whole run is far longer.
    const ProviderTestLimits short_call{.stream_call = 300ms, .whole = 60s};
    // For the stream that stalls: its call returns at once, so only the limit on the whole run can
    // end it.
    const ProviderTestLimits short_whole{.stream_call = 60s, .whole = 600ms};
    struct Case {
        std::string label;
        Mode mode;
        std::vector<ai::StreamEvent> events;
        bool passed;
        std::string message;
        ProviderTestLimits limits;
    };
    // A text event counts as a reply even when it is empty, but an end alone does not. The "K"
    // after the error cannot rescue its case. The timeout messages name 15 and 30 seconds although
    // the limits here are 300 and 600 milliseconds: their wording is fixed and does not follow the
    // limits passed in.
    const std::vector<Case> cases = {
        {"empty text counts", Mode::Events, {ai::StreamEvent::text_delta(""), ai::StreamEvent::done("stop")}, true,
         "Connection successful \xE2\x80\x94 provider responded", generous},
        {"only an end", Mode::Events, {ai::StreamEvent::done("stop")}, false, "No response received from provider",
         generous},
        {"text then error", Mode::Events,
         {ai::StreamEvent::text_delta("O"), ai::StreamEvent::failure("overloaded"), ai::StreamEvent::text_delta("K")},
         false, "overloaded", generous},
        {"error without text", Mode::Events, {bare_error}, false, "Unknown error", generous},
        {"call fails", Mode::CallFails, {}, false, "Provider error: authentication error: invalid x-api-key", generous},
        {"call hangs", Mode::CallHangs, {}, false, "Connection timed out after 15 seconds", short_call},
        {"stream stalls", Mode::StreamStalls, {ai::StreamEvent::text_delta("O")}, false,
         "Connection timed out after 30 seconds", short_whole},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new provider for each case, holding its own copy of the events.
        auto provider = std::make_shared<ScriptedProvider>(c.mode, c.events);
        auto [passed, message] = run_provider_test(provider, c.limits);
        EXPECT_EQ(passed, c.passed);
        EXPECT_EQ(message, c.message);
    }
}

}  // namespace
}  // namespace orvo::server::test
