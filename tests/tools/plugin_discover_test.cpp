/*
 * Sends the `discover` action through `dispatch_plugin_call` to a fake cloud and checks both the
 * request that arrives there and the text that comes back. The fixture works in a temporary home
 * folder with its own migrated database. A test counts as linked to an account only after calling
 * `link`, which writes the bot id and stores a token; leaving it out gives the unlinked case.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/provider_queries.h"
#include "db/store.h"
#include "secrets/credential.h"
#include "support/env_guard.h"
#include "support/fake_cloud_server.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"
#include "tools/plugin_tool/plugin_tool.h"
#include "tools/tool_context.h"

namespace orvo::tools::plugin {
namespace {

using json = nlohmann::json;

constexpr const char* kBotId = "0f5b2a64-1c4e-4d7e-9a51-7d3c2b8e6f10";
constexpr const char* kToken = "cloud-token-8c1f";

// A linked OrvoAI account whose cloud is the fake one.
struct Marketplace : ::testing::Test {
    orvo::test::TempDir dir;
    orvo::test::EnvGuard env;
    std::shared_ptr<db::Store> store;
    orvo::test::FakeCloudServer cloud{kToken};

    Marketplace() {
        // GoogleTest builds a new fixture for each test, but a function-local static is
        // initialised once per process, so the encryptor is set up a single time. It has to be
        // ready before `link` stores an API key.
        static const bool keyed = secrets::init_encryptor(secrets::key_from_secret("plugin-discover-test-key"));
        (void)keyed;
        env.set("ORVO_HOME", dir.path().string());
        // Keeps a value from the surrounding shell out of the test.
        env.unset("ORVO_DATA_DIR");
        orvo::test::copy_migrated_db(dir / "orvo.db");
        auto s = db::open_store((dir / "orvo.db").string());
        if (s) store = *s;
    }
    // `ASSERT_TRUE` requires a function returning void; on failure it ends this helper, not the
    // test that called it.
    void link() {
        dir.write("bot_id", std::string(kBotId) + "\n");
        db::AuthProfileFields f{.id = "p1", .name = "p1", .provider = "orvoai", .api_key = kToken};
        ASSERT_TRUE(db::create_auth_profile(*store, f));
    }
    ToolResult discover(const std::string& query) {
        PluginToolState state;
        state.store = store;
        state.cloud_api_url = cloud.base_url();
        return dispatch_plugin_call(json{{"action", "discover"}, {"query", query}}, state, new_tool_context());
    }
};

TEST_F(Marketplace, DiscoverSearchesPluginsWithTheAccountsToken) {
    link();
    // Both products match the query "notes", but the second is a skill and must not be listed.
    cloud.add_product({{"name", "Quick notes"}, {"slug", "notes"}, {"description", "Keeps notes"}, {"code", "PLUG-AB12-CD34"},
                       {"type", "plugin"}});
    cloud.add_product({{"name", "notes skill"}, {"slug", "notes-skill"}, {"type", "skill"}});
    auto r = discover("  notes ");
    EXPECT_FALSE(r.is_error) << r.content;
    EXPECT_EQ(r.content, "Found 1 plugin(s):\n- Quick notes (notes) — Keeps notes [PLUG-AB12-CD34]\n\nTo install one, share its "
                         "PLUG-XXXX-XXXX code with the user to approve (installs via the marketplace code path).");
    const auto requests = cloud.requests();
    ASSERT_FALSE(requests.empty());
    // The blanks around the query are trimmed before it goes into the address.
    EXPECT_EQ(requests.back().target, "/api/v1/products?q=notes&limit=20&type=plugin");
    EXPECT_EQ(requests.back().headers.get("authorization").value_or(""), std::string("Bearer ") + kToken);
    EXPECT_EQ(discover("nothing-like-it").content, "No plugins found in the marketplace for that query.");
    discover("");
    // An empty query leaves out `q` altogether instead of sending it empty.
    EXPECT_EQ(cloud.requests().back().target, "/api/v1/products?limit=20&type=plugin");
}

TEST_F(Marketplace, AnswersOfAnotherShapeAreRefused) {
    link();
    const std::string long_name(300, 'n');
    // The reply is valid JSON but an array, so it has no `products` to read.
    cloud.script("GET", "/api/v1/products?q=x&limit=20&type=plugin",
                 orvo::test::ScriptedResponse::text(200, "[\"" + long_name + "\"]", "application/json"));
    auto r = discover("x");
    EXPECT_TRUE(r.is_error);
    const std::string head = "marketplace search returned an unexpected shape (no `products` array): ";
    // The quoted reply is cut to 200 characters: the bracket, the quote and 198 of the 300
    // letters.
    EXPECT_EQ(r.content, head + ("[\"" + long_name).substr(0, 200));
}

// `link` is not called, so the bot id is missing and the error names it.
TEST_F(Marketplace, WithoutALinkedAccountThereIsNoMarketplace) {
    auto r = discover("x");
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(r.content, "marketplace unavailable: no bot_id configured — connect to OrvoAI first");
}

}  // namespace
}  // namespace orvo::tools::plugin
