// Local model discovery over a real server against a fake Ollama that
// speaks the tag list of GET /api/tags, keeping the "ollama" catalogue rows
// in step.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "handler_store_fixture.h"
#include "server/providers/local_models.h"
#include "support/fake_http_server.h"
#include "support/orvo_process.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using orvo::test::FakeHttpServer;
using orvo::test::ScriptedResponse;

// The content type stays application/json even for a body such as "<html>", so a case with a bad
// body differs from a good one in the body alone.
ScriptedResponse tags(const std::string& body, int status = 200) {
    return ScriptedResponse::text(status, body, "application/json");
}

class LocalModelsTest : public HandlerStoreTest {
protected:
    void SetUp() override {
        HandlerStoreTest::SetUp();
        // Row counts in the tests start from zero, whatever the base set-up put into the table.
        sql("DELETE FROM provider_models");
    }
    // The handler has to be in parts_ before serve() starts the server with them. Rows may be
    // added before or after this call, since discovery runs when the route is asked.
    void serve_with(std::string base_url) {
        LocalModelsOptions options;
        options.base_url = std::move(base_url);
        parts_.api.set("local_models_status", local_models_status_handler(store_, options));
        serve();
    }
    // The id has the form "ollama/" plus the model name, the same key the checks use for
    // discovered rows. The display name "Mine" cannot come out of ollama_display_name() for the
    // names used here, so it shows whether a row was rewritten.
    void add_ollama(const std::string& model, std::int64_t is_active, std::int64_t preferred = 0) {
        sql("INSERT INTO provider_models (id, provider, model_id, display_name, is_active, preferred, created_at, "
            "updated_at) VALUES (?1, 'ollama', ?2, 'Mine', ?3, ?4, 1, 1)",
            {"ollama/" + model, model, is_active, preferred});
    }
    std::int64_t ollama_rows() { return count("SELECT COUNT(*) FROM provider_models WHERE provider = 'ollama'"); }
};

TEST_F(LocalModelsTest, NothingListeningMeansUnavailableAndRowsUntouched) {
    // The row must survive: an Ollama that cannot be reached is not the same as one that lists no
    // models.
    add_ollama("llama3:latest", 1);
    const orvo::test::ClosedPort closed;
    serve_with("http://127.0.0.1:" + std::to_string(closed.port()));
    EXPECT_EQ(ok_json(get("/local-models/status")), json::parse(R"({"available":false,"models":[]})"));
    EXPECT_EQ(ollama_rows(), 1);
}

TEST_F(LocalModelsTest, ProbeRefusedByStatusMeansUnavailable) {
    FakeHttpServer ollama;
    // One answer is queued and one request is expected: a refused probe ends the call before the
    // list itself is asked for. A probe that succeeds is followed by a second request, as
    // UnreadableListKeepsTheRows counts.
    ollama.enqueue(tags("{}", 503));
    add_ollama("llama3:latest", 1);
    serve_with(ollama.url(""));
    EXPECT_EQ(ok_json(get("/local-models/status")), json::parse(R"({"available":false,"models":[]})"));
    EXPECT_EQ(ollama.requests().size(), 1u);
    EXPECT_EQ(ollama_rows(), 1);
}

TEST_F(LocalModelsTest, RowsFollowTheTagList) {
    FakeHttpServer ollama;
    const std::string body =
        R"({"models":[{"name":"llama3:latest","size":1},{"name":"qwen2.5-coder:7b"},{"name":"llama3:latest"},)"
        R"({"name":"kept:1b"}]})";
    // A handler rather than a queued answer, because one status call asks for the tags more than
    // once.
    ollama.set_handler([&](const orvo::test::RecordedRequest&) { return tags(body); });
    add_ollama("kept:1b", 1, 1);   // switched on by the user: left as it is
    add_ollama("gone:2b", 1, 1);   // no longer listed: removed
    // Shares its model_id with the removed Ollama row but belongs to another provider, so a
    // clean-up that matched on model_id alone would delete it.
    sql("INSERT INTO provider_models (id, provider, model_id, display_name, created_at, updated_at) "
        "VALUES ('other/x', 'openai', 'gone:2b', 'X', 1, 1)");
    serve_with(ollama.url(""));

    // The reply repeats the names as listed, the duplicate included, while the table holds one row
    // per name: four names here, three rows below.
    EXPECT_EQ(ok_json(get("/local-models/status")), json::parse(R"({"available":true,
        "models":["llama3:latest","qwen2.5-coder:7b","llama3:latest","kept:1b"]})"));
    for (const auto& r : ollama.requests()) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.target, "/api/tags");
    }
    EXPECT_EQ(ollama_rows(), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM provider_models WHERE model_id = 'gone:2b'"), 1);  // the openai row
    // A discovered row gets its name from the tag: ":latest" is dropped, and other tags stay as a
    // last word.
    EXPECT_EQ(opt_text("SELECT display_name FROM provider_models WHERE id = 'ollama/llama3:latest'"), "Llama3");
    EXPECT_EQ(opt_text("SELECT display_name FROM provider_models WHERE id = 'ollama/qwen2.5-coder:7b'"),
              "Qwen2.5 Coder 7b");
    // New rows start switched off and not preferred; discovery alone never turns a model on here.
    EXPECT_EQ(opt_int("SELECT is_active FROM provider_models WHERE id = 'ollama/llama3:latest'"), 0);
    EXPECT_EQ(opt_int("SELECT context_window FROM provider_models WHERE id = 'ollama/llama3:latest'"), 128000);
    EXPECT_EQ(opt_text("SELECT capabilities FROM provider_models WHERE id = 'ollama/llama3:latest'"),
              R"(["streaming","tools","code"])");
    EXPECT_EQ(opt_int("SELECT preferred FROM provider_models WHERE id = 'ollama/llama3:latest'"), 0);
    EXPECT_EQ(opt_text("SELECT display_name FROM provider_models WHERE id = 'ollama/kept:1b'"), "Mine");
    EXPECT_EQ(opt_int("SELECT is_active FROM provider_models WHERE id = 'ollama/kept:1b'"), 1);
    EXPECT_EQ(opt_int("SELECT preferred FROM provider_models WHERE id = 'ollama/kept:1b'"), 1);
}

// The counterpart of the unreadable list: this one was read and is empty, so active and inactive
// rows both go.
TEST_F(LocalModelsTest, EmptyTagListRemovesEveryOllamaRow) {
    FakeHttpServer ollama;
    ollama.set_handler([](const orvo::test::RecordedRequest&) { return tags(R"({"models":[]})"); });
    add_ollama("a:1", 1);
    add_ollama("b:1", 0);
    serve_with(ollama.url(""));
    EXPECT_EQ(ok_json(get("/local-models/status")), json::parse(R"({"available":true,"models":[]})"));
    EXPECT_EQ(ollama_rows(), 0);
}

// A list that could not be read says nothing about what Ollama holds: the
// user's rows stay.
TEST_F(LocalModelsTest, UnreadableListKeepsTheRows) {
    const std::pair<const char*, ScriptedResponse> cases[] = {
        {"error status", tags(R"({"models":[]})", 500)},
        {"no models member", tags(R"({"other":[]})")},
        {"not JSON", tags("<html>")},
        {"entry without name", tags(R"({"models":[{"model":"x"}]})")},
    };
    for (const auto& [name, second] : cases) {
        SCOPED_TRACE(name);
        FakeHttpServer ollama;
        // The first answer lets the probe succeed, the second is the case under test. That is why
        // the reply still says available, with no models, while the row stays.
        ollama.enqueue(tags(R"({"models":[]})"));
        ollama.enqueue(second);
        sql("DELETE FROM provider_models");
        add_ollama("a:1", 1);
        // The server of the previous round goes before the parts it was started with are replaced;
        // fresh parts then take a handler that points at this round's fake.
        server_.reset();
        parts_ = RouterParts{};
        serve_with(ollama.url(""));
        EXPECT_EQ(ok_json(get("/local-models/status")), json::parse(R"({"available":true,"models":[]})"));
        EXPECT_EQ(ollama.requests().size(), 2u);
        EXPECT_EQ(ollama_rows(), 1);
    }
}

TEST(OllamaDisplayName, Cases) {
    // "-" and ":" separate words and runs of them collapse, so "--x::y" gives "X Y", while the dot
    // in "qwen2.5" stays. Just the first character of a word is raised and the rest is kept, as in
    // "DeepSeek". Upper-casing covers more than ASCII and may lengthen the text: a leading "ß"
    // becomes "SS". A name that is nothing but ":latest" ends up empty.
    const std::pair<const char*, const char*> cases[] = {
        {"llama3:latest", "Llama3"},
        {"qwen2.5-coder:7b", "Qwen2.5 Coder 7b"},
        {"mistral", "Mistral"},
        {":latest", ""},
        {"a:latest:latest", "A"},
        {"deepSeek-r1:70B", "DeepSeek R1 70B"},
        {"7b-model", "7b Model"},
        {"--x::y", "X Y"},
        {"\xC3\xA9t\xC3\xA9:latest", "\xC3\x89t\xC3\xA9"},  // é is upper-cased too
        {"stra\xC3\x9F" "e", "Stra\xC3\x9F" "e"},
        {"\xC3\x9Fx", "SSx"},
    };
    for (const auto& [name, display] : cases) EXPECT_EQ(ollama_display_name(name), display) << name;
}

}  // namespace
}  // namespace orvo::server::test
