// Runs without a model of their own go where the selector routes each
// iteration, and a failed call makes its model sit out (5 s, then 10 s on
// the selector's clock) while its task goes to the fallback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "agent/routing/model_selector.h"
#include "agent/runner.h"
#include "agent/sessions/session_manager.h"
#include "agent_test_support.h"
#include "config/models.h"
#include "support/fake_provider.h"

namespace orvo::agent {
namespace {

using namespace std::chrono_literals;
using test::Script;
using test::ScriptedProvider;

// Runs `r` to its end.
void run_to_end(const RunnerServices& services, const RunRequest& r) {
    Runner runner(services);
    auto rx = runner.run(r);
    ASSERT_TRUE(rx);
    while (true) {
        // The limit applies to each event, not to the whole run, so a stalled run fails the test
        // instead of hanging it. A failed ASSERT_TRUE leaves only this helper; the calling test
        // goes on to its own checks.
        auto e = rx->recv_for(30s);
        ASSERT_TRUE(e);
        if (is_done(*e)) break;
    }
}

// Two scripted providers behind one selector. Code tasks go to alpha/a-code with beta/b-code as
// fallback, general ones to beta/b-chat. As the two beta models differ, the model name in beta's
// requests tells a fallback from the general route.
struct RoutedRuns {
    RoutedRuns() {
        routing::SelectorConfig c;
        c.task_routes = {{"code", "alpha/a-code"}, {"general", "beta/b-chat"}};
        c.task_fallbacks = {{"code", {"beta/b-code"}}};
        // The selector is created in the constructor body because `now` is declared after it and
        // must hold its start value before the clock can be read. The callback keeps `this`; the
        // atomic member makes the struct uncopyable, so that pointer stays valid as long as the
        // object does.
        selector = std::make_shared<routing::ModelSelector>(c, [this] { return now.load(); });
        selector->set_loaded_providers({"alpha", "beta"});
        services.sessions = f.sessions;
        services.data_dir = f.dir.path() / "data";
        // The back-off before a retry is separate from `now`: moving the selector's clock does not
        // shorten it, so it is set low to keep the failing runs quick.
        services.timings.backoff_base = 1ms;
        services.providers->replace({alpha, beta});
        services.models = selector;
    }

    // Runs `prompt` in a new session to its end.
    void run(const std::string& prompt, std::string model_override = "") {
        RunRequest r;
        r.session_key = "agent:a1:s" + std::to_string(++n);
        r.prompt = prompt;
        r.user_id = "u1";
        r.model_override = std::move(model_override);
        run_to_end(services, r);
    }

    // One entry for each request received, in order and with failed attempts included, so
    // comparing the whole vector also rules out extra calls.
    static std::vector<std::string> models(const ScriptedProvider& p) {
        std::vector<std::string> out;
        for (const auto& r : p.requests()) out.push_back(r.model);
        return out;
    }

    // Declared first and therefore destroyed last: `services` holds the session store and a path
    // inside the directory of this fixture.
    test::StoreFixture f;
    RunnerServices services;
    std::shared_ptr<ScriptedProvider> alpha = std::make_shared<ScriptedProvider>("alpha");
    std::shared_ptr<ScriptedProvider> beta = std::make_shared<ScriptedProvider>("beta");
    std::shared_ptr<routing::ModelSelector> selector;
    // Read by the runs' threads, moved by the test between runs.
    std::atomic<std::chrono::steady_clock::time_point> now{std::chrono::steady_clock::time_point{} + 1000h};
    int n = 0;
};

Script transient_failure() { return Script::fails(ai::ProviderError::request("connection reset by peer")); }

TEST(RoutedLoop, EachKindOfTaskGoesToItsRoutedModel) {
    RoutedRuns t;
    // "debug" marks the first prompt as a code task. "good morning" matches no task words and so
    // takes the general route.
    t.alpha->push(Script::text({"fixed"}));
    t.beta->push(Script::text({"hi"}));
    t.run("please debug this");
    t.run("good morning");
    EXPECT_EQ(RoutedRuns::models(*t.alpha), std::vector<std::string>{"a-code"});
    EXPECT_EQ(RoutedRuns::models(*t.beta), std::vector<std::string>{"b-chat"});
}

TEST(RoutedLoop, AFailedModelSitsOutWhileItsTaskGoesToTheFallback) {
    RoutedRuns t;
    // The first failure: the retry goes to the fallback at once.
    t.alpha->push(transient_failure());
    t.beta->push(Script::text({"from the fallback"}));
    t.run("please debug this");
    EXPECT_EQ(RoutedRuns::models(*t.alpha), std::vector<std::string>{"a-code"});
    // b-code stands only in the fallback list for code. Seeing b-chat here would mean that the
    // task had dropped through to the general route.
    EXPECT_EQ(RoutedRuns::models(*t.beta), std::vector<std::string>{"b-code"});
    // Nothing in the test records this failure; the run must have reported it to the selector
    // itself.
    EXPECT_FALSE(t.selector->is_model_available("alpha/a-code"));

    // Within its 5 s the model is passed over.
    t.now = t.now.load() + 4999ms;
    // Only beta gets a script for this run, since alpha must not be called. At 4999 ms the model
    // still has one millisecond to sit out.
    t.beta->push(Script::text({"still the fallback"}));
    t.run("refactor this function");
    EXPECT_EQ(t.alpha->calls(), 1u);
    EXPECT_EQ(RoutedRuns::models(*t.beta), (std::vector<std::string>{"b-code", "b-code"}));

    // After it the model is asked again; a second failure means 10 s.
    t.now = t.now.load() + 1ms;
    // Exactly 5000 ms after the failure the model is available again, so the end of the wait
    // counts as free. This second failure starts its 10 s from here.
    t.alpha->push(transient_failure());
    t.beta->push(Script::text({"fallback again"}));
    t.run("debug this too");
    EXPECT_EQ(RoutedRuns::models(*t.alpha), (std::vector<std::string>{"a-code", "a-code"}));
    // Counted from the first failure, the second came at 5000 ms and the model returns at 15000
    // ms. This step reaches 14999 ms, the last moment at which the fallback must answer.
    t.now = t.now.load() + 9999ms;
    t.beta->push(Script::text({"fallback"}));
    t.run("and this code");
    EXPECT_EQ(t.alpha->calls(), 2u);
    t.now = t.now.load() + 1ms;
    // This success must not lower the failure count; the checks at the end depend on that.
    t.alpha->push(Script::text({"back"}));
    t.run("one more debug");
    EXPECT_EQ(RoutedRuns::models(*t.alpha), (std::vector<std::string>{"a-code", "a-code", "a-code"}));
    // A success resets nothing: the next failure is the third.
    t.alpha->push(transient_failure());
    t.beta->push(Script::text({"fallback"}));
    t.run("debug once more");
    // The third failure came at 15000 ms and means 20 s, so the model is out up to 34999 ms and
    // back at 35000 ms. Had the success in between reset the count, the wait would have been 5 s
    // and the next check would fail.
    t.now = t.now.load() + 19999ms;
    EXPECT_FALSE(t.selector->is_model_available("alpha/a-code"));
    t.now = t.now.load() + 1ms;
    EXPECT_TRUE(t.selector->is_model_available("alpha/a-code"));
}

TEST(RoutedLoop, ARunNamingItsModelIsNotRouted) {
    RoutedRuns t;
    // The failure makes the named model sit out before the run starts. "good morning" would also
    // be routed to beta, so a call to alpha shows that both the cool-down and the task route are
    // passed over for a model named by the run.
    t.selector->record_model_failure("alpha/a-code");
    t.alpha->push(Script::text({"as asked"}));
    t.run("good morning", "alpha/a-code");
    EXPECT_EQ(RoutedRuns::models(*t.alpha), std::vector<std::string>{"a-code"});
    EXPECT_EQ(t.beta->calls(), 0u);
}

// Runs "hello" (under `model_override`, when given) on `provider` alone
// with `selector`; the one request the provider got.
ai::ChatRequest single_provider_request(const std::shared_ptr<ScriptedProvider>& provider,
                                        std::shared_ptr<routing::ModelSelector> selector,
                                        std::string model_override = "") {
    // The store lives only as long as this call, which is why the request is handed back by value.
    test::StoreFixture f;
    provider->push(Script::text({"hi"}));
    RunnerServices services;
    services.sessions = f.sessions;
    services.data_dir = f.dir.path() / "data";
    services.providers->replace({provider});
    services.models = std::move(selector);
    RunRequest r;
    r.session_key = "agent:a1:single";
    r.prompt = "hello";
    r.user_id = "u1";
    r.model_override = std::move(model_override);
    Runner runner(services);
    auto rx = runner.run(r);
    EXPECT_TRUE(rx);
    // ASSERT_TRUE cannot be used in a function that returns a value, and EXPECT_TRUE carries on
    // after a failure. The explicit return keeps the loop below from dereferencing an empty
    // result.
    if (!rx) return {};
    while (true) {
        auto e = rx->recv_for(30s);
        EXPECT_TRUE(e);
        // A timeout has to end the loop here as well, because the EXPECT_TRUE above does not stop
        // it and `*e` needs a value.
        if (!e || is_done(*e)) break;
    }
    EXPECT_EQ(provider->calls(), 1u);
    // Without a request there is no element 0 to read; an empty request is returned and the
    // caller's own checks then fail.
    return provider->calls() == 0 ? ai::ChatRequest{} : provider->requests()[0];
}

// The same with the selector of `catalog` over the `loaded` providers.
ai::ChatRequest lone_profile_request(const std::shared_ptr<ScriptedProvider>& provider,
                                     const config::ModelsConfig& catalog, const std::vector<std::string>& loaded) {
    // The loaded providers are handed over twice: here they become flags for each provider in the
    // config, and below they become the list that is_model_available consults. The empty last
    // argument means that no stored active flags override the catalogue.
    auto selector = std::make_shared<routing::ModelSelector>(routing::build_selector_config(catalog, loaded, {}));
    selector->set_loaded_providers(loaded);
    return single_provider_request(provider, std::move(selector));
}

TEST(RoutedLoop, ALooselyTypedModelNameIsSentAsTheCatalogueModel) {
    routing::SelectorConfig c;
    c.models_by_provider = {
        {"openai", {routing::CatalogModel{.id = "gpt-5.4"}, routing::CatalogModel{.id = "gpt-5.4-mini"}}}};
    auto selector = std::make_shared<routing::ModelSelector>(c);
    selector->build_model_catalog_cache({});
    auto openai = std::make_shared<ScriptedProvider>("openai");
    // The typed name has no provider part. It resolves to openai/gpt-5.4-mini, and the provider is
    // sent only the part after the slash.
    EXPECT_EQ(single_provider_request(openai, selector, "gpt 5.4 mini").model, "gpt-5.4-mini");
}

TEST(RoutedLoop, OnlyAReasoningTurnOnAThinkingModelAsksForExtendedThinking) {
    struct Case {
        const char* prompt;
        const char* model_override;
        bool alpha_answers;
        bool thinking;
    };
    // Thinking needs both a reasoning prompt and a model that can think, so the rows break one
    // condition at a time. An empty override means the run is routed. beta/claude-opus is not in
    // the models configured below, so only its name can mark it as a thinking model.
    const Case cases[] = {
        {"prove this step by step", "", true, true},                   // routed; the catalogue says "reasoning"
        {"good morning", "", false, false},                            // not a reasoning turn
        {"please debug this", "alpha/a-think", true, false},           // a code turn on a thinking model
        {"prove this step by step", "beta/b-chat", false, false},      // neither capability nor name
        {"prove this step by step", "beta/claude-opus", false, true},  // the name tells
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.prompt) + " / " + c.model_override);
        RoutedRuns t;
        // The config is copied, changed and put back as a whole with replace_config, so the code
        // and general routes of the fixture stay in force.
        routing::SelectorConfig config = *t.selector->config();
        config.task_routes["reasoning"] = "alpha/a-think";
        config.models_by_provider = {{"alpha", {routing::CatalogModel{.id = "a-think", .capabilities = {"reasoning"}}}},
                                     {"beta", {routing::CatalogModel{.id = "b-chat"}}}};
        t.selector->replace_config(config);
        auto& answering = c.alpha_answers ? t.alpha : t.beta;
        answering->push(Script::text({"ok"}));
        t.run(c.prompt, c.model_override);
        // This must be an ASSERT, since the next line reads the first request.
        ASSERT_EQ(answering->calls(), 1u);
        EXPECT_EQ(answering->requests()[0].enable_thinking, c.thinking);
    }
}

TEST(RoutedLoop, ALoneProfileIsUsedWithItsOwnModelAndThePromptNamesIt) {
    struct Case {
        const char* provider;
        const char* model;
    };
    for (const Case& c : {Case{"openai", "fake-model"}, Case{"anthropic", "claude-sonnet-4-5"},
                          Case{"openai", "gpt-5.4"}, Case{"ollama", "llama3.2"}}) {
        SCOPED_TRACE(std::string(c.provider) + "/" + c.model);
        auto provider = std::make_shared<ScriptedProvider>(c.provider);
        provider->set_own_model(c.model);
        // Only this one provider is loaded, while the catalogue is the full built-in one. The
        // catalogue's routes must therefore not displace the model that the profile was given.
        const auto request = lone_profile_request(provider, config::builtin_models_config(), {c.provider});
        EXPECT_EQ(request.model, c.model);
        EXPECT_NE(request.system.find(std::string("You are powered by the model `") + c.model + "`."),
                  std::string::npos);
        EXPECT_NE(request.system.find(std::string("Model: ") + c.provider + "/" + c.model), std::string::npos);
        // The model in the request could be right while the prompt names another one, so the
        // prompt is checked both for the profile's model and for the absence of orvo-1.
        EXPECT_EQ(request.system.find("powered by the model `orvo-1`"), std::string::npos);
        EXPECT_EQ(request.system.find("Model: orvoai/orvo-1"), std::string::npos);
    }
}

TEST(RoutedLoop, RoutingTheUserSetWinsOverTheProfilesOwnModel) {
    config::ModelsConfig catalog = config::builtin_models_config();
    // task_routing is optional, and the next line writes through it.
    ASSERT_TRUE(catalog.task_routing);
    // The prompt sent by the helper is "hello", a general task, so this is the route that applies.
    // The profile's own "fake-model" would be sent if the route were ignored.
    catalog.task_routing->general = "openai/gpt-5.4";
    auto provider = std::make_shared<ScriptedProvider>("openai");
    provider->set_own_model("fake-model");
    const auto request = lone_profile_request(provider, catalog, {"openai"});
    EXPECT_EQ(request.model, "gpt-5.4");
    EXPECT_NE(request.system.find("You are powered by the model `gpt-5.4`."), std::string::npos);
}

// Two profiles of one provider type: the run names the first's model; when
// the first refuses, the second is asked for its own model, not the first's.
TEST(RoutedLoop, AFallbackToAnotherProfileOfTheSameTypeSendsThatProfilesOwnModel) {
    test::StoreFixture f;
    // Both profiles answer to the name "openai", so the provider part of "openai/model-a" cannot
    // tell them apart; only their own models differ.
    auto a = std::make_shared<ScriptedProvider>("openai");
    a->set_own_model("model-a");
    auto b = std::make_shared<ScriptedProvider>("openai");
    b->set_own_model("model-b");
    a->push(Script::fails(ai::ProviderError::request("connection reset by peer")));
    b->push(Script::text({"from b"}));
    RunnerServices services;
    services.sessions = f.sessions;
    services.data_dir = f.dir.path() / "data";
    services.timings.backoff_base = 1ms;
    // The first profile listed is asked first. The test sets no selector, so the move from a to b
    // cannot come from a task fallback.
    services.providers->replace({a, b});
    RunRequest r;
    r.session_key = "agent:a1:fallback";
    r.prompt = "hello";
    r.user_id = "u1";
    r.model_override = "openai/model-a";
    run_to_end(services, r);
    // A single entry shows that the retry goes straight to the other profile and does not ask the
    // first one again.
    EXPECT_EQ(RoutedRuns::models(*a), std::vector<std::string>{"model-a"});
    EXPECT_EQ(RoutedRuns::models(*b), std::vector<std::string>{""});  // b's own model
}

}  // namespace
}  // namespace orvo::agent
