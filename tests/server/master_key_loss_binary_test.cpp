// The real program, restarted after its key file was lost: the stored
// secrets are kept and marked rather than silently stranded under a new key,
// the provider list still answers, and a key entered again works and lasts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "net/http_client.h"
#include "support/fake_http_server.h"
#include "support/orvo_process.h"
#include "support/temp_dir.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;

// Takes one child process through three runs: profiles are stored, the key file is deleted while
// the process is stopped, and one profile's key is entered again before a last restart. A local
// fake service accepts a single bearer key, so a passing provider test shows that the new key was
// stored, opened and sent. Program joins the process to an HTTP client and also reads the log and
// key file from the home folder. All steps sit in one test and build on each other, so their order
// matters.
constexpr const char* kMark = "stored key cannot be opened: enter it again";

// Dumping through json escapes the text, so quotes or line ends in it cannot break the event.
std::string delta(std::string_view text) {
    return json{{"choices", json::array({json{{"index", 0}, {"delta", {{"content", text}}}}})}}.dump();
}

// An OpenAI-compatible service that knows one key only.
orvo::test::ScriptedResponse vendor_answer(const orvo::test::RecordedRequest& req) {
    // The two keys stored at first would get this 401, so neither can make a provider test pass by
    // accident.
    if (req.headers.value_or("authorization") != "Bearer sk-entered-again") {
        return orvo::test::ScriptedResponse::text(401, R"({"error":{"message":"bad key"}})", "application/json");
    }
    // Blank lines separate the events: one with text, one with an empty delta and the finish
    // reason, then the end mark.
    return orvo::test::ScriptedResponse::text(
        200,
        "data: " + delta("OK") + "\n\ndata: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n"
                                 "data: [DONE]\n\n",
        "text/event-stream");
}

class Program {
public:
    // With both variables empty the child finds no desktop session bus through them, so a keyring
    // reached that way cannot hold the master key and hide the loss of the file.
    Program()
        : orvo_({.env = {{"DBUS_SESSION_BUS_ADDRESS", ""}, {"XDG_RUNTIME_DIR", ""}}}) {}

    orvo::test::OrvoProcess& process() { return orvo_; }
    // A null body sends neither body nor content type, while json::object() still sends `{}`. A
    // transport failure is recorded and gives a default response.
    net::HttpResponse call(std::string method, const std::string& path, const json& body = nullptr) {
        net::HttpRequest r;
        r.method = std::move(method);
        r.url = orvo_.base_url() + "/api/v1" + path;
        if (!body.is_null()) {
            r.body = body.dump();
            r.headers.set("Content-Type", "application/json");
        }
        auto res = http_.send(r);
        EXPECT_TRUE(res) << path;
        return res ? *res : net::HttpResponse{};
    }
    // The profiles by name.
    std::map<std::string, json> profiles() {
        auto r = call("GET", "/providers");
        EXPECT_EQ(r.status, 200) << r.body << "\n" << orvo_.output();
        std::map<std::string, json> out;
        if (r.status != 200) return out;
        const json answer = json::parse(r.body);
        for (const auto& p : answer["profiles"]) out[p["name"].get<std::string>()] = p;
        return out;
    }
    std::string log() const { return orvo::test::read_file(orvo_.home() / "logs" / "orvo.log"); }
    std::filesystem::path key_file() const { return orvo_.home() / ".mcp-key"; }

private:
    orvo::test::OrvoProcess orvo_;
    net::HttpClient http_;
};

TEST(MasterKeyLossProgram, SealedProfilesAreMarkedAndCanBeEnteredAgain) {
    // Either variable could supply a key without the file, and deleting the file would then lose
    // nothing.
    if (std::getenv("MCP_ENCRYPTION_KEY") || std::getenv("JWT_SECRET")) GTEST_SKIP() << "a key variable is set";
    orvo::test::FakeHttpServer vendor;
    vendor.set_handler(vendor_answer);
    Program app;
    ASSERT_TRUE(app.process().running()) << app.process().error();

    // Three values get sealed: two API keys and the accessToken of `first`. That is the
    // sealed_values=3 looked for in the log; `region` stays readable and `local` has no key.
    const json bodies[] = {
        {{"name", "first"}, {"provider", "deepseek"}, {"apiKey", "sk-sealed-1"}, {"model", "m"},
         {"baseUrl", vendor.url("/v1")}, {"metadata", {{"accessToken", "at-sealed-1"}, {"region", "eu"}}}},
        {{"name", "second"}, {"provider", "deepseek"}, {"apiKey", "sk-sealed-2"}, {"model", "m"},
         {"baseUrl", vendor.url("/v1")}},
        {{"name", "local"}, {"provider", "ollama"}, {"authType", "local"}, {"baseUrl", vendor.url("")}},
    };
    std::map<std::string, std::string> ids;
    for (const json& b : bodies) {
        auto r = app.call("POST", "/providers", b);
        ASSERT_EQ(r.status, 200) << r.body;
        ids[b["name"]] = json::parse(r.body)["id"];
    }
    ASSERT_TRUE(std::filesystem::exists(app.key_file()));

    // The key file is lost between two runs.
    ASSERT_TRUE(app.process().stop());
    // Removed between stop and restart, so the next start has to look for the file and miss it.
    std::filesystem::remove(app.key_file());
    ASSERT_TRUE(app.process().restart()) << app.process().error();

    auto listed = app.profiles();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed["first"].value("keyError", ""), kMark);
    EXPECT_EQ(listed["second"].value("keyError", ""), kMark);
    EXPECT_FALSE(listed["local"].contains("keyError")) << listed["local"].dump();
    // The metadata comes back as JSON text, hence the string comparison. The token is masked
    // although it cannot be opened.
    EXPECT_EQ(listed["first"]["metadata"], R"({"accessToken":"********","region":"eu"})");
    const std::string log = app.log();
    EXPECT_NE(log.find("master key not found"), std::string::npos) << log;
    EXPECT_NE(log.find("sealed_values=3"), std::string::npos) << log;
    // Starting and listing must not make a key, since a new one could not open the values already
    // stored.
    EXPECT_FALSE(std::filesystem::exists(app.key_file()));

    auto tested = app.call("POST", "/providers/" + ids["first"] + "/test", json::object());
    // The message is the mark, not the service's `bad key`, so the stored value was the reason for
    // the failure.
    EXPECT_EQ(json::parse(tested.body), (json{{"message", kMark}, {"provider", "deepseek"}, {"success", false}}));

    // A change without a key keeps the marked values (and makes no key).
    auto renamed = app.call("PUT", "/providers/" + ids["second"], json{{"name", "second"}, {"priority", 7}});
    ASSERT_EQ(renamed.status, 200) << renamed.body;
    EXPECT_EQ(json::parse(renamed.body).value("keyError", ""), kMark);
    EXPECT_FALSE(std::filesystem::exists(app.key_file()));

    // The key and the token entered again: a new master key seals them.
    auto entered = app.call("PUT", "/providers/" + ids["first"],
                            json{{"apiKey", "sk-entered-again"}, {"metadata", {{"accessToken", "at-new"}}}});
    ASSERT_EQ(entered.status, 200) << entered.body;
    EXPECT_FALSE(json::parse(entered.body).contains("keyError")) << entered.body;
    ASSERT_TRUE(std::filesystem::exists(app.key_file()));
    EXPECT_EQ(std::filesystem::file_size(app.key_file()), 32u);
    EXPECT_NE(app.log().find("made a new master key"), std::string::npos);
    tested = app.call("POST", "/providers/" + ids["first"] + "/test", json::object());
    EXPECT_EQ(json::parse(tested.body)["success"], true) << tested.body;

    // It lasts across a restart; the profile not entered again stays marked.
    ASSERT_TRUE(app.process().restart()) << app.process().error();
    listed = app.profiles();
    EXPECT_FALSE(listed["first"].contains("keyError")) << listed["first"].dump();
    // `second` was sealed under the lost key, which the new one does not replace for old values.
    EXPECT_EQ(listed["second"].value("keyError", ""), kMark);
    tested = app.call("POST", "/providers/" + ids["first"] + "/test", json::object());
    EXPECT_EQ(json::parse(tested.body)["success"], true) << tested.body;
    EXPECT_EQ(app.log().find("sk-entered-again"), std::string::npos);
}

}  // namespace
}  // namespace orvo::server::test
