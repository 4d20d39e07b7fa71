// Providers built from stored profiles, the catalogue and the installed
// command-line agents, over a real migrated SQLite file.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ai/provider_assembly.h"
#include "ai/providers/anthropic.h"
#include "ai/providers/cli.h"
#include "ai/providers/gemini.h"
#include "ai/providers/ollama.h"
#include "ai/providers/openai.h"
#include "secrets/credential.h"
#include "core/uuid.h"
#include "db/provider_queries.h"
#include "db/store.h"
#include "support/fake_http_server.h"
#include "support/temp_dir.h"

namespace orvo::ai {
namespace {

using namespace std::chrono_literals;

// The static local runs its initialiser once per process, so the encryptor is set up by the first
// Fixture and left alone by later ones.
void init_test_key() {
    static const bool once = [] {
        secrets::init_encryptor(secrets::key_from_secret("provider-assembly-test-key"));
        return true;
    }();
    (void)once;
}

// The entries are chosen so that the source of a default model shows in its name. google/not-first
// is a fallback that is missing from google's own list, and openai has no fallback, so its model
// can come from its list alone.
config::ModelsConfig test_catalog() {
    config::ModelsConfig cat;
    cat.defaults = config::Defaults{"ravik/orvo-1", {"anthropic/claude-sonnet-4-6", "google/not-first"}};
    cat.providers["google"] = {config::ModelDef{.id = "gemini-2.5-pro"}, config::ModelDef{.id = "gemini-flash"}};
    cat.providers["openai"] = {config::ModelDef{.id = "gpt-5.4"}};
    return cat;
}

// A store in its own temporary directory, together with the settings the assembly takes. Tests
// change the public members first and then call build(), which reads them at that moment. dir is
// declared before store, so the store pointer is released before the directory goes away.
struct Fixture {
    Fixture() {
        init_test_key();
        auto opened = db::open_store((dir.path() / "orvo.db").string());
        if (!opened) {
            // The ASSERT macros cannot be used in a constructor, so the failure is recorded and
            // the constructor returns with store still null.
            ADD_FAILURE() << opened.error().to_string();
            return;
        }
        store = *opened;
    }

    // Returns the new profile's id so that a test can switch the profile off later. Two profiles
    // of one provider share a name but get different ids.
    std::string add(std::string provider, std::optional<std::string> model = std::nullopt,
                    std::int64_t priority = 50, std::string api_key = "sk-test",
                    std::optional<std::string> base_url = std::nullopt,
                    std::optional<std::string> metadata = std::nullopt) {
        const std::string id = core::new_uuid_v4();
        const std::string name = provider + " profile";
        // The optional fields are views into the by-value parameters, which live until this
        // function returns. A view into a temporary would dangle before the insert below.
        db::AuthProfileFields f{
            .id = id,
            .name = name,
            .provider = provider,
            .api_key = api_key,
            .model = model ? std::optional<std::string_view>(*model) : std::nullopt,
            .base_url = base_url ? std::optional<std::string_view>(*base_url) : std::nullopt,
            .priority = priority,
            .auth_type = std::nullopt,
            .metadata = metadata ? std::optional<std::string_view>(*metadata) : std::nullopt,
        };
        auto r = db::create_auth_profile(*store, f);
        EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
        return id;
    }

    void add_model(std::string provider, std::string model_id, std::string display, std::string caps,
                   bool active = true) {
        // The row id has the form provider/model, which is what the seeding test uses to switch a
        // model off.
        const std::string id = provider + "/" + model_id;
        db::ProviderModelUpsert m{.id = id,
                                  .provider = provider,
                                  .model_id = model_id,
                                  .display_name = display,
                                  .capabilities = std::optional<std::string_view>(caps),
                                  .is_active = active};
        // A failure here leaves this helper but not the test that called it.
        ASSERT_TRUE(db::upsert_provider_model(*store, m));
    }

    ProviderListInputs inputs() const {
        return ProviderListInputs{
            .store = *store,
            .ravik_url = "http://127.0.0.1:9/ravik",
            .port = 0,
            .data_dir = dir.path(),
            .mcp_api_key = mcp_api_key,
            .bot_id = bot_id,
            .endpoints = endpoints,
            .load_catalog = [this] { return catalog; },
            .cli_tools = cli_tools,
        };
    }

    // A failed build is recorded as a test failure and then looks like an empty list. Tests that
    // expect a failure therefore call build_provider_list themselves.
    std::vector<ProviderHandle> build(AssemblyMode mode = AssemblyMode::Startup) const {
        auto list = build_provider_list(inputs(), mode);
        EXPECT_TRUE(list.has_value());
        return list ? *list : std::vector<ProviderHandle>{};
    }

    orvo::test::TempDir dir;
    std::shared_ptr<db::Store> store;
    config::ModelsConfig catalog = test_catalog();
    config::DetectedCliTools cli_tools;
    std::optional<std::string> bot_id;
    std::string mcp_api_key = "assembly-key";
    ProviderEndpoints endpoints{
        .openai = "http://127.0.0.1:9/openai",
        .anthropic = "http://127.0.0.1:9/anthropic",
        .gemini = "http://127.0.0.1:9/gemini",
        .deepseek = "http://127.0.0.1:9/deepseek/v1",
        .ollama = "http://127.0.0.1:9/ollama",
    };
};

std::vector<std::string> ids(const std::vector<ProviderHandle>& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p->id());
    return out;
}

// Checks the concrete class as well as casting to it. A wrong class is recorded with the
// provider's id, and the result is then null.
template <class T>
std::shared_ptr<T> as(const ProviderHandle& p) {
    auto t = std::dynamic_pointer_cast<T>(p);
    EXPECT_TRUE(t) << "provider " << p->id() << " is not of the expected class";
    return t;
}

// The value is the text "true". A JSON true does not open the gateway, as the gate test below
// shows.
constexpr const char* kEnabled = R"({"ravik_provider":"true"})";
constexpr const char* kChatCaps = R"(["tools","streaming"])";

TEST(ProviderAssembly, EmptyStoreGivesEmptyList) {
    Fixture fx;
    EXPECT_TRUE(fx.build().empty());
    EXPECT_TRUE(fx.build(AssemblyMode::Reload).empty());
}

TEST(ProviderAssembly, OrderIsProfilesThenOllamaThenCommandLineThenGateway) {
    Fixture fx;
    // Added first and with the highest priority, yet expected last: the gateway's place is fixed
    // and follows neither insertion order nor priority.
    fx.add("orvoai", std::nullopt, 99, "", std::nullopt, kEnabled);
    fx.add("anthropic", "claude-x");
    fx.add_model("ravik", "orvo-1", "Orvo 1", kChatCaps);
    // The ollama entry comes from this row alone, as no ollama profile exists.
    fx.add_model("ollama", "llama3:latest", "Llama 3", kChatCaps);
    // Both tools are installed, so the missing gemini entry is due to its inactive flag. The list
    // shows the provider's own id, codex-cli, not the id given here.
    fx.catalog.cli_providers = {config::CliProviderDef{.id = "codex", .command = "codex", .active = true},
                                config::CliProviderDef{.id = "gem", .command = "gemini", .active = false}};
    fx.cli_tools.codex.installed = true;
    fx.cli_tools.gemini.installed = true;
    EXPECT_EQ(ids(fx.build()), (std::vector<std::string>{"anthropic", "ollama", "codex-cli", "ravik"}));
}

TEST(ProviderAssembly, ProfilesOfOneTypeFollowPriorityAndInactiveOrUnknownAreLeftOut) {
    Fixture fx;
    // Stored before the higher priority on purpose, so that insertion order would give the wrong
    // result.
    fx.add("openai", "low", 10);
    fx.add("openai", "high", 50);
    // Types are matched by exact case, so this profile is stored but builds nothing.
    fx.add("OpenAI", "wrong case");
    const auto off = fx.add("anthropic", "off");
    ASSERT_TRUE(db::set_auth_profile_active(*fx.store, off, 0));
    auto list = fx.build();
    ASSERT_EQ(ids(list), (std::vector<std::string>{"openai", "openai"}));
    EXPECT_EQ(as<OpenAICompatibleProvider>(list[0])->model(), "high");
    EXPECT_EQ(as<OpenAICompatibleProvider>(list[1])->model(), "low");
}

TEST(ProviderAssembly, EachTypeGetsItsModelAndAddress) {
    Fixture fx;
    const config::ModelsConfig cat = test_catalog();
    const ProviderBuildContext ctx{cat, "http://gateway.test", std::nullopt, fx.endpoints};
    // These profiles are made in memory and handed straight to the builder, without passing
    // through the store.
    auto profile = [](std::string type, std::optional<std::string> model, std::optional<std::string> base) {
        db::AuthProfile p;
        p.provider = std::move(type);
        p.api_key = "k";
        p.model = std::move(model);
        p.base_url = std::move(base);
        return p;
    };
    // The profile is the input and the rest is what the built provider must report. For Google the
    // address is not compared, so its base_url stays empty.
    struct Case {
        db::AuthProfile profile;
        std::string id;
        std::string model;
        std::string base_url;
    };
    // Without a model in the profile, openai has no fallback entry and takes the first model of
    // its own list, while google takes its fallback not-first ahead of gemini-2.5-pro. An empty
    // base URL counts as unset, but an empty model does not.
    const std::vector<Case> cases = {
        // An OpenAI profile goes where its base URL says (a proxy, a
        // compatible service), else to the vendor.
        {profile("openai", std::nullopt, "http://127.0.0.1:3/v1"), "openai", "gpt-5.4", "http://127.0.0.1:3/v1"},
        {profile("openai", std::nullopt, ""), "openai", "gpt-5.4", fx.endpoints.openai},
        {profile("openai", std::nullopt, std::nullopt), "openai", "gpt-5.4", fx.endpoints.openai},
        // The Anthropic type keeps the vendor's address.
        {profile("deepseek", "chat", std::nullopt), "deepseek", "chat", fx.endpoints.deepseek},
        {profile("deepseek", "chat", "http://127.0.0.1:1/v1"), "deepseek", "chat", "http://127.0.0.1:1/v1"},
        // The first fallback naming the provider.
        {profile("anthropic", std::nullopt, "http://ignored"), "anthropic", "claude-sonnet-4-6",
         fx.endpoints.anthropic},
        // An empty model is a model.
        {profile("anthropic", "", std::nullopt), "anthropic", "", fx.endpoints.anthropic},
        {profile("google", std::nullopt, std::nullopt), "google", "not-first", ""},
        {profile("ollama", std::nullopt, std::nullopt), "ollama", std::string(ollama_default_model),
         fx.endpoints.ollama},
        {profile("ollama", "qwen2.5", "http://127.0.0.1:2"), "ollama", "qwen2.5", "http://127.0.0.1:2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile.provider + " " + c.profile.model.value_or("<none>"));
        auto built = build_provider_for_profile(c.profile, ctx);
        ASSERT_TRUE(built);
        EXPECT_EQ((*built)->id(), c.id);
        // The handle has to be cast to its concrete class to reach the model and address. A class
        // outside this chain fails the test instead of passing unchecked.
        if (auto p = std::dynamic_pointer_cast<OpenAICompatibleProvider>(*built)) {
            EXPECT_EQ(p->model(), c.model);
            EXPECT_EQ(p->base_url(), c.base_url);
        } else if (auto a = std::dynamic_pointer_cast<AnthropicProvider>(*built)) {
            EXPECT_EQ(a->model(), c.model);
            EXPECT_EQ(a->base_url(), c.base_url);
        } else if (auto g = std::dynamic_pointer_cast<GeminiProvider>(*built)) {
            EXPECT_EQ(g->model(), c.model);
        } else if (auto o = std::dynamic_pointer_cast<OllamaProvider>(*built)) {
            EXPECT_EQ(o->model(), c.model);
            EXPECT_EQ(o->base_url(), c.base_url);
        } else {
            ADD_FAILURE() << "unexpected provider class";
        }
    }
    // A known type in the wrong case and an unknown type both give no provider.
    EXPECT_FALSE(build_provider_for_profile(profile("OpenAI", "m", std::nullopt), ctx));
    EXPECT_FALSE(build_provider_for_profile(profile("mistral", "m", std::nullopt), ctx));
}

TEST(ProviderAssembly, GatewayGateReadsMetadataAndChatCapableRows) {
    struct Case {
        std::optional<std::string> metadata;
        bool chat_row;
        RavikGate::Outcome outcome;
        // Tells whether the metadata parsed as JSON, whatever its shape: the array counts as
        // metadata, "not json" does not.
        bool has_metadata;
    };
    // The rows that expect NotEnabled all have a chat model available, so the refusal can come
    // from the metadata alone.
    const std::vector<Case> cases = {
        {std::nullopt, true, RavikGate::Outcome::NotEnabled, false},
        {"not json", true, RavikGate::Outcome::NotEnabled, false},
        {R"({"ravik_provider":true})", true, RavikGate::Outcome::NotEnabled, true},
        {R"({"ravik_provider":"false"})", true, RavikGate::Outcome::NotEnabled, true},
        {R"(["ravik_provider"])", true, RavikGate::Outcome::NotEnabled, true},
        {kEnabled, false, RavikGate::Outcome::NoChatModel, true},
        {kEnabled, true, RavikGate::Outcome::Enabled, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.metadata.value_or("<null>") + (c.chat_row ? " with chat row" : " embeddings only"));
        Fixture fx;
        // Present in each case, so NoChatModel is reached with a gateway row in the store that
        // merely does not qualify.
        fx.add_model("ravik", "embed", "Embed", R"(["embeddings"])");
        if (c.chat_row) fx.add_model("ravik", "orvo-1", "Orvo 1", R"(["streaming"])");
        db::AuthProfile p;
        p.provider = "orvoai";
        p.metadata = c.metadata;
        // The profile itself is not stored; the gate takes its metadata from the argument and the
        // model rows from the store.
        const RavikGate gate = ravik_gate(p, *fx.store);
        EXPECT_EQ(gate.outcome, c.outcome);
        EXPECT_EQ(gate.has_metadata, c.has_metadata);
    }
}

TEST(ProviderAssembly, ChatCapableNeedsAnArrayOfTextsNamingToolsOrStreaming) {
    auto row = [](std::optional<std::string> caps) {
        db::ProviderModel m;
        m.capabilities = std::move(caps);
        return std::vector<db::ProviderModel>{m};
    };
    EXPECT_TRUE(has_chat_capable_model(row(R"(["vision","tools"])")));
    EXPECT_FALSE(has_chat_capable_model(row(R"(["embeddings"])")));
    // One element that is not text disqualifies the whole array, even though "tools" is in it.
    EXPECT_FALSE(has_chat_capable_model(row(R"(["tools",1])")));
    // A bare string is not an array, so naming a capability this way does not count.
    EXPECT_FALSE(has_chat_capable_model(row(R"("tools")")));
    EXPECT_FALSE(has_chat_capable_model(row(std::nullopt)));
    EXPECT_FALSE(has_chat_capable_model({}));
}

TEST(ProviderAssembly, GatewayUsesItsModelUrlAndBotIdAsKeyFallback) {
    Fixture fx;
    fx.add_model("ravik", "orvo-1", "Orvo 1", kChatCaps);
    // The empty key is what makes the bot id step in as the key.
    fx.add("orvoai", std::nullopt, 50, "", std::nullopt, kEnabled);
    fx.bot_id = "0b7d1f52-4c2e-4b8a-9d0e-1a2b3c4d5e6f";
    auto list = fx.build();
    ASSERT_EQ(ids(list), (std::vector<std::string>{"ravik"}));
    auto p = as<OpenAICompatibleProvider>(list[0]);
    EXPECT_EQ(p->model(), "orvo-1");
    // The gateway address from the inputs gets /v1 appended.
    EXPECT_EQ(p->base_url(), "http://127.0.0.1:9/ravik/v1");
    EXPECT_EQ(p->bot_id(), fx.bot_id);

    db::AuthProfile profile;
    profile.provider = "orvoai";
    // The bot id stands in only for an orvoai profile whose own key is empty. An own token wins
    // over it, an openai profile with an empty key keeps the empty key, and with neither key nor
    // bot id the result is empty.
    EXPECT_EQ(effective_api_key(profile, fx.bot_id), *fx.bot_id);
    EXPECT_EQ(effective_api_key(profile, std::nullopt), "");
    profile.api_key = "own-token";
    EXPECT_EQ(effective_api_key(profile, fx.bot_id), "own-token");
    profile.provider = "openai";
    profile.api_key = "";
    EXPECT_EQ(effective_api_key(profile, fx.bot_id), "");

    // A missing bot id does not remove the gateway from the list; the provider is built without
    // one.
    fx.bot_id.reset();
    list = fx.build();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_FALSE(as<OpenAICompatibleProvider>(list[0])->bot_id().has_value());
}

// The request the provider built for `profile` sends for one "hi", as the
// fake service got it.
orvo::test::RecordedRequest first_request(const db::AuthProfile& profile, const ProviderBuildContext& ctx,
                                          orvo::test::FakeHttpServer& fake) {
    // The answer is queued before the request goes out, so the server has something to reply with.
    fake.enqueue(orvo::test::ScriptedResponse::text(
        200, "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"OK\"}}]}\n\ndata: [DONE]\n\n",
        "text/event-stream"));
    auto built = build_provider_for_profile(profile, ctx);
    EXPECT_TRUE(built);
    // EXPECT_TRUE does not stop the function, and ASSERT_TRUE cannot be used where a value is
    // returned, so the early exit is written out.
    if (!built) return {};
    ChatRequest req;
    req.messages.push_back(Message{.role = "user", .content = "hi"});
    auto rx = (*built)->stream(req);
    EXPECT_TRUE(rx) << rx.error().to_string();
    if (rx) {
        // Reads the stream to its end, so that the exchange is over before the recorded request is
        // looked at.
        while (rx->recv()) {
        }
    }
    EXPECT_TRUE(fake.wait_for_requests(1));
    auto requests = fake.requests();
    // An empty record lets the caller's comparisons fail normally when nothing arrived.
    return requests.empty() ? orvo::test::RecordedRequest{} : requests.front();
}

TEST(ProviderAssembly, GatewaySendsBotIdAndFallbackKeyOnTheWire) {
    orvo::test::FakeHttpServer fake;
    const config::ModelsConfig cat;
    const std::string bot = "0b7d1f52-4c2e-4b8a-9d0e-1a2b3c4d5e6f";
    const ProviderBuildContext ctx{cat, fake.url("/gw"), bot};
    db::AuthProfile profile;
    // No key and no model are set: the key comes from the bot id, which is sent both as bearer
    // token and as x-bot-id, and the body still names orvo-1 with a default-constructed catalogue.
    profile.provider = "orvoai";
    const auto r = first_request(profile, ctx, fake);
    EXPECT_EQ(r.target, "/gw/v1/chat/completions");
    EXPECT_EQ(r.headers.value_or("authorization"), "Bearer " + bot);
    EXPECT_EQ(r.headers.value_or("x-bot-id"), bot);
    EXPECT_NE(r.body.find("\"orvo-1\""), std::string::npos);
}

// The connection test builds its provider the same way, so it reaches the
// profile's address too.
TEST(ProviderAssembly, AnOpenAIProfileWithABaseUrlIsSentThere) {
    orvo::test::FakeHttpServer fake;
    const config::ModelsConfig cat;
    // The vendor address points away from the fake server, so a request that ignored the profile's
    // base URL would not be recorded there.
    const ProviderBuildContext ctx{cat, "http://gateway.test", std::nullopt,
                                   ProviderEndpoints{.openai = "http://127.0.0.1:9/vendor"}};
    db::AuthProfile profile;
    profile.provider = "openai";
    profile.api_key = "sk-proxy";
    profile.model = "gpt-proxy";
    profile.base_url = fake.url("/proxy/v1");
    const auto r = first_request(profile, ctx, fake);
    // The profile's base URL already ends in /v1 and gets just /chat/completions appended, unlike
    // the gateway address, which gets /v1 as well.
    EXPECT_EQ(r.target, "/proxy/v1/chat/completions");
    EXPECT_EQ(r.headers.value_or("authorization"), "Bearer sk-proxy");
}

TEST(ProviderAssembly, OllamaWithoutProfileUsesFirstActiveRowUnlessAProfileIsActive) {
    Fixture fx;
    // An inactive profile counts as no profile, so the model rows decide in the first half of the
    // test.
    const auto off = fx.add("ollama", "from-profile");
    ASSERT_TRUE(db::set_auth_profile_active(*fx.store, off, 0));
    fx.add_model("ollama", "zeta:1b", "Zeta", kChatCaps);
    // Inserted after zeta but chosen before it, so insertion order does not decide. The row
    // aaa:off would sort first by id or by display name, but it is inactive.
    fx.add_model("ollama", "alpha:7b", "Alpha", kChatCaps);
    fx.add_model("ollama", "aaa:off", "Aaa", kChatCaps, false);
    auto list = fx.build();
    ASSERT_EQ(ids(list), (std::vector<std::string>{"ollama"}));
    EXPECT_EQ(as<OllamaProvider>(list[0])->model(), "alpha:7b");
    EXPECT_EQ(as<OllamaProvider>(list[0])->base_url(), fx.endpoints.ollama);

    // With the profile active again its model is used, and the rows do not add a second ollama
    // entry.
    ASSERT_TRUE(db::set_auth_profile_active(*fx.store, off, 1));
    list = fx.build();
    ASSERT_EQ(ids(list), (std::vector<std::string>{"ollama"}));
    EXPECT_EQ(as<OllamaProvider>(list[0])->model(), "from-profile");
}

TEST(ProviderAssembly, CommandLineAgentsNeedActiveEntryAndInstalledTool) {
    Fixture fx;
    // Entries are matched by their command and not by their id: x with the command claude gives
    // claude-code. An unset active flag counts as inactive, so gemini is left out although it is
    // installed.
    fx.catalog.cli_providers = {
        config::CliProviderDef{.id = "x", .command = "claude", .active = true},
        config::CliProviderDef{.id = "y", .command = "codex", .active = true},    // not installed
        config::CliProviderDef{.id = "z", .command = "gemini", .active = std::nullopt},
        config::CliProviderDef{.id = "w", .command = "aider", .active = true},    // not a known tool
    };
    fx.cli_tools.claude.installed = true;
    fx.cli_tools.gemini.installed = true;
    auto list = fx.build(AssemblyMode::Reload);
    ASSERT_EQ(ids(list), (std::vector<std::string>{"claude-code"}));
    auto claude = as<CliProvider>(list[0]);
    ASSERT_TRUE(claude->mcp_config());
    // Port 0 stands for the default port.
    EXPECT_NE(claude->mcp_config()->find("27895"), std::string::npos);
    // It presents the endpoint's key.
    EXPECT_NE(claude->mcp_config()->find(R"("headers":{"Authorization":"Bearer assembly-key"})"), std::string::npos);
}

TEST(ProviderAssembly, UnreadableProfilesGiveNoListAndStartupGivesEmpty) {
    Fixture fx;
    // Without this row an empty result would prove little. The rows could still supply an ollama
    // provider, but when the profiles cannot be read there is no partial list.
    fx.add_model("ollama", "llama3", "Llama", kChatCaps);
    {
        // The inner block lets the connection go out of scope before the builds below open the
        // store again.
        auto conn = db::get_conn(*fx.store);
        ASSERT_TRUE(conn);
        ASSERT_TRUE((*conn)->execute("DROP TABLE auth_profiles"));
    }
    EXPECT_FALSE(build_provider_list(fx.inputs(), AssemblyMode::Reload).has_value());
    EXPECT_FALSE(build_provider_list(fx.inputs(), AssemblyMode::Startup).has_value());
    // The startup entry point turns the failure into an empty list, so its caller cannot tell an
    // unreadable table from a store without providers. build_provider_list keeps the two apart in
    // both modes.
    EXPECT_TRUE(load_providers(*fx.store, config::Config{}, fx.cli_tools).empty());
}

TEST(ProviderAssembly, SeedingKeepsUserSwitchesAndRetiresModelsThatLeftTheCatalogue) {
    Fixture fx;
    std::map<std::string, std::vector<config::ModelDef>> providers;
    // The first catalogue seeds two models: one that stays but gets changed, and one that the
    // second catalogue leaves out.
    providers["anthropic"] = {config::ModelDef{.id = "keep", .displayName = "Keep", .contextWindow = 200000,
                                               .capabilities = {"tools"}},
                              config::ModelDef{.id = "gone", .displayName = "Gone"}};
    seed_provider_models(*fx.store, providers);
    ASSERT_TRUE(db::set_provider_model_active(*fx.store, "anthropic/keep", 0));
    fx.add_model("anthropic", "mine", "Mine", kChatCaps);  // added by hand: no seeded version

    // The second catalogue renames keep and asks for it to be active, which puts the new entry in
    // conflict with the user's switch.
    providers["anthropic"] = {config::ModelDef{.id = "keep", .displayName = "Keep 2", .active = true}};
    seed_provider_models(*fx.store, providers);
    auto rows = db::list_provider_models(*fx.store, "anthropic");
    ASSERT_TRUE(rows);
    std::map<std::string, db::ProviderModel> by_id;
    for (const auto& r : *rows) by_id[r.model_id] = r;
    // Three rows remain because a model that left the catalogue is switched off, not deleted.
    ASSERT_EQ(by_id.size(), 3u);
    // Seeding again refreshes descriptive fields such as the display name even on a row the user
    // has switched off.
    EXPECT_EQ(by_id["keep"].display_name, "Keep 2");
    EXPECT_EQ(by_id["keep"].is_active, 0);  // the user's switch stays
    EXPECT_EQ(by_id["keep"].seeded_version, std::string(seeded_catalogue_version));
    EXPECT_EQ(by_id["gone"].is_active, 0);
    // This model is missing from the catalogue just like gone, but it was not seeded, so it is not
    // retired.
    EXPECT_EQ(by_id["mine"].is_active, 1);
}

}  // namespace
}  // namespace orvo::ai
