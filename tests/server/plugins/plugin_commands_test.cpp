// The plugin commands the routes run, with the scripted demo plugin as a
// real child process: its declared routes under /plugins/{slug}/api/ (the
// body on standard input, the answer from standard output, failures, the
// time limit, output larger than a pipe) and the generate steps of its
// setup wizard (the values filled in as single arguments).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "plugin_routes_fixture.h"
#include "server/plugins/plugin_commands.h"
#include "support/eventually.h"

namespace orvo::server::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using orvo::test::demo_log_lines;

// Runs against an installed copy of the demo plugin, so a test may rewrite the manifest without
// touching the source. The plugin's script logs its calls, arguments, input and environment names
// in folder_, and the tests compare those lines with the HTTP answers.
class PluginCommandsTest : public PluginRoutesTest {
protected:
    void SetUp() override {
        PluginRoutesTest::SetUp();
        if (HasFatalFailure()) return;
        folder_ = orvo::test::install_demo_plugin(user_dir());
    }

    // Changes the copied manifest before the routes start.
    void edit_manifest(const std::function<void(json&)>& change) {
        // The input stream is a temporary that closes at the end of this statement, so the file
        // has been read in full before the write below truncates it.
        json m = json::parse(std::ifstream(folder_ / "plugin.json"));
        change(m);
        std::ofstream(folder_ / "plugin.json") << m.dump();
    }

    fs::path folder_;
};

TEST_F(PluginCommandsTest, ARouteGetsTheBodyOnItsInputAndAnswersItsOutputAsJson) {
    start();
    // The query string plays no part in finding the declared route.
    auto res = post("/plugins/demo/api/echo?ignored=1", R"({"b":1,"a":2})");
    EXPECT_EQ(res.status, 200) << res.body;
    // The answer has its keys sorted because the output was parsed and written again as JSON,
    // while the log line below shows that the command's input kept the client's own order.
    EXPECT_EQ(res.body, R"({"a":2,"b":1})");
    EXPECT_EQ(demo_log_lines(folder_, "stdin: "), std::vector<std::string>{R"({"b":1,"a":2})"});
    EXPECT_EQ(demo_log_lines(folder_, "call: "), std::vector<std::string>{"route echo"});

    // Text that is no JSON value comes back trimmed as "output".
    res = post("/plugins/demo/api/echo", "  hello there \n");
    EXPECT_EQ(ok_json(res), json({{"output", "hello there"}}));
    res = post("/plugins/demo/api/echo", "7");
    // A bare number is a complete JSON value, so it is passed on as it is and not wrapped in
    // "output".
    EXPECT_EQ(res.body, "7");
}

TEST_F(PluginCommandsTest, OnlyTheDeclaredMethodAndPathMatch) {
    edit_manifest([](json& m) {
        // The lower-case method has to match a POST request too.
        m["capabilities"]["routes"].push_back({{"path", "//twice"}, {"method", "post"}, {"command", "route echo"}});
        // This duplicate runs the failing command, which would answer 500, so the 200 expected
        // below proves that the earlier entry was taken.
        m["capabilities"]["routes"].push_back({{"path", "twice"}, {"method", "POST"}, {"command", "route fail"}});
    });
    start();
    // The last case decodes to a slug with a space, which is refused as malformed with 400 rather
    // than looked up and answered with 404.
    const std::vector<std::tuple<std::string, std::string, int>> cases = {
        {"POST", "/plugins/demo/api/twice", 200},   // slashes before the declared path do not count; first wins
        {"GET", "/plugins/demo/api/echo", 404},     // declared for POST only
        {"POST", "/plugins/demo/api/Echo", 404},    // case-sensitive
        {"POST", "/plugins/demo/api/echo/", 404},   // a trailing slash is another path
        {"POST", "/plugins/demo/api/missing", 404},
        {"POST", "/plugins/nope/api/echo", 404},
        {"POST", "/plugins/a%20b/api/echo", 400},
    };
    for (const auto& [method, path, status] : cases) {
        auto res = send(method, path, "{}");
        EXPECT_EQ(res.status, status) << method << " " << path << ": " << res.body;
    }
    EXPECT_EQ(body_json(send("GET", "/plugins/demo/api/echo", "")), json({{"error", "not found"}}));
}

TEST_F(PluginCommandsTest, AFailingRouteAnswersItsTrimmedErrorOutput) {
    start();
    auto res = post("/plugins/demo/api/fail", "{}");
    EXPECT_EQ(res.status, 500);
    // Only the text the command wrote as its error follows the fixed prefix, with the line end
    // removed.
    EXPECT_EQ(body_json(res), json({{"error", "route handler failed: boom"}}));
}

TEST_F(PluginCommandsTest, ARouteOverItsLimitIsKilled) {
    // One second keeps the test short; the limit comes from the plugin's own manifest.
    edit_manifest([](json& m) { m["permissions"] = {{"maxTimeoutSeconds", 1}}; });
    start();
    auto res = post("/plugins/demo/api/sleep", "{}");
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(body_json(res), json({{"error", "route handler timed out"}}));
    // The script leaves its process id in this file. The check for an empty text comes first
    // because stoi throws on one.
    const std::string pid_text = orvo::test::read_file(folder_ / "sleep.pid");
    ASSERT_FALSE(pid_text.empty());
    const pid_t pid = std::stoi(pid_text);
    // Signal 0 delivers nothing and only asks whether the process exists. An ended child that
    // nobody has waited for would still be found, so ESRCH means it was both killed and reaped.
    EXPECT_TRUE(orvo::test::eventually([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; })) << pid;
}

TEST_F(PluginCommandsTest, ARouteThatWritesMoreThanAPipeHoldsBeforeReadingItsInputFinishes) {
    start();
    // The body is 524288 bytes and the output 1048576, while a Linux pipe holds 65536 by default.
    // If the server wrote the whole body before reading any output, both sides would block: the
    // plugin on its full output, the server on its full input.
    const std::string body(512 * 1024, 'y');
    auto res = post("/plugins/demo/api/flood", body);
    ASSERT_EQ(res.status, 200);
    const json out = body_json(res);
    // A run of x is no JSON value, so it arrives under "output"; comparing the full text also
    // shows that nothing was cut off.
    EXPECT_EQ(out["output"].get<std::string>(), std::string(1 << 20, 'x'));
}

TEST_F(PluginCommandsTest, SavedSettingsReachTheNextCommandAndTheServersOwnVariablesDoNot) {
    // Set before the server starts, so it is part of the environment from which the plugin's own
    // is made.
    env_.set("MCP_ENCRYPTION_KEY", "server-secret");
    start();
    ASSERT_EQ(put("/plugins/demo/config", R"({"API_URL":"https://saved","API_TOKEN":"t0k"})").status, 200);
    EXPECT_EQ(ok_json(get("/plugins/demo/api/env")), json({{"API_URL", "https://saved"}}));
    // The token reaches the command in plain form, as it was sent to the config route.
    EXPECT_EQ(demo_log_lines(folder_, "value: API_TOKEN="), std::vector<std::string>{"t0k"});
    const auto names = demo_log_lines(folder_, "env: ");
    // One command ran, and it logged its variable names on a single line, so one search covers
    // them all.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].find("MCP_ENCRYPTION_KEY"), std::string::npos) << names[0];
}

TEST_F(PluginCommandsTest, AGenerateStepRunsWithItsValuesAsSingleArguments) {
    start();
    // The label holds a space on purpose: splitting the command after filling in the values, or
    // passing it through a shell, would turn "a b" into two arguments.
    auto res = post("/plugins/demo/setup", R"({"stepIndex":1,"values":{"name":"demo","label":"a b"}})");
    EXPECT_EQ(ok_json(res), json({{"ok", true}, {"output", "--name=demo\na b\n"}, {"outputFormat", "text"}}));
    EXPECT_EQ(demo_log_lines(folder_, "arg: "), (std::vector<std::string>{"gen", "--name=demo", "a b"}));

    // Without values the placeholders stay as they are.
    res = post("/plugins/demo/setup", R"({"stepIndex":1})");
    // Leaving out the values is no error, while leaving out the step index is refused with 422.
    EXPECT_EQ(ok_json(res)["output"], "--name={{name}}\n{{label}}\n");
}

TEST_F(PluginCommandsTest, SetupStepRefusals) {
    start();
    // The demo has two steps, so the valid indexes are 0 and 1: index 0 exists but is of another
    // kind, and index 2 is the first one past the end.
    const std::vector<std::tuple<std::string, std::string, int, std::string>> cases = {
        {"demo", R"({"stepIndex":0})", 500, R"({"error":"step 0 is not a Generate step"})"},
        {"demo", R"({"stepIndex":2})", 500, R"x({"error":"step index 2 out of range (have 2 steps)"})x"},
        {"nope", R"({"stepIndex":0})", 404, R"({"error":"not found"})"},
    };
    for (const auto& [slug, body, status, answer] : cases) {
        auto res = post("/plugins/" + slug + "/setup", body);
        EXPECT_EQ(res.status, status) << body;
        EXPECT_EQ(res.body, answer) << body;
    }
    // A body of the wrong shape gets 422: first no step index, then a value that is a number
    // instead of a string.
    EXPECT_EQ(post("/plugins/demo/setup", R"({"values":{}})").status, 422);
    EXPECT_EQ(post("/plugins/demo/setup", R"({"stepIndex":1,"values":{"name":1}})").status, 422);
    // The manifest changes while the server runs, and the next request already answers by the new
    // content.
    edit_manifest([](json& m) { m.erase("setup"); });
    EXPECT_EQ(post("/plugins/demo/setup", R"({"stepIndex":0})").body,
              R"({"error":"plugin 'demo' has no setup wizard declared"})");
}

TEST(SetupPlaceholders, OnePassFromLeftToRight) {
    // The value of "a" is itself a placeholder, which would show up as "B" if the result were
    // scanned a second time.
    const std::map<std::string, std::string> values = {{"a", "{{b}}"}, {"b", "B"}, {"dir", "/x y"}};
    // Text that is not a complete, known placeholder has to come through unchanged. With three
    // braces, starting one brace later would find "b" and give {B}, which is not what is expected.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"--out={{dir}}", "--out=/x y"},
        {"{{a}}{{b}}", "{{b}}B"},  // an inserted value is not filled again
        {"{{unknown}}-{{b}}", "{{unknown}}-B"},
        {"{{b", "{{b"},
        {"{{{b}}}", "{{{b}}}"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(fill_setup_placeholders(text, values), expected) << text;
}

}  // namespace
}  // namespace orvo::server::test
