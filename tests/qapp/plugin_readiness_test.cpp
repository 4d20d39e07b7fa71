/*
 * Exercises is_plugin_ready, which says yes once a plugin's sign-in, environment variables and
 * required settings are all in place. The fixture writes a manifest and a small script for a slug,
 * then the test puts saved values or a sign-in answer into the one PluginStore that the check
 * reads. A plugin that declares no needs is ready at once, and one that cannot be found is not.
 */
#include "qapp/plugins/plugin_readiness.h"

#include <gtest/gtest.h>

#include "plugin_fixture.h"
#include "qapp/plugins/plugin_store.h"

namespace orvo::qapp {
namespace {
namespace fs = std::filesystem;

// These fragments begin with a comma because they are spliced into the manifest that
// test_plugins::manifest builds.
constexpr const char* kStatusAuth =
    R"(,"auth":{"type":"oauth","commands":{"login":"login","status":"status"}})";
constexpr const char* kEnvAuth = R"(,"auth":{"type":"env","env":{"API_KEY":"","API_HOST":""}})";
constexpr const char* kConfig =
    R"(,"capabilities":{"configSchema":[{"key":"region","label":"R","required":true},)"
    R"({"key":"colour","label":"C","required":false}]})";

class PluginReadiness : public ::testing::Test {
protected:
    void add(const std::string& slug, const std::string& extra) {
        tmp.write("installed/" + slug + "/plugin.json", test_plugins::manifest(slug, "1.0.0", extra));
        test_plugins::write_exe(tmp, "installed/" + slug + "/" + slug, "#!/bin/sh\nexit 0\n");
    }
    test::TempDir tmp;
    PluginStore store{tmp / "user", tmp / "installed", tmp.path()};
};

TEST_F(PluginReadiness, EachNeedMustBeMet) {
    struct Case {
        const char* name;
        std::string extra;
        EnvMap saved;
        // Empty means no answer was ever stored, which is a different state from a stored false; a
        // plugin with a status command is not ready in either.
        std::optional<bool> signed_in;
        bool ready;
    } cases[] = {
        {"plain", "", {}, std::nullopt, true},
        {"status-unknown", kStatusAuth, {}, std::nullopt, false},
        {"status-false", kStatusAuth, {}, false, false},
        {"status-true", kStatusAuth, {}, true, true},
        {"env-both", kEnvAuth, {{"API_KEY", "k"}, {"API_HOST", "h"}}, std::nullopt, true},
        {"env-one", kEnvAuth, {{"API_KEY", "k"}}, std::nullopt, false},
        {"env-empty", kEnvAuth, {{"API_KEY", "k"}, {"API_HOST", ""}}, std::nullopt, false},
        {"config-set", kConfig, {{"region", "eu"}}, std::nullopt, true},
        {"config-empty", kConfig, {{"region", ""}, {"colour", "red"}}, std::nullopt, false},
        {"config-missing", kConfig, {{"colour", "red"}}, std::nullopt, false},
    };
    // Each case has its own slug, so saved values and answers from earlier cases in the shared
    // store cannot affect it.
    for (const auto& c : cases) {
        add(c.name, c.extra);
        store.set_env_overrides(c.name, c.saved);
        if (c.signed_in) store.set_auth_answer(c.name, {.signed_in = *c.signed_in});
        EXPECT_EQ(is_plugin_ready(store, c.name), c.ready) << c.name;
    }
    EXPECT_FALSE(is_plugin_ready(store, "absent"));
    EXPECT_FALSE(is_plugin_ready(store, ".."));
}

TEST_F(PluginReadiness, AnExpiredSignInAnswerCountsAsUnknown) {
    add("mailer", kStatusAuth);
    // The answer ends at the current moment, so by the time the check reads the clock its true
    // value no longer counts.
    store.set_auth_answer("mailer", {.signed_in = true, .until = std::chrono::steady_clock::now()});
    EXPECT_FALSE(is_plugin_ready(store, "mailer"));
}

}  // namespace
}  // namespace orvo::qapp
