// Task classification, the routing order, the failure cool-downs and the
// selector's fixed part, over real selectors with an injected clock.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "agent/routing/model_selector.h"

namespace orvo::agent::routing {
namespace {

using namespace std::chrono_literals;

db::ChatMessage msg(std::string role, std::string content) {
    db::ChatMessage m;
    m.role = std::move(role);
    m.content = std::move(content);
    return m;
}

std::vector<db::ChatMessage> user(std::string text) { return {msg("user", std::move(text))}; }

TEST(ClassifyTaskType, TableOfCases) {
    struct Case {
        std::vector<db::ChatMessage> messages;
        TaskType want;
    };
    // Words are looked for as substrings without regard to case, which is why "capital" counts as
    // code. The order of the checks matters where several match: image data wins over "code", and
    // "think through" wins over "refactor". Only the latest user message counts, so "thanks" after
    // "debug this" is general.
    const std::vector<Case> cases = {
        {{}, TaskType::General},
        {{msg("assistant", "write code")}, TaskType::General},
        {user("Hello there"), TaskType::General},
        {user("What is the capital of France?"), TaskType::Code},  // "capital" holds "api"
        {user("Please improve this"), TaskType::Reasoning},        // "improve" holds "prove"
        {user("Look at data:image/png;base64,AAAA and the code"), TaskType::Vision},
        {user(R"({"type": "image"})"), TaskType::Vision},
        {user("clip: DATA:AUDIO/wav"), TaskType::Audio},
        {user("THINK THROUGH the refactor"), TaskType::Reasoning},  // reasoning before code
        {user("Fix my PYTHON script"), TaskType::Code},
        {user("Pros and cons of ÉCOLE"), TaskType::Reasoning},
        // The assistant's reply is passed over for the user's message before it.
        {{msg("user", "debug this"), msg("assistant", "hello")}, TaskType::Code},
        {{msg("user", "debug this"), msg("user", "thanks")}, TaskType::General},
        // Only the role "user" exactly.
        {{msg("User", "debug this")}, TaskType::General},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(classify_task_type(cases[i].messages), cases[i].want) << "case " << i;
    }
}

// These strings are the keys of task_routes and task_fallbacks; a changed spelling would leave the
// configured route unused without any error.
TEST(RoutingKey, NamesEveryType) {
    EXPECT_EQ(routing_key(TaskType::Vision), "vision");
    EXPECT_EQ(routing_key(TaskType::Audio), "audio");
    EXPECT_EQ(routing_key(TaskType::Reasoning), "reasoning");
    EXPECT_EQ(routing_key(TaskType::Code), "code");
    EXPECT_EQ(routing_key(TaskType::General), "general");
}

CatalogModel model(std::string id, bool active = true) {
    CatalogModel m;
    m.id = std::move(id);
    m.active = active;
    return m;
}

// A clock the test moves.
struct TestClock {
    std::chrono::steady_clock::time_point t = std::chrono::steady_clock::time_point{} + 1000h;
    ModelSelector::Now fn() {
        // The callback points at this object, so a TestClock must outlive its selector. The tests
        // declare the clock first for that reason.
        return [this] { return t; };
    }
};

SelectorConfig routed_config() {
    // Each step of the routing order has a provider of its own, so the returned reference tells
    // which step chose it. No route for reasoning is set, which forces such tasks on to the
    // general route.
    SelectorConfig c;
    c.default_model = "prim/main";
    c.task_routes = {{"code", "coder/c1"}, {"general", "gen/g1"}};
    c.task_fallbacks = {{"code", {"", "fb/f1", "fb/f2"}}};
    // zeta's first model is inactive, so the sweep has to pass on to z1. "ravik" sorts before
    // "zeta" but must still be tried after it, as the gateway.
    c.models_by_provider = {{"zeta", {model("z-off", false), model("z1")}}, {"ravik", {model("r1")}}};
    return c;
}

TEST(RouteTaskModel, RoutingOrderTable) {
    struct Case {
        const char* name;
        std::vector<std::string> failed;  // models cooling down
        std::vector<std::string> loaded;
        std::string text;
        std::string want;
    };
    // Each row takes away the choices that the rows before it would have made. With claude-code
    // and ravik loaded, the coder, gen, prim and zeta models are all ruled out, and the empty
    // answer comes before ravik/r1 is considered. When everything is cooling down, the primary is
    // returned even though it is not available.
    const std::vector<Case> cases = {
        {"task route", {}, {}, "debug it", "coder/c1"},
        {"no messages: the general route", {}, {}, "", "gen/g1"},
        {"cooling route: fallbacks, empty entries skipped", {"coder/c1"}, {}, "debug it", "fb/f1"},
        {"cooling fallback skipped", {"coder/c1", "fb/f1"}, {}, "debug it", "fb/f2"},
        {"then the general route", {"coder/c1", "fb/f1", "fb/f2"}, {}, "debug it", "gen/g1"},
        {"reasoning gets the general route before the primary", {}, {}, "prove it", "gen/g1"},
        {"then the primary", {"gen/g1"}, {}, "hello", "prim/main"},
        {"then the sweep of active models, gateway last", {"gen/g1", "prim/main"}, {}, "hello", "zeta/z1"},
        {"a command-line agent is loaded: no model", {}, {"claude-code", "ravik"}, "hello", ""},
        {"only the gateway is usable", {"gen/g1", "prim/main", "zeta/z1"}, {}, "hello", "ravik/r1"},
        {"nothing usable: the primary unchanged",
         {"gen/g1", "prim/main", "zeta/z1", "ravik/r1"},
         {},
         "hello",
         "prim/main"},
        {"routes to providers that are not loaded are skipped", {}, {"fb", "zeta"}, "debug it", "fb/f1"},
    };
    for (const auto& c : cases) {
        TestClock clock;
        ModelSelector s(routed_config(), clock.fn());
        // An empty list places no restriction on providers, so in most rows only the failures
        // decide.
        s.set_loaded_providers(c.loaded);
        // The clock does not move in this test, so each failed model is still within its first 5 s
        // when the route is asked for.
        for (const auto& m : c.failed) s.record_model_failure(m);
        // An empty text stands for a conversation without messages, not for one empty message.
        const auto messages = c.text.empty() ? std::vector<db::ChatMessage>{} : user(c.text);
        EXPECT_EQ(s.route_task_model(messages), c.want) << c.name;
    }
}

TEST(RouteTaskModel, CommandLineAgentBeforeTheGatewayOnly) {
    TestClock clock;
    SelectorConfig c;
    c.default_model = "prim/main";
    c.models_by_provider = {{"ravik", {model("r1")}}};
    ModelSelector s(c, clock.fn());
    s.set_loaded_providers({"ravik", "codex-cli"});  // "prim" is not loaded
    // ravik/r1 is usable here, yet the loaded command-line agent comes first and is reported as an
    // empty reference. Once it is gone from the list, the same question gives the gateway's model.
    EXPECT_EQ(s.route_task_model(user("hello")), "");
    s.set_loaded_providers({"ravik"});
    EXPECT_EQ(s.route_task_model(user("hello")), "ravik/r1");
}

TEST(RouteTaskModel, DiscoveredModelsAfterConfiguredOnes) {
    TestClock clock;
    SelectorConfig c;
    // The only configured model is inactive and there is no primary, so the sweep finds nothing
    // until it reaches the discovered models.
    c.models_by_provider = {{"b", {model("b1", false)}}};
    ModelSelector s(c, clock.fn());
    s.set_discovered_models("ollama", {model("llama3")});
    EXPECT_EQ(s.route_task_model(user("hello")), "ollama/llama3");
}

TEST(CooldownAfter, DoublesUpToAnHour) {
    // The wait is 5 s doubled for each further failure: the tenth gives 5 * 512 = 2560 s, and the
    // eleventh would give 5120 s but is held at 3600. The last row is the largest 32-bit count,
    // for which the doubling must not overflow into a short or negative wait.
    const std::vector<std::pair<std::uint32_t, std::int64_t>> table = {
        {1, 5},
        {2, 10},
        {3, 20},
        {4, 40},
        {5, 80},
        {6, 160},
        {7, 320},
        {8, 640},
        {9, 1280},
        {10, 2560},
        {11, 3600},
        {12, 3600},
        {4294967295u, 3600},
    };
    for (auto [failures, secs] : table) EXPECT_EQ(cooldown_after(failures).count(), secs) << failures;
}

TEST(ModelAvailability, FailuresSitOutAndAreNeverReset) {
    TestClock clock;
    ModelSelector s(SelectorConfig{}, clock.fn());
    EXPECT_TRUE(s.is_model_available("a/m"));
    s.record_model_failure("a/m");
    EXPECT_FALSE(s.is_model_available("a/m"));
    // Failures are counted by full reference, so one bad model does not take its whole provider
    // out.
    EXPECT_TRUE(s.is_model_available("a/other"));  // same provider, other model
    clock.t += 4999ms;
    EXPECT_FALSE(s.is_model_available("a/m"));
    clock.t += 1ms;
    EXPECT_TRUE(s.is_model_available("a/m"));
    // The first wait is over, but its failure still counts, so this one means 10 s.
    s.record_model_failure("a/m");
    clock.t += 9999ms;
    EXPECT_FALSE(s.is_model_available("a/m"));
    clock.t += 1ms;
    EXPECT_TRUE(s.is_model_available("a/m"));
    // A failure while cooling restarts the wait with the next longer one.
    s.record_model_failure("a/m");
    clock.t += 15s;
    // The third failure started 20 s, of which 15 have passed. The fourth does not add to the 5 s
    // left but starts a full 40 s from now, which is why the model is still out after 39 s.
    s.record_model_failure("a/m");
    clock.t += 39s;
    EXPECT_FALSE(s.is_model_available("a/m"));
    clock.t += 1s;
    EXPECT_TRUE(s.is_model_available("a/m"));
    // Four failures came before these seven. They all fall at the same instant, so the wait runs
    // from here and has reached its one-hour limit.
    for (int i = 0; i < 7; ++i) s.record_model_failure("a/m");  // the eleventh
    clock.t += 3599s;
    EXPECT_FALSE(s.is_model_available("a/m"));
    clock.t += 1s;
    EXPECT_TRUE(s.is_model_available("a/m"));
}

TEST(ModelAvailability, LoadedProvidersDecideModelsWithAProvider) {
    // No clock is injected because no failure is recorded; only the provider list decides here.
    ModelSelector s(SelectorConfig{});
    EXPECT_TRUE(s.is_model_available("anthropic/claude-x"));  // empty list
    s.set_loaded_providers({"openai"});
    EXPECT_FALSE(s.is_model_available("anthropic/claude-x"));
    EXPECT_TRUE(s.is_model_available("openai/gpt"));
    EXPECT_TRUE(s.is_model_available("ollama"));  // no provider part
    // An empty provider part is treated like a missing one: there is no name to look up, so the
    // list does not rule the model out.
    EXPECT_TRUE(s.is_model_available("/x"));
    // Setting an empty list lifts the restriction again instead of ruling out every provider.
    s.set_loaded_providers({});
    EXPECT_TRUE(s.loaded_providers().empty());
    EXPECT_TRUE(s.is_model_available("anthropic/claude-x"));
}

config::ModelDef def(std::string id) {
    config::ModelDef d;
    d.id = std::move(id);
    return d;
}

TEST(BuildSelectorConfig, RoutesModelsAndFlags) {
    config::ModelsConfig cat;
    cat.defaults = config::Defaults{"p/m", {}};
    config::TaskRouting t;
    // An empty route counts as not set. If it were copied, a code task would have an empty
    // reference as its route.
    t.code = "";
    t.general = "g/x";
    t.aux = "a/side";
    t.fallbacks = {{"code", {"f/1"}}};
    cat.task_routing = t;
    // `off` is inactive in the catalogue while the other models leave the flag out. The stored
    // flags passed below reverse both "off" and "plain", so the override is tested in each
    // direction.
    config::ModelDef off = def("off");
    off.active = false;
    config::ModelDef priced = def("priced");
    priced.pricing = config::ModelPricing{1.5, 2.5, 0};
    priced.contextWindow = 128000;
    cat.providers = {{"p", {off, priced, def("plain")}}, {"q", {def("q1")}}};

    // Stored flags are keyed by full reference. "p/priced" has none, so the catalogue decides for
    // it, and a flag left out there means active.
    const SelectorConfig c = build_selector_config(cat, {"p"}, {{"p/plain", false}, {"p/off", true}});
    EXPECT_EQ(c.default_model, "p/m");
    EXPECT_EQ(c.task_routes, (std::map<std::string, std::string>{{"general", "g/x"}}));  // no aux, no empty code
    EXPECT_EQ(c.task_fallbacks.at("code"), std::vector<std::string>{"f/1"});
    // A provider that is not loaded gets an explicit false rather than no entry.
    EXPECT_EQ(c.provider_loaded, (std::map<std::string, bool>{{"p", true}, {"q", false}}));
    const auto& p = c.models_by_provider.at("p");
    ASSERT_EQ(p.size(), 3u);
    EXPECT_TRUE(p[0].active);  // the stored flag wins
    EXPECT_EQ(p[1].input_price, 1.5);
    EXPECT_EQ(p[1].output_price, 2.5);
    EXPECT_EQ(p[1].context_window, 128000u);
    EXPECT_TRUE(p[1].active);   // left out: active
    EXPECT_FALSE(p[2].active);  // the stored flag wins
    EXPECT_EQ(p[2].input_price, 0);
    // 0 stands for an unknown window; ModelSelector::context_window turns it into nullopt.
    EXPECT_EQ(p[2].context_window, 0u);

    // Defaults and task routing are both absent from an empty catalogue, and neither may be
    // required.
    const SelectorConfig none = build_selector_config(config::ModelsConfig{}, {}, {});
    EXPECT_TRUE(none.task_routes.empty());
    EXPECT_TRUE(none.task_fallbacks.empty());
    EXPECT_TRUE(none.default_model.empty());
}

TEST(ModelSelector, ReplacedConfigKeepsCooldownsAndReroutesAtOnce) {
    TestClock clock;
    ModelSelector s(routed_config(), clock.fn());
    s.record_model_failure("coder/c1");
    SelectorConfig next = routed_config();
    next.task_routes["code"] = "coder/c2";
    s.replace_config(next);
    // coder/c2 has not failed, so it is chosen at once; the cool-down of coder/c1 belongs to that
    // model and not to the code route.
    EXPECT_EQ(s.route_task_model(user("debug")), "coder/c2");
    next.task_routes["code"] = "coder/c1";
    s.replace_config(next);
    EXPECT_EQ(s.route_task_model(user("debug")), "fb/f1");  // still cooling
}

TEST(ModelSelector, CatalogueCacheKeepsAliasesAndAddsDiscoveredModelsAfterConfigured) {
    SelectorConfig c;
    c.models_by_provider = {{"ollama", {model("qwen-coder")}}};
    c.provider_loaded = {{"ollama", true}};
    ModelSelector s(c);
    EXPECT_FALSE(s.name_index().contains("fav"));  // no aliases at construction
    // Discovered models are set before the build so that the index includes them. The configured
    // model must still come first, because the provider name leads to the first one.
    s.set_discovered_models("ollama", {model("llama3-instruct")});
    s.build_model_catalog_cache({{"fav", "ollama/qwen-coder"}});
    auto index = s.name_index();
    EXPECT_EQ(index.at("fav"), "ollama/qwen-coder");
    EXPECT_EQ(index.at("ollama"), "ollama/qwen-coder");  // configured first
    EXPECT_EQ(index.at("ollama/llama3-instruct"), "ollama/llama3-instruct");
    // This rebuild takes no aliases, so the selector has to reuse those of the last
    // build_model_catalog_cache call.
    s.rebuild_model_catalog_cache();
    EXPECT_EQ(s.name_index().at("fav"), "ollama/qwen-coder");  // kept over rebuilds
}

TEST(ModelSelector, ContextWindowOfKnownModels) {
    SelectorConfig c;
    CatalogModel big = model("big");
    big.context_window = 200000;
    c.models_by_provider = {{"p", {big, model("zero")}}};
    ModelSelector s(c);
    EXPECT_EQ(s.context_window("p/big"), 200000u);
    // A configured model with a window of 0 gives the same answer as an unknown one, so callers
    // never receive 0 as a limit.
    EXPECT_EQ(s.context_window("p/zero"), std::nullopt);
    EXPECT_EQ(s.context_window("p/none"), std::nullopt);
    // The lookup needs the full reference; a bare id is not searched for among the providers.
    EXPECT_EQ(s.context_window("big"), std::nullopt);
}

}  // namespace
}  // namespace orvo::agent::routing
