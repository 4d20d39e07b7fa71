// The model catalogue routes over a real server: listing, the model and
// command-line switches (with the provider reload they end in), and the
// routing and default-model settings written to models.yaml.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <thread>
#include <vector>

#include "agent/run_request.h"
#include "ai/provider.h"
#include "config/cli_tools.h"
#include "config/models.h"
#include "handler_state_fixture.h"
#include "server/providers/model_handlers.h"
#include "server/state_parts.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;

// One provider_models row for add(). The defaults describe a model that is on and not preferred;
// an optional left unset is stored as NULL. The flags are integers, not bools, so that a test can
// store values such as 2.
struct Row {
    std::string provider;
    std::string model_id;
    std::string display_name;
    std::optional<std::int64_t> is_active = 1;
    std::optional<std::int64_t> preferred = 0;
    std::optional<std::int64_t> context_window;
    std::optional<double> input_price;
    std::optional<double> output_price;
    std::optional<std::string> capabilities;
    std::optional<std::string> kind;
};

// Runs the routes on a state whose providers, command-line detection and live catalog are set by
// the fixture, so results do not depend on the programs installed on the machine.
class ModelRoutesTest : public HandlerStateTest {
protected:
    // The order matters: the state's parts are replaced first, then register_model_handlers() is
    // given model_routes(), and serve() comes last because it starts the server with the handlers
    // found in parts_.
    void SetUp() override {
        HandlerStateTest::SetUp();
        sql("DELETE FROM provider_models");
        sql("DELETE FROM auth_profiles");
        // Starts empty, so a provider found later must come from a reload that a route caused.
        state_.providers() = std::make_shared<agent::ProviderList>();
        // Three different situations for the listing: claude is installed and signed in, codex is
        // installed but not signed in, and gemini keeps the defaults of an absent program.
        config::DetectedCliTools tools;
        tools.claude = {"claude 2.1.0", true, true};
        tools.codex = {"", true, false};
        state_.cli_tools() = std::make_shared<const config::CliToolsDetection>(tools);
        // The holder exists but contains no catalog yet. A test that finds one through
        // live_model_catalog() therefore knows that a request put it there.
        state_.live_catalog() = std::make_shared<Locked<std::shared_ptr<const config::ModelsConfig>>>();
        register_model_handlers(state_.model_routes(), parts_.api);
        serve();
    }

    // The id is provider and model_id joined by a slash, for example "ollama/qwen3:4b", which is
    // the key the tests use in their own queries.
    void add(const Row& r) {
        sql("INSERT INTO provider_models (id, provider, model_id, display_name, is_active, preferred, context_window, "
            "input_price, output_price, capabilities, kind, created_at, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 1, 1)",
            {r.provider + "/" + r.model_id, r.provider, r.model_id, r.display_name, r.is_active, r.preferred,
             r.context_window, r.input_price, r.output_price, r.capabilities, r.kind});
    }
    // Looks up by the pair of columns, not by id; the same model_id may exist under several
    // providers.
    std::optional<std::int64_t> active(const std::string& provider, const std::string& model) {
        return opt_int("SELECT is_active FROM provider_models WHERE provider = ?1 AND model_id = ?2",
                       {provider, model});
    }
    // Binary mode writes the text unchanged, which the before-and-after comparisons rely on. The
    // stream is a temporary, so the file is closed and complete when the statement ends.
    void write_catalog(const std::string& text) {
        std::ofstream(home_ / "models.yaml", std::ios::binary) << text;
    }
    std::string catalog_text() { return orvo::test::read_file(home_ / "models.yaml"); }
    std::vector<std::string> provider_ids() {
        std::vector<std::string> ids;
        for (const auto& p : state_.providers()->snapshot()) ids.push_back(p->id());
        return ids;
    }
};

// ---- GET /models ----

TEST_F(ModelRoutesTest, ListingWithoutRowsStillReportsTheCatalogAndTheDetection) {
    // The catalog is deliberately sparse: most routing fields and several members of the gemini
    // entry are missing, to show what the listing puts in their place.
    write_catalog(
        "task_routing:\n  vision: openai/gpt-5.4\n  code: anthropic/claude\n  fallbacks:\n    code: [a/b, c/d]\n"
        "lane_routing:\n  heartbeat: ollama/qwen3:4b\n"
        "aliases:\n  - alias: fast\n    modelId: openai/mini\n"
        "cli_providers:\n  - id: codex-cli\n    displayName: Codex\n    command: codex\n    installHint: npm i\n"
        "    models: [gpt-5]\n    defaultModel: gpt-5\n    active: true\n"
        "  - id: gemini-cli\n    displayName: Gemini\n    command: gemini\n    installHint: ''\n");
    auto j = ok_json(get("/models"));
    EXPECT_EQ(j["models"], json::object());
    // Once the section exists, a task without a model is reported as empty text rather than left
    // out. Lanes differ: laneRouting below has just the one that was set.
    EXPECT_EQ(j["taskRouting"], json::parse(R"({"vision":"openai/gpt-5.4","audio":"","reasoning":"",
        "code":"anthropic/claude","general":"","aux":"","fallbacks":{"code":["a/b","c/d"]}})"));
    EXPECT_EQ(j["laneRouting"], json::parse(R"({"heartbeat":"ollama/qwen3:4b"})"));
    EXPECT_EQ(j["aliases"], json::parse(R"([{"alias":"fast","modelId":"openai/mini"}])"));
    // Availability follows installation alone, so codex is true although it is not signed in.
    EXPECT_EQ(j["availableCLIs"], json::parse(R"({"claude":true,"codex":true,"gemini":false})"));
    EXPECT_EQ(j["cliStatuses"], json::parse(R"({
        "claude":{"installed":true,"authenticated":true,"version":"claude 2.1.0"},
        "codex":{"installed":true,"authenticated":false,"version":""},
        "gemini":{"installed":false,"authenticated":false,"version":""}})"));
    // Members missing from the gemini entry come back as an empty list, an empty text and false,
    // so a client finds the same members in both entries.
    EXPECT_EQ(j["cliProviders"], json::parse(R"([
        {"id":"codex-cli","displayName":"Codex","command":"codex","installHint":"npm i","models":["gpt-5"],
         "defaultModel":"gpt-5","active":true},
        {"id":"gemini-cli","displayName":"Gemini","command":"gemini","installHint":"","models":[],
         "defaultModel":"","active":false}])"));
}

TEST_F(ModelRoutesTest, ListingWithoutRoutingSectionsGivesNull) {
    // A section missing from the file gives null, unlike a section with some fields missing, which
    // gives an object with empty texts.
    write_catalog("aliases: []\n");
    auto j = ok_json(get("/models"));
    EXPECT_TRUE(j["taskRouting"].is_null());
    EXPECT_TRUE(j["laneRouting"].is_null());
}

TEST_F(ModelRoutesTest, ModelObjectsFollowTheRowsColumnByColumn) {
    add({.provider = "openai", .model_id = "z-model", .display_name = "Zeta", .context_window = 200000,
         .input_price = 1.5, .output_price = 6.0, .capabilities = R"(["vision","tools"])", .kind = R"(["smart"])"});
    // Values outside the expected shape: an is_active of 2 counts as off because it is not 1, and
    // a capabilities object or a kind list of numbers turns into an empty list. With just the
    // output price set, pricing is still reported, with 0 for input.
    add({.provider = "openai", .model_id = "a-model", .display_name = "Alpha", .is_active = 2, .preferred = 1,
         .output_price = 2.0, .capabilities = R"({"tools":true})", .kind = "[1,2]"});
    // A preferred value of 2 counts as false too, and text that is not JSON gives empty
    // capabilities instead of failing the listing. Without either price there is no pricing member
    // at all.
    add({.provider = "ollama", .model_id = "llama3:latest", .display_name = "Llama3", .is_active = 0,
         .preferred = 2, .capabilities = "not json"});
    auto j = ok_json(get("/models"));
    // Within openai, a-model comes first although it was added second. The order of the providers
    // is not tested: json::object sorts its keys.
    EXPECT_EQ(j["models"], json::parse(R"({
        "ollama":[{"id":"llama3:latest","displayName":"Llama3","contextWindow":0,"capabilities":[],"kind":[],
                   "preferred":false,"isActive":false}],
        "openai":[{"id":"a-model","displayName":"Alpha","contextWindow":0,"capabilities":[],"kind":[],
                   "preferred":true,"isActive":false,"pricing":{"input":0,"output":2.0}},
                  {"id":"z-model","displayName":"Zeta","contextWindow":200000,"capabilities":["vision","tools"],
                   "kind":["smart"],"preferred":false,"isActive":true,"pricing":{"input":1.5,"output":6.0}}]})"));
}

// ---- PUT /models/{provider}/{modelId} ----

TEST_F(ModelRoutesTest, ModelSwitchSetsBothFlagsAndReloadsTheProviders) {
    add({.provider = "ollama", .model_id = "qwen3:4b", .display_name = "Qwen3 4b", .is_active = 0});
    // Without this check the provider list at the end could not be put down to the reload.
    ASSERT_TRUE(provider_ids().empty());
    auto j = ok_json(put("/models/ollama/qwen3:4b", R"({"active":true,"preferred":true})"));
    EXPECT_EQ(j, json::parse(R"({"message":"Model qwen3:4b updated"})"));
    EXPECT_EQ(active("ollama", "qwen3:4b"), 1);
    EXPECT_EQ(opt_int("SELECT preferred FROM provider_models WHERE id = 'ollama/qwen3:4b'"), 1);
    // The reload built the Ollama provider from the now active row.
    EXPECT_EQ(provider_ids(), std::vector<std::string>{"ollama"});
}

TEST_F(ModelRoutesTest, ModelSwitchIgnoresMembersThatAreNotBooleans) {
    add({.provider = "openai", .model_id = "gpt", .display_name = "GPT", .is_active = 0});
    // The text "true" and the number 1 are no JSON booleans. They are skipped without an error, so
    // the call still answers "updated" while both flags keep their values.
    auto j = ok_json(put("/models/openai/gpt", R"({"active":"true","preferred":1})"));
    EXPECT_EQ(j["message"], "Model gpt updated");
    EXPECT_EQ(active("openai", "gpt"), 0);
    EXPECT_EQ(opt_int("SELECT preferred FROM provider_models WHERE id = 'openai/gpt'"), 0);
}

TEST_F(ModelRoutesTest, ModelSwitchOfAnUnknownPairIsNotFound) {
    // The model id exists, but under another provider: a match on the id alone would switch off
    // the wrong row.
    add({.provider = "openai", .model_id = "gpt", .display_name = "GPT"});
    auto res = put("/models/anthropic/gpt", R"({"active":false})");
    EXPECT_EQ(res.status, 404);
    EXPECT_EQ(body_json(res), json::parse(R"({"error":"not found"})"));
    EXPECT_EQ(active("openai", "gpt"), 1);
}

// The Ravik gateway's embedding models cannot stay on without a chat model.
TEST_F(ModelRoutesTest, RavikCascade) {
    // The two "after" values are checked on refused calls as well, so a 409 must also leave the
    // table in the stated condition.
    struct Case {
        const char* name;
        std::int64_t chat_active;
        std::int64_t embed_active;
        const char* target;
        const char* body;
        int status;
        std::int64_t chat_after;
        std::int64_t embed_after;
    };
    // The rule looks at the state after the change, whichever flag the call touched. In the third
    // case a call that sets preferred finds embeddings on without a chat model and switches them
    // off. In the fourth the call itself asks for that state, so it is refused with 409 instead of
    // being accepted and undone. In the last, switching the chat model on makes the state valid
    // and the embedding stays on.
    const Case cases[] = {
        {"chat off takes the embeddings along", 1, 1, "orvo-1", R"({"active":false})", 200, 0, 0},
        {"embedding off leaves the chat model", 1, 1, "embed", R"({"active":false})", 200, 1, 0},
        {"any call with only embeddings on", 0, 1, "embed", R"({"preferred":true})", 200, 0, 0},
        {"switching an embedding on alone is refused", 0, 0, "embed", R"({"active":true})", 409, 0, 0},
        {"chat on keeps embeddings as they are", 0, 1, "orvo-1", R"({"active":true})", 200, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sql("DELETE FROM provider_models");
        add({.provider = "ravik", .model_id = "orvo-1", .display_name = "Orvo 1", .is_active = c.chat_active,
             .capabilities = R"(["streaming","tools"])"});
        add({.provider = "ravik", .model_id = "embed", .display_name = "Embed", .is_active = c.embed_active,
             .capabilities = R"(["embeddings"])"});
        // A row with NULL capabilities that is off; it has to be passed over without upsetting the
        // outcome of the other two.
        add({.provider = "ravik", .model_id = "nullcaps", .display_name = "Null caps", .is_active = 0});
        auto res = put(std::string("/models/ravik/") + c.target, c.body);
        EXPECT_EQ(res.status, c.status) << res.body;
        if (c.status == 409) {
            EXPECT_EQ(body_json(res)["error"], "Model embed stays off: switch on a Ravik chat model first");
        }
        EXPECT_EQ(active("ravik", "orvo-1"), c.chat_after);
        EXPECT_EQ(active("ravik", "embed"), c.embed_after);
    }
}

TEST_F(ModelRoutesTest, RavikModelWithoutReadableCapabilitiesIsNoChatModel) {
    // Both rows start switched on. One has capabilities that are an object instead of a list, the
    // other has none, and neither counts as a chat model. The call on "bare" changes just
    // preferred, yet both go from 1 to 0 because no chat model is on.
    add({.provider = "ravik", .model_id = "odd", .display_name = "Odd", .capabilities = R"({"tools":1})"});
    add({.provider = "ravik", .model_id = "bare", .display_name = "Bare"});
    ok_json(put("/models/ravik/bare", R"({"preferred":true})"));
    EXPECT_EQ(active("ravik", "odd"), 0);
    EXPECT_EQ(active("ravik", "bare"), 0);
}

TEST_F(ModelRoutesTest, NoCascadeForOtherProviders) {
    // Stays on although the call below leaves no other model on: the cascade is tied to the ravik
    // provider.
    add({.provider = "ollama", .model_id = "nomic-embed", .display_name = "Nomic", .capabilities = R"(["embed"])"});
    add({.provider = "ollama", .model_id = "other", .display_name = "Other", .capabilities = R"(["embed"])"});
    ok_json(put("/models/ollama/other", R"({"active":false})"));
    EXPECT_EQ(active("ollama", "nomic-embed"), 1);
}

// ---- PUT /models/cli/{cliId} ----

constexpr const char* kTwoCodex =
    "cli_providers:\n"
    "  - id: codex-cli\n    displayName: First\n    command: codex\n    installHint: ''\n    active: false\n"
    "  - id: codex-cli\n    displayName: Second\n    command: codex\n    installHint: ''\n    active: false\n";

TEST_F(ModelRoutesTest, CliSwitchRefusals) {
    write_catalog(kTwoCodex);
    // Compared at the end, so a refusal that still rewrote the file, even with the same meaning,
    // would be noticed.
    const std::string before = catalog_text();
    struct Case {
        const char* path;
        const char* body;
        const char* error;
    };
    // The active member must be a JSON boolean; 1 is refused here, whereas the model switch merely
    // ignores it. An unknown CLI id is a 400, unlike the 404 for an unknown model row.
    const Case cases[] = {
        {"/models/cli/codex-cli", "{}", "validation error: active field is required"},
        {"/models/cli/codex-cli", R"({"active":1})", "validation error: active field is required"},
        {"/models/cli/codex-cli", "[true]", "validation error: active field is required"},
        // The fixed segment "cli" wins over the {provider} parameter.
        {"/models/cli/nope", R"({"active":true})", "validation error: CLI provider not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto res = put(c.path, c.body);
        EXPECT_EQ(res.status, 400);
        EXPECT_EQ(body_json(res), (json{{"error", c.error}}));
    }
    EXPECT_EQ(catalog_text(), before);
}

TEST_F(ModelRoutesTest, CliSwitchChangesTheFirstEntryOnly) {
    // Both entries have the same id and start switched off, so the result shows which of them the
    // switch picked.
    write_catalog(kTwoCodex);
    auto j = ok_json(put("/models/cli/codex-cli", R"({"active":true})"));
    EXPECT_EQ(j, json::parse(R"({"message":"CLI provider codex-cli updated"})"));
    auto cat = config::load_models_config();
    ASSERT_EQ(cat.cli_providers.size(), 2u);
    EXPECT_EQ(cat.cli_providers[0].active, true);
    EXPECT_EQ(cat.cli_providers[1].active, false);
    // The saved change must also reach the catalog held in memory; otherwise the running server
    // would go on with the old entries while the file had the new ones.
    auto live = live_model_catalog(state_.model_routing_parts());
    ASSERT_TRUE(live);
    EXPECT_EQ(live->cli_providers, cat.cli_providers);
}

// A catalog the user wrote by hand and broke is never replaced by the
// built-in one.
TEST_F(ModelRoutesTest, UnreadableCatalogIsLeftUnchanged) {
    // The bracket is never closed, so the YAML parser rejects the whole file and there is no
    // catalog to merge a change into.
    write_catalog("task_routing: [unclosed\n");
    const std::string before = catalog_text();
    auto routing = put("/models/task-routing", R"({"code":"a/b"})");
    EXPECT_EQ(routing.status, 500);
    EXPECT_TRUE(body_json(routing)["error"].get<std::string>().starts_with("server error: models.yaml could not be read ("))
        << routing.body;
    auto defaults = put("/models/config", R"({"primary":"a/b"})");
    EXPECT_EQ(defaults.status, 500);
    // The same cause is reported differently by route: the routing and default-model routes answer
    // 500 with "server error", the CLI switch answers 400 with "validation error".
    auto cli = put("/models/cli/claude-code", R"({"active":true})");
    EXPECT_EQ(cli.status, 400);
    EXPECT_TRUE(body_json(cli)["error"].get<std::string>().starts_with("validation error: models.yaml could not be read"));
    EXPECT_EQ(catalog_text(), before);
}

TEST_F(ModelRoutesTest, SaveFailureIsReportedWithTheSaveText) {
    // The data directory cannot be made: its parent is a file.
    std::ofstream(dir_.path() / "blocker") << "x";
    ::setenv("ORVO_HOME", (dir_.path() / "blocker" / "home").c_str(), 1);
    // ORVO_HOME was changed while the server was already running, so this also shows that the
    // directory is looked up at the time of the request and not fixed at start-up.
    auto routing = put("/models/task-routing", R"({"code":"a/b"})");
    EXPECT_EQ(routing.status, 500);
    EXPECT_TRUE(body_json(routing)["error"].get<std::string>().starts_with("server error: failed to create data dir: "))
        << routing.body;
    auto cli = put("/models/cli/claude-code", R"({"active":true})");
    EXPECT_EQ(cli.status, 400);
    EXPECT_TRUE(body_json(cli)["error"].get<std::string>().starts_with("validation error: failed to create data dir: "))
        << cli.body;
}

// ---- PUT /models/task-routing ----

TEST_F(ModelRoutesTest, TaskRoutingMergeRules) {
    // Every task field has a distinct value, so a field that the merge loses, clears or mixes up
    // shows in the comparison.
    const std::string start =
        "task_routing:\n  vision: v/1\n  audio: a/1\n  reasoning: r/1\n  code: c/1\n  general: g/1\n  aux: x/1\n"
        "  fallbacks:\n    code: [c/2]\n    vision: [v/2]\n"
        "aliases:\n  - alias: old\n    modelId: o/1\n";
    // Holds the complete expected outcome, not just the changed field. An empty lanes value means
    // that the lane section must still be missing afterwards.
    struct Case {
        const char* name;
        const char* body;
        config::TaskRouting routing;
        std::optional<config::LaneRouting> lanes;
        std::vector<config::ModelAlias> aliases;
    };
    // The same content as the text above, in field order: vision, audio, reasoning, code, general,
    // aux, fallbacks.
    const config::TaskRouting base{"v/1", "a/1", "r/1", "c/1", "g/1", "x/1", {{"code", {"c/2"}}, {"vision", {"v/2"}}}};
    // Copies base before changing it, so one case cannot leak into the next.
    auto with = [&](auto change) {
        config::TaskRouting t = base;
        change(t);
        return t;
    };
    const std::vector<config::ModelAlias> old_alias{{"old", "o/1"}};
    // Single texts merge field by field and "" is a real value that clears. Fallbacks and aliases
    // are replaced as a whole once their kind is right: with
    // {"code":["p/1","p/2",3],"general":"g/2"} the old vision list goes, the 3 is dropped, and
    // general is skipped because it is not a list. An alias lacking modelId is dropped. A value of
    // the wrong kind leaves the old one, so an aliases object keeps "old".
    const Case cases[] = {
        {"one text", R"({"code":"c/9"})", with([](auto& t) { t.code = "c/9"; }), std::nullopt, old_alias},
        {"empty text clears", R"({"vision":""})", with([](auto& t) { t.vision = ""; }), std::nullopt, old_alias},
        {"wrong kinds ignored", R"({"audio":5,"aux":null,"fallbacks":[1],"aliases":{}})", base, std::nullopt,
         old_alias},
        {"fallbacks replaced whole", R"({"fallbacks":{"code":["p/1","p/2",3],"general":"g/2"}})",
         with([](auto& t) { t.fallbacks = {{"code", {"p/1", "p/2"}}}; }), std::nullopt, old_alias},
        {"empty fallbacks clear", R"({"fallbacks":{}})", with([](auto& t) { t.fallbacks.clear(); }), std::nullopt,
         old_alias},
        {"lane created with one field", R"({"laneRouting":{"heartbeat":"h/1","comm":7}})", base,
         config::LaneRouting{"h/1", "", "", ""}, old_alias},
        {"aliases from good elements only",
         R"({"aliases":[{"alias":"fast","modelId":"f/1"},{"alias":"half"},3]})", base, std::nullopt,
         {{"fast", "f/1"}}},
        {"not an object", "[1,2]", base, std::nullopt, old_alias},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew each round; a change saved by one case would otherwise be the starting
        // point of the next.
        write_catalog(start);
        // Even a body that is no object gets the success message; bad members are ignored, not
        // reported.
        auto j = ok_json(put("/models/task-routing", c.body));
        EXPECT_EQ(j, json::parse(R"({"message":"Task routing updated successfully"})"));
        auto cat = config::load_models_config();
        ASSERT_TRUE(cat.task_routing);
        EXPECT_EQ(*cat.task_routing, c.routing);
        EXPECT_EQ(cat.lane_routing, c.lanes);
        EXPECT_EQ(cat.aliases, c.aliases);
        // The file and the catalog in memory must agree after each save, not just after the first.
        auto live = live_model_catalog(state_.model_routing_parts());
        ASSERT_TRUE(live);
        EXPECT_EQ(live->task_routing, cat.task_routing);
    }
}

TEST_F(ModelRoutesTest, LaneRoutingMergesFieldByField) {
    write_catalog("lane_routing:\n  heartbeat: h/1\n  events: e/1\n  comm: c/1\n  subagent: s/1\n");
    // One of each outcome: events is cleared by the empty text, subagent is replaced, heartbeat
    // keeps "h/1" because false is no text, and comm is not mentioned and stays.
    ok_json(put("/models/task-routing", R"({"laneRouting":{"events":"","subagent":"s/2","heartbeat":false}})"));
    EXPECT_EQ(config::load_models_config().lane_routing, (config::LaneRouting{"h/1", "", "c/1", "s/2"}));
}

TEST_F(ModelRoutesTest, RoutingWithoutSectionCreatesAnEmptyOne) {
    write_catalog("aliases: []\n");
    // The body holds nothing to merge, yet the section is created with empty fields. The lane
    // section has no such effect: in the merge cases it stays missing unless the body brings one.
    ok_json(put("/models/task-routing", "42"));
    EXPECT_EQ(config::load_models_config().task_routing, config::TaskRouting{});
}

// Six changes at once, each to another field: none is lost.
TEST_F(ModelRoutesTest, ConcurrentRoutingChangesAllLand) {
    // All six fields live in one file. If two requests loaded it at the same time and each wrote
    // back its own copy, the later write would drop the field of the earlier, so loading, changing
    // and saving must not interleave.
    write_catalog("aliases: []\n");
    const char* fields[] = {"vision", "audio", "reasoning", "code", "general", "aux"};
    std::vector<std::thread> threads;
    for (const char* f : fields) {
        // The field name is captured by value because the loop variable changes while the threads
        // run.
        threads.emplace_back([this, f] {
            auto res = put("/models/task-routing", json{{f, std::string(f) + "/m"}}.dump());
            EXPECT_EQ(res.status, 200) << res.body;
        });
    }
    for (auto& t : threads) t.join();
    // Should the section be missing, the checks below fail on empty texts instead of reading an
    // empty optional.
    auto t = config::load_models_config().task_routing.value_or(config::TaskRouting{});
    EXPECT_EQ(t.vision, "vision/m");
    EXPECT_EQ(t.audio, "audio/m");
    EXPECT_EQ(t.reasoning, "reasoning/m");
    EXPECT_EQ(t.code, "code/m");
    EXPECT_EQ(t.general, "general/m");
    EXPECT_EQ(t.aux, "aux/m");
}

// ---- PUT /models/config ----

TEST_F(ModelRoutesTest, DefaultModelSettings) {
    write_catalog("defaults:\n  primary: openai/gpt\n  fallbacks: [a/1, b/1]\n");
    // An empty primary means "keep", so openai/gpt stays and is also what the reply names, whereas
    // an empty fallbacks list does clear the old one. This differs from task routing, where an
    // empty text clears a field.
    EXPECT_EQ(ok_json(put("/models/config", R"({"primary":"","fallbacks":[]})")),
              json::parse(R"({"primary":"openai/gpt","success":true})"));
    EXPECT_EQ(config::load_models_config().defaults, (config::Defaults{"openai/gpt", {}}));

    // The 2 between the names is dropped and the order of the rest is kept.
    EXPECT_EQ(ok_json(put("/models/config", R"({"primary":"deepseek/chat","fallbacks":["x/1",2,"y/1"]})")),
              json::parse(R"({"primary":"deepseek/chat","success":true})"));
    EXPECT_EQ(config::load_models_config().defaults, (config::Defaults{"deepseek/chat", {"x/1", "y/1"}}));
    auto live = live_model_catalog(state_.model_routing_parts());
    // Both are checked first, since the lines after it read through the pointer and the optional.
    ASSERT_TRUE(live && live->defaults);
    EXPECT_EQ(live->defaults->primary, "deepseek/chat");
}

TEST_F(ModelRoutesTest, DefaultModelSectionIsCreatedWhenMissing) {
    write_catalog("aliases: []\n");
    // An empty object changes no value but still creates the section. With no earlier primary to
    // keep, the reply names an empty one.
    EXPECT_EQ(ok_json(put("/models/config", "{}")), json::parse(R"({"primary":"","success":true})"));
    EXPECT_EQ(config::load_models_config().defaults, config::Defaults{});
}

}  // namespace
}  // namespace orvo::server::test
