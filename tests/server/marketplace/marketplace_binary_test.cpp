// The marketplace routes of the real program against the fake cloud: the
// cloud path, query and label of each route, the cached and annotated
// product list, the written-back product record, the list fallbacks, the
// answers without an account (no request made) and the install codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/api_call.h"
#include "support/fake_cloud_server.h"
#include "support/frame_schema.h"
#include "support/orvo_process.h"
#include "support/ws_session.h"

namespace orvo::server {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using test::ScriptedResponse;

constexpr const char* kToken = "orvoai-token-3c3c";

using Answer = test::ApiAnswer;

struct Program {
    test::FakeCloudServer cloud{kToken};
    test::OrvoProcess orvo;

    Program()
        : orvo(test::OrvoProcess::Options{
              .env = {{"ORVOAI_API_URL", cloud.base_url()},
                      {"ORVO_BOT_ID", "0f0e0d0c-0b0a-4908-8706-050403020100"}}}) {}

    Answer call(const std::string& method, const std::string& path, std::optional<std::string> body = std::nullopt) const {
        return test::api_call(orvo, method, path, std::move(body));
    }

    void link() const {
        auto r = call("POST", "/api/v1/providers",
                      json{{"name", "OrvoAI"}, {"provider", "orvoai"}, {"apiKey", kToken}}.dump());
        ASSERT_EQ(r.status, 200) << r.body;
    }

    std::vector<test::RecordedRequest> to_api() {
        std::vector<test::RecordedRequest> out;
        for (auto& r : cloud.requests())
            if (r.target.starts_with("/api/v1/") && !r.target.starts_with("/api/v1/apps/signing-key") &&
                !r.target.starts_with("/api/v1/apps/revocations"))
                out.push_back(r);
        return out;
    }

    void make_folder(const std::string& relative, const std::string& file = {}) const {
        std::filesystem::create_directories(orvo.home() / relative);
        if (!file.empty()) std::ofstream(orvo.home() / relative / file) << "x";
    }
};

struct RouteCase {
    const char* method;
    const char* local;
    const char* cloud_target;
    const char* label;
};

// Each route's cloud request and the label of its failure.
constexpr RouteCase kRoutes[] = {
    {"GET", "/api/v1/store/products?page=3&pageSize=20&q=web+search", "/api/v1/products?q=web%20search&limit=20&offset=40",
     "list_products"},
    {"GET", "/api/v1/store/products?type=agent&category=tools", "/api/v1/products?category=tools&type=agent",
     "list_products"},
    {"GET", "/api/v1/store/products?page=1", "/api/v1/products", "list_products"},
    {"GET", "/api/v1/store/browse?view=new&q=a+b&limit=0&offset=-5",
     "/api/v1/marketplace/browse?view=new&q=a%20b&limit=0&offset=-5", "browse_marketplace"},
    {"GET", "/api/v1/store/browse", "/api/v1/marketplace/browse", "browse_marketplace"},
    {"GET", "/api/v1/store/products/top?type=skill&q=x&page=2&pageSize=5", "/api/v1/skills/top?limit=5&offset=5",
     "list_top_skills"},
    {"GET", "/api/v1/store/featured?type=", "/api/v1/apps/featured", "get_featured"},
    {"GET", "/api/v1/store/featured?type=a+b", "/api/v1/apps/featured?type=a%20b", "get_featured"},
    {"GET", "/api/v1/store/categories", "/api/v1/marketplace/categories", "list_categories"},
    {"GET", "/api/v1/store/marketplace-map", "/api/v1/marketplace/map", "get_marketplace_map"},
    {"GET", "/api/v1/store/screenshots/a%20b", "/api/v1/screenshots/a%20b", "get_screenshots"},
    {"GET", "/api/v1/store/products/a%20b%2Fc", "/api/v1/skills/a%20b%2Fc", "get_product"},
    {"GET", "/api/v1/store/products/s1/reviews?page=2&pageSize=10", "/api/v1/skills/s1/reviews?limit=10&offset=10",
     "get_product_reviews"},
    {"GET", "/api/v1/store/collections", "/api/v1/collections", "list_collections"},
    {"GET", "/api/v1/store/collections/c%2F1", "/api/v1/collections/c%2F1", "get_collection"},
    {"GET", "/api/v1/store/orgs", "/api/v1/store/orgs", "list_orgs"},
    {"GET", "/api/v1/store/products/s1/similar", "/api/v1/apps/s1/similar", "get_similar"},
    {"POST", "/api/v1/store/products/s1/feedback", "/api/v1/skills/s1/feedback", "submit_feedback"},
    {"POST", "/api/v1/store/products/s1/reviews", "/api/v1/skills/s1/reviews", "submit_review"},
};

TEST(MarketplaceBinary, EachRouteAsksTheCloudItsPathAndLabelsItsFailure) {
    Program p;
    ASSERT_TRUE(p.orvo.running()) << p.orvo.error();
    p.link();
    for (const auto& c : kRoutes) {
        p.cloud.script(c.method, c.cloud_target, ScriptedResponse::text(404, "nope"));
        const auto before = p.to_api().size();
        auto r = p.call(c.method, c.local, std::string(c.method) == "POST" ? std::optional<std::string>(R"({"rating":5})")
                                                                           : std::nullopt);
        EXPECT_EQ(r.status, 500) << c.local;
        EXPECT_EQ(r.value(), (json{{"error", std::string(c.label) + ": OrvoAI returned 404 Not Found: nope"}})) << c.local;
        auto sent = p.to_api();
        ASSERT_EQ(sent.size(), before + 1) << c.local;
        EXPECT_EQ(sent.back().method, c.method);
        EXPECT_EQ(sent.back().target, c.cloud_target) << c.local;
        EXPECT_EQ(sent.back().headers.get("authorization"), std::optional<std::string>(std::string("Bearer ") + kToken));
        if (std::string(c.method) == "POST") {
            EXPECT_EQ(sent.back().body, R"({"rating":5})");
        }
    }
}

// A cloud that gives no answer is a state too (503), told apart from a
// refusal the cloud answered (500 above); the text stays the same.
TEST(MarketplaceBinary, ACloudThatGivesNoAnswerIsUnavailable) {
    Program p;
    ASSERT_TRUE(p.orvo.running()) << p.orvo.error();
    p.link();
    // The answer breaks off inside its chunked body.
    auto cut = ScriptedResponse::text(200, "{\"categories\":");
    cut.framing = ScriptedResponse::Framing::Chunked;
    cut.ending = ScriptedResponse::Ending::Close;
    p.cloud.script("GET", "/api/v1/marketplace/categories", cut);
    auto r = p.call("GET", "/api/v1/store/categories");
    EXPECT_EQ(r.status, 503) << r.body;
    EXPECT_TRUE(r.value().value("error", "").starts_with("list_categories: request failed: ")) << r.body;
}

TEST(MarketplaceBinary, WithoutAnAccountEveryRouteAnswersAtOnceAndNothingIsSent) {
    Program p;
    ASSERT_TRUE(p.orvo.running()) << p.orvo.error();
    for (const auto& c : kRoutes) {
        auto r = p.call(c.method, c.local, std::string(c.method) == "POST" ? std::optional<std::string>("{}") : std::nullopt);
        EXPECT_EQ(r.status, 409) << c.local;  // a state of the data folder, not a fault
        EXPECT_EQ(r.body, R"({"error":"not connected to OrvoAI"})") << c.local;
    }
    for (const char* path : {"/api/v1/store/products/s1/feedback", "/api/v1/store/products/s1/media"}) {
        auto r = p.call("GET", path);
        EXPECT_EQ(r.status, 409) << path;
        EXPECT_EQ(r.body, R"({"error":"not connected to OrvoAI"})") << path;
    }
    // Installing and uninstalling a product, and a cloud file with no copy here.
    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"POST", "/api/v1/store/products/s1/install"},
             {"DELETE", "/api/v1/store/products/s1/install"},
             {"GET", "/api/v1/comm-files/abcdef12-3456"}}) {
        auto r = p.call(method, path, method == "POST" ? std::optional<std::string>("{}") : std::nullopt);
        EXPECT_EQ(r.status, 409) << method << " " << path;
        EXPECT_EQ(r.body, R"({"error":"not connected to OrvoAI"})") << path;
    }
    EXPECT_TRUE(p.to_api().empty());
}

TEST(MarketplaceBinary, ProductListIsKeptTwoMinutesAndMarkedWithWhatIsInstalled) {
    Program p;
    ASSERT_TRUE(p.orvo.running()) << p.orvo.error();
    p.link();
    p.make_folder("user/skills/weather");
    p.make_folder("orvo/agents/planner/docs", "agent.md");
    p.make_folder("user/agents/notes", "README.md");
    p.make_folder("user/plugins/pdf");
    const json cloud_answer = {{"products",
                                {{{"slug", "weather"}, {"id", "s1"}, {"name", "W"}},
                                 {{"slug", "weather"}, {"type", "plugin"}, {"name", "Wp"}},
                                 {{"slug", "planner"}, {"type", "agent"}},
                                 {{"slug", "notes"}, {"type", "agent"}},
                                 {{"slug", "pdf"}, {"type", "plugin"}, {"isInstalled", false}},
                                 {{"slug", ""}, {"type", "skill"}}}},
                               {"total", 6}};
    p.cloud.script("GET", "/api/v1/products?q=web%20search&limit=20&offset=40",
                   ScriptedResponse::text(200, cloud_answer.dump(), "application/json"));
    const std::string local = "/api/v1/store/products?page=3&pageSize=20&q=web+search";
    auto first = p.call("GET", local);
    ASSERT_EQ(first.status, 200) << first.body;
    const auto products = first.value()["products"];
    EXPECT_EQ(products[0]["installed"], true);
    EXPECT_FALSE(products[1].contains("installed"));
    EXPECT_EQ(products[2]["installed"], true);
    EXPECT_FALSE(products[3].contains("installed"));
    EXPECT_EQ(products[4]["installed"], true);
    EXPECT_EQ(products[4]["isInstalled"], false);
    EXPECT_FALSE(products[5].contains("installed"));

    const auto sent = p.to_api().size();
    EXPECT_EQ(p.call("GET", local).value(), first.value());
    EXPECT_EQ(p.to_api().size(), sent);
    // An install and a removal between two listings show in the next one,
    // while the cloud's answer is still the kept one.
    p.make_folder("user/agents/notes/1.0.0", "AGENT.md");
    std::filesystem::remove_all(p.orvo.home() / "user/skills/weather");
    const auto changed = p.call("GET", local).value()["products"];
    EXPECT_FALSE(changed[0].contains("installed"));
    EXPECT_EQ(changed[3]["installed"], true);
    EXPECT_EQ(changed[2]["installed"], true);
    EXPECT_EQ(p.to_api().size(), sent);
    // Sorted members, whatever order the cloud wrote.
    EXPECT_LT(first.body.find("\"products\""), first.body.find("\"total\""));
}

TEST(MarketplaceBinary, ProductDetailIsWrittenBackWholeAndListsFallBackToEmpty) {
    Program p;
    ASSERT_TRUE(p.orvo.running()) << p.orvo.error();
    p.link();
    p.make_folder("user/skills/weather");
    p.cloud.script("GET", "/api/v1/skills/a%20b%2Fc",
                   ScriptedResponse::text(200, R"({"id":"a b/c","name":"Weather","slug":"weather","secretMember":1})",
                                          "application/json"));
    auto detail = p.call("GET", "/api/v1/store/products/a%20b%2Fc");
    ASSERT_EQ(detail.status, 200) << detail.body;
    const auto d = detail.value();
    EXPECT_EQ(d["id"], "a b/c");
    EXPECT_EQ(d["installed"], true);
    EXPECT_FALSE(d.contains("secretMember"));
    EXPECT_TRUE(d.contains("installCount")) << detail.body;

    p.cloud.script("GET", "/api/v1/skills/s1/feedback", ScriptedResponse::text(502, "down"));
    EXPECT_EQ(p.call("GET", "/api/v1/store/products/s1/feedback").body, R"({"feedback":[]})");
    p.cloud.script("GET", "/api/v1/skills/s1/media", ScriptedResponse::text(200, "not json"));
    EXPECT_EQ(p.call("GET", "/api/v1/store/products/s1/media").body, R"({"media":[]})");

    auto dup = p.call("GET", "/api/v1/store/browse?view=a&view=b");
    EXPECT_EQ(dup.status, 400);
    EXPECT_NE(dup.body.find("duplicate field `view`"), std::string::npos) << dup.body;
    EXPECT_EQ(p.call("GET", "/api/v1/store/products?page=x").status, 400);

    // The collection edits answer what they were given, the path segments
    // decoded, and reach neither the cloud nor the store.
    const auto sent_before = p.to_api().size();
    struct Edit {
        const char* method;
        const char* path;
        std::optional<std::string> body;
        const char* answer;
    };
    const Edit edits[] = {
        {"POST", "/api/v1/store/collections", "[]", R"({"collection":[]})"},
        {"POST", "/api/v1/store/collections", "null", R"({"collection":null})"},
        {"PUT", "/api/v1/store/collections/abc%20d", R"({"name":"N"})", R"({"collection":{"name":"N"},"id":"abc d"})"},
        {"DELETE", "/api/v1/store/collections/a%2Fb", std::nullopt, R"({"deleted":true,"id":"a/b"})"},
        {"POST", "/api/v1/store/collections/abc/items", R"("s1")", R"({"added":"s1","collection":{"id":"abc"}})"},
        {"DELETE", "/api/v1/store/collections/abc/items/s1", std::nullopt,
         R"({"collection":{"id":"abc"},"removedItem":"s1"})"},
    };
    for (const auto& e : edits) {
        auto r = p.call(e.method, e.path, e.body);
        EXPECT_EQ(r.status, 200) << e.path;
        EXPECT_EQ(r.body, e.answer) << e.path;
    }
    EXPECT_EQ(p.call("POST", "/api/v1/store/collections", "not json").status, 400);
    EXPECT_EQ(p.to_api().size(), sent_before);
}

TEST(MarketplaceBinary, InstallCodesAreCheckedThenCarriedOut) {
    Program p;
    ASSERT_TRUE(p.orvo.running()) << p.orvo.error();
    p.link();
    auto joined = p.call("POST", "/api/v1/codes", R"({"code":"  kinn-abcd-ef12 "})");
    EXPECT_EQ(joined.status, 200) << joined.body;
    EXPECT_EQ(joined.value(), (json{{"artifact_name", "k1"},
                                    {"code", "kinn-abcd-ef12"},
                                    {"codeType", "Kinn"},
                                    {"message", "Joined kinn k1"},
                                    {"success", true}}));
    const std::pair<const char*, const char*> refused[] = {
        {R"({"code":42})", "code is required"},
        {R"(["KINN-ABCD-EF12"])", "code is required"},
        {R"({"code":"SKIL-ABCD-EFGI"})", "invalid code format: SKIL-ABCD-EFGI"},
        {R"({"code":""})", "invalid code format: "},
    };
    for (auto [body, error] : refused) {
        auto r = p.call("POST", "/api/v1/codes", body);
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_EQ(r.value(), (json{{"error", error}})) << body;
    }
}

// The events of one store install, by type, until "chat_complete".
std::vector<json> install_events(test::WsTestClient& ws) {
    std::vector<json> out;
    for (;;) {
        auto t = ws.next_text(20s);
        if (!t) {
            ADD_FAILURE() << "no chat_complete";
            return out;
        }
        auto f = json::parse(*t, nullptr, false);
        const std::string type = f.value("type", "");
        if (type == "code_processing" || type == "code_result" || type == "chat_complete") out.push_back(f);
        if (type == "chat_complete") return out;
    }
}

TEST(MarketplaceBinary, StoreInstallRunsTheProductsCodeAndReportsToEveryClient) {
    Program p;
    ASSERT_TRUE(p.orvo.running()) << p.orvo.error();
    p.link();
    p.cloud.script("GET", "/api/v1/skills/p0",
                   ScriptedResponse::text(200, R"({"id":"p0","name":"None","slug":"none"})", "application/json"));
    auto none = p.call("POST", "/api/v1/store/products/p0/install");
    EXPECT_EQ(none.status, 500);
    EXPECT_EQ(none.body, R"({"error":"product has no install code"})");
    p.cloud.script("GET", "/api/v1/skills/p2",
                   ScriptedResponse::text(200, R"({"id":"p2","name":"Bad","slug":"bad","code":"SKIL-ABCD-EFGI"})",
                                          "application/json"));
    EXPECT_EQ(p.call("POST", "/api/v1/store/products/p2/install").body,
              R"({"error":"invalid code format: SKIL-ABCD-EFGI"})");

    test::WsSession ws(p.orvo.port());
    ASSERT_TRUE(ws.ok()) << ws.failure();
    for (int round = 0; round < 2; ++round) {
        p.cloud.script("GET", "/api/v1/skills/p1",
                       ScriptedResponse::text(200, R"({"id":"p1","name":"Kinn","slug":"k","code":" kinn-abcd-ef12 "})",
                                              "application/json"));
        if (round == 1) p.cloud.script("POST", "/api/v1/kinns/join", ScriptedResponse::text(500, "busy"));
        auto r = p.call("POST", "/api/v1/store/products/p1/install");
        ASSERT_EQ(r.status, 200) << r.body;
        auto events = install_events(ws);
        ASSERT_EQ(events.size(), 3u);
        EXPECT_EQ(events[0]["type"], "code_processing");
        EXPECT_EQ(events[1]["type"], "code_result");
        for (const auto& e : events) {
            EXPECT_EQ(e["data"]["session_id"], "store-install-p1") << e.dump();
            EXPECT_EQ(test::frame_issues(e), "") << e.dump();
        }
        EXPECT_EQ(events[0]["data"]["code"], "kinn-abcd-ef12");
        EXPECT_EQ(events[0]["data"]["code_type"], "kinn");
        EXPECT_EQ(events[0]["data"]["status_message"], "Joining kinn...");
        if (round == 0) {
            EXPECT_EQ(r.body, R"({"agentId":"p1","success":true})");
            EXPECT_EQ(events[1]["data"]["success"], true);
            EXPECT_EQ(events[1]["data"]["message"], "Joined kinn k1");
            EXPECT_EQ(events[1]["data"]["artifact_type"], "kinn");
            EXPECT_EQ(events[1]["data"]["code"], "kinn-abcd-ef12");
            EXPECT_TRUE(events[1]["data"]["needsAuth"].is_boolean());
            EXPECT_EQ(events[1]["data"]["interactive"], true);
        } else {
            const auto answer = r.value();
            EXPECT_EQ(answer["success"], false);
            EXPECT_EQ(answer["agentId"], "p1");
            EXPECT_EQ(events[1]["data"]["success"], false);
            EXPECT_EQ(answer["error"], events[1]["data"]["error"]);
        }
    }
}

TEST(MarketplaceBinary, ApprovedDependenciesAnswerOneOutcomeEach) {
    Program p;
    ASSERT_TRUE(p.orvo.running()) << p.orvo.error();
    auto r = p.call("POST", "/api/v1/deps/approve",
                    R"({"deps":[{"depType":"skill","reference":"web-search","name":null},
                                {"depType":"skill","reference":"web-search"},
                                {"depType":"workflow","reference":"WORK-ABCD-EFGH","slug":"w"}]})");
    ASSERT_EQ(r.status, 200) << r.body;
    const auto report = r.value();
    ASSERT_EQ(report["results"].size(), 2u) << r.body;
    EXPECT_EQ(report["results"][0],
              json::parse(R"({"dep":{"depType":"skill","reference":"web-search"},
                  "status":{"unresolvable":{"reason":"'web-search' is a built-in or simple name, not a marketplace ref"}}})"));
    EXPECT_EQ(report["results"][1]["dep"], json::parse(R"({"depType":"workflow","reference":"WORK-ABCD-EFGH","slug":"w"})"));
    EXPECT_TRUE(report["results"][1]["status"].is_object() || report["results"][1]["status"].is_string());
    EXPECT_EQ(report["pending_count"].is_number_unsigned(), true);
    for (const char* bad : {R"({})", R"({"deps":{}})", R"({"deps":[{"reference":"x"}]})",
                            R"({"deps":[{"depType":"Skill","reference":"x"}]})", R"({"deps":[{"depType":"skill"}]})"}) {
        auto refused = p.call("POST", "/api/v1/deps/approve", bad);
        EXPECT_EQ(refused.status, 422) << bad;
        EXPECT_TRUE(refused.body.starts_with("Failed to deserialize the JSON body into the target type")) << refused.body;
    }
}

}  // namespace
}  // namespace orvo::server
