/*
 * Checks how a plugin's sign-in state is worked out from its status command. The parser is tested
 * directly on output text; the other tests write plugins as shell scripts into a temporary
 * directory and probe them through a PluginStore. A probe answers true, false or, when
 * inconclusive, nullopt. Answers kept in the store are shared by the listing and the single-plugin
 * check, so the order of calls matters in the last test.
 */
#include "qapp/auth/auth_status.h"

#include <gtest/gtest.h>

#include "plugin_fixture.h"

namespace orvo::qapp {
namespace {
namespace fs = std::filesystem;

// Boolean members decide first: the string "no" is passed over, then isAuthenticated false beats
// the later loggedIn true. loggedIn also outranks token_error, which counts against sign-in only
// when non-empty. "none" is matched without regard to case, and output that is not a JSON object
// counts as signed in.
TEST(AuthStatusOutput, ReadsTheFirstKnownAnswer) {
    struct Case {
        std::string output;
        bool signed_in;
    } cases[] = {
        {R"({"authenticated":false})", false},
        {R"({"authenticated":"no","isAuthenticated":false,"loggedIn":true})", false},
        {R"({"loggedIn":true,"token_error":"expired"})", true},
        {R"({"token_error":"expired"})", false},
        {R"({"token_error":""})", true},
        {R"({"storage":"NoNe"})", false},
        {R"({"status":"none"})", false},
        {R"({"status":"ok"})", true},
        {"signed in as bob", true},
        {"[false]", true},
        {"\xff{}", true},
        {"", true},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_auth_status_output(c.output), c.signed_in) << c.output;
}

class AuthProbeTest : public ::testing::Test {
protected:
    // auth is a manifest fragment that brings its own leading comma, or is empty for a plugin
    // without sign-in. Adding the same slug again replaces its script, which the listing test
    // relies on.
    void add(const std::string& slug, const std::string& auth, const std::string& script) {
        tmp.write("user/" + slug + "/plugin.json", test_plugins::manifest(slug, "1.0.0", auth));
        test_plugins::write_exe(tmp, "user/" + slug + "/" + slug, "#!/bin/sh\n" + script);
    }
    // The raw string keeps \t as a JSON escape, so the command holds two spaces and a tab once
    // read. It must still split into exactly auth, status and --json.
    static std::string status_auth(const std::string& label) {
        return R"(,"auth":{"type":"oauth","label":")" + label +
               R"(","description":"d","commands":{"login":"login","status":"auth  status\t--json"}})";
    }
    // Must stay declared before store, whose initializer builds its paths from it.
    test::TempDir tmp;
    PluginStoreHandle store = std::make_shared<PluginStore>(tmp / "user", tmp / "installed", tmp / "data");
};

TEST_F(AuthProbeTest, AnswersFromTheStatusCommand) {
    add("out", status_auth("Out"), "printf '%s|' \"$@\" > args\necho '{\"authenticated\":false}'\n");
    add("in", status_auth("In"), "echo '{\"authenticated\":true}'\n");
    // This script and the next both exit with 1; only the stderr text tells an unreachable secret
    // store (nullopt) from a missing login (false).
    add("locked", status_auth("L"), "echo 'Secret Service unavailable' >&2\nexit 1\n");
    add("failed", status_auth("F"), "echo 'no token' >&2\nexit 1\n");
    add("killed", status_auth("K"), "kill -9 $$\n");
    // Declares no status command, so the answer is true even though the script would fail.
    add("plain", R"(,"auth":{"type":"env"})", "exit 1\n");
    add("picky", status_auth("P"), "[ \"$PROFILE\" = work ] && echo '{\"loggedIn\":true}' || echo '{\"loggedIn\":false}'\n");
    EXPECT_EQ(probe_plugin_auth_status(store, "out"), false);
    // The script writes args to a relative path, so finding it here also proves the probe runs in
    // the plugin's data directory.
    EXPECT_EQ(test::read_file(tmp / "data/appdata/plugins/out/args"), "auth|status|--json|");
    EXPECT_EQ(probe_plugin_auth_status(store, "in"), true);
    EXPECT_EQ(probe_plugin_auth_status(store, "locked"), std::nullopt);
    EXPECT_EQ(probe_plugin_auth_status(store, "failed"), false);
    EXPECT_EQ(probe_plugin_auth_status(store, "killed"), std::nullopt);
    EXPECT_EQ(probe_plugin_auth_status(store, "plain"), true);
    EXPECT_EQ(probe_plugin_auth_status(store, "missing"), true);
    EXPECT_EQ(probe_plugin_auth_status(store, "picky"), false);
    // The extra pair reaches the script as an environment variable and flips the answer.
    EXPECT_EQ(probe_plugin_auth_status(store, "picky", std::pair<std::string, std::string>{"PROFILE", "work"}), true);
}

TEST_F(AuthProbeTest, ARunningProbeIsHeldByTheChildGuard) {
    add("slow", status_auth("S"), std::string(test_plugins::kHeldScript) + "echo '{\"authenticated\":true}'\n");
    test_plugins::expect_guarded_while_running(tmp / "data/appdata/plugins/slow",
                                               [&] { EXPECT_EQ(probe_plugin_auth_status(store, "slow"), true); });
}

TEST_F(AuthProbeTest, ListsThePluginsNotSignedInInListingOrder) {
    for (const char* slug : {"a-out", "b-in", "c-out", "d-out", "e-out", "f-locked"}) {
        const std::string s = slug;
        // Only b-in ends with "in" and answers true.
        const std::string answer = s.ends_with("in") ? "true" : "false";
        add(s, status_auth("L-" + s),
            s.ends_with("locked") ? "echo keyring >&2\nexit 2\n" : "echo '{\"authenticated\":" + answer + "}'\n");
    }
    add("g-none", "", "exit 1\n");
    std::vector<std::string> slugs;
    for (const auto& p : plugins_needing_auth(store)) {
        slugs.push_back(p.slug);
        EXPECT_EQ(p.label, "L-" + p.slug);
        EXPECT_EQ(p.description, "d");
    }
    // An inconclusive answer counts as not signed in.
    EXPECT_EQ(slugs, (std::vector<std::string>{"a-out", "c-out", "d-out", "e-out", "f-locked"}));
    // Conclusive answers are kept: a plugin that signs in meanwhile stays listed until it is probed again.
    add("a-out", status_auth("L-a-out"), "echo '{\"authenticated\":true}'\n");
    // The script now answers true, but the false kept from the listing above is returned without
    // running it.
    EXPECT_FALSE(check_plugin_auth(store, "a-out"));
    EXPECT_TRUE(check_plugin_auth(store, "b-in"));
}

}  // namespace
}  // namespace orvo::qapp
