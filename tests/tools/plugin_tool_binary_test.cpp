// The real program with user plugins (flat folders: plugin.json beside an
// executable named by the slug) and a scripted model over /ws: what the
// model is offered as the `plugin` tool, and a command it asks for run as
// the plugin's own process.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qapp/plugin_fixture.h"
#include "support/fake_http_server.h"
#include "support/model_requests.h"
#include "support/openai_sse.h"
#include "support/orvo_process.h"
#include "support/program_provider.h"
#include "support/ws_session.h"

namespace orvo::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

using qapp::test_plugins::add_flat_plugin;

// Asks for one `plugin` call with `args` (none: answers at once), then "Done.".
struct ScriptedModel {
    test::FakeHttpServer vendor;
    // Guards call_args, which the test changes while the server's handler may be reading it.
    std::mutex mu;
    // Starts as null, which makes the model answer without asking for a tool.
    json call_args;
    ScriptedModel() {
        // The handler keeps a pointer to this object, so the model must stay in place for as long
        // as the server can take requests.
        vendor.set_handler([this](const test::RecordedRequest& req) {
            if (req.method != "POST" || req.target != "/v1/chat/completions")
                return test::ScriptedResponse::text(404, R"({"error":{"message":"no such route"}})", "application/json");
            std::lock_guard lock(mu);
            // A tool message in the request means that the call has already been made. Without
            // this check the model would ask for the same call again on every round and the chat
            // would not complete.
            if (test::is_side_call(req.body) || call_args.is_null() || req.body.find(R"("role":"tool")") != std::string::npos)
                return test::ScriptedResponse::split_at(test::sse_text_answer("Done."), {});
            return test::ScriptedResponse::split_at(
                test::sse_tool_calls_answer(json::array({test::sse_tool_call(0, "c1", "plugin", call_args)})), {});
        });
    }
    // The `plugin` tool as the last run's first request offered it.
    json offered_plugin_tool() {
        // Gives null when no turn was recorded or no tool is called "plugin", so callers check for
        // null before they index into the result.
        const auto turns = test::turn_requests(vendor.requests());
        if (turns.empty()) return nullptr;
        const json body = json::parse(turns.back().body, nullptr, false);
        for (const auto& t : body.value("tools", json::array()))
            if (t["function"].value("name", "") == "plugin") return t["function"];
        return nullptr;
    }
};

// Sends one prompt and waits until the chat completes. It returns false if the connection fails,
// nothing arrives for 60 seconds, or 10,000 frames pass without completion. The session name is
// pasted into the JSON as it is, so it must not contain characters that need escaping.
bool chat(std::uint16_t port, const std::string& session) {
    test::WsSession ws(port);
    if (!ws.ok()) return false;
    ws.send(R"({"type":"chat","message_id":")" + session + R"(","data":{"prompt":"Hello","session_id":")" + session +
            R"("}})");
    for (int frames = 0; frames < 10'000; ++frames) {
        auto t = ws.next_text(60s);
        if (!t) return false;
        // Other frame types, and frames with no type, are passed over.
        if (json::parse(*t).value("type", "") == "chat_complete") return true;
    }
    return false;
}

TEST(PluginToolProgram, OfferedAsThePluginsAreAndRunsTheirCommands) {
    ScriptedModel model;
    test::OrvoProcess::Options options;
    // Set in the program's own environment, so that the child's saved environment can later be
    // checked for both the name and the value.
    options.env["ORVO_TEST_SECRET_TOKEN"] = "must-not-reach-plugins";
    test::OrvoProcess orvo(options);
    ASSERT_TRUE(orvo.running()) << orvo.error();
    // The scripted server has to be registered as the provider before the first chat, or the
    // prompt would not reach it.
    auto created = test::add_compatible_provider(orvo, model.vendor.url("/v1"), "sk-plugins");
    ASSERT_TRUE(created && created->status == 200);

    // The first chat runs before any plugin folder exists and records the empty form of the tool
    // for comparison.
    ASSERT_TRUE(chat(orvo.port(), "none-installed")) << orvo.output();
    json offered = model.offered_plugin_tool();
    ASSERT_FALSE(offered.is_null()) << orvo.output();
    EXPECT_EQ(offered["description"].get<std::string>().size(), 265u);
    EXPECT_EQ(offered["parameters"]["properties"]["resource"]["enum"], json::array());

    // The clients hear of each plugin that arrives; by then the tool's
    // definition names it.
    test::WsSession events(orvo.port());
    ASSERT_TRUE(events.ok()) << events.failure();
    const fs::path plugins = orvo.home() / "user" / "plugins";
    // The script saves its arguments, folder and environment under relative names, so the files
    // land in its working folder. The bar after each argument makes the splits visible.
    add_flat_plugin(plugins, "acme", R"(,"interfaceBindings":{"ledger.bill.create":"bills create"})",
               "printf '%s|' \"$@\" > args\npwd > cwd\nenv > env\necho acme-ran\n");
    fs::create_directories(plugins / "acme" / "skills" / "acme-reports");
    std::ofstream(plugins / "acme" / "skills" / "acme-reports" / "SKILL.md")
        << "---\nname: reports\ndescription: Monthly reports\n---\nUsage.\n";
    // Its script prints "authenticated": false whatever it is asked, so the status check finds no
    // sign-in and the plugin and its bound operation must stay out of the offer.
    add_flat_plugin(plugins, "locked",
               R"(,"auth":{"type":"oauth","label":"L","description":"d","commands":{"login":"login","status":"status"}},)"
               R"("interfaceBindings":{"ledger.bill.pay":"pay"})",
               "echo '{\"authenticated\":false}'\n");
    // A set is used so that several frames about one plugin count once; the loop waits for two
    // different slugs.
    std::set<std::string> arrived;
    for (int frames = 0; frames < 10'000 && arrived.size() < 2; ++frames) {
        auto t = events.next_text(30s);
        ASSERT_TRUE(t) << orvo.output();
        auto f = json::parse(*t);
        if (f.value("type", "") == "plugin_changed") arrived.insert(f["data"].value("slug", ""));
    }
    {
        // Set after the first chat, so the second one is the first to request a tool call.
        std::lock_guard lock(model.mu);
        model.call_args = {{"resource", "acme"}, {"command", "ACME reports list --since 'last week'"}};
    }
    // A new session starts with no tool message in its history, which the scripted model needs to
    // see before it will make the call.
    ASSERT_TRUE(chat(orvo.port(), "acme-installed")) << orvo.output();
    offered = model.offered_plugin_tool();
    ASSERT_FALSE(offered.is_null());
    const std::string description = offered["description"];
    EXPECT_NE(description.find("### acme\n"), std::string::npos) << description;
    EXPECT_NE(description.find("  - reports — Monthly reports\n"), std::string::npos) << description;
    EXPECT_NE(description.find("  - ledger.bill.create  (via acme)\n"), std::string::npos) << description;
    EXPECT_EQ(description.find("locked"), std::string::npos) << description;
    EXPECT_EQ(offered["parameters"]["properties"]["resource"]["enum"], json({"acme"}));

    // The command runs in a data folder apart from the folder that holds the plugin's executable.
    const fs::path data = orvo.home() / "appdata" / "plugins" / "acme";
    // Four arguments, each closed by a bar: the leading plugin name is gone and "last week" is
    // still one argument.
    EXPECT_EQ(test::read_file(data / "args"), "reports|list|--since|last week|");
    EXPECT_EQ(test::read_file(data / "cwd"), data.string() + "\n");
    const std::string env = test::read_file(data / "env");
    // The saved file holds values as well as names, so both halves of the variable are looked for.
    for (const char* gone : {"ORVO_TEST_SECRET_TOKEN", "must-not-reach"}) EXPECT_EQ(env.find(gone), std::string::npos) << gone;
    // The command's output went back to the model.
    const auto turns = test::turn_requests(model.vendor.requests());
    ASSERT_FALSE(turns.empty());
    // The last turn request carries the tool's result, since the model is asked again once the
    // command has finished.
    EXPECT_NE(turns.back().body.find("acme-ran"), std::string::npos);
    EXPECT_TRUE(orvo.stop());
}

// A command that lost its sign-in in an interactive chat: the plugin's own
// sign-in runs, the clients get its address, and the command runs again.
TEST(PluginToolProgram, ALostSignInIsHealedInAChat) {
    ScriptedModel model;
    test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    auto created = test::add_compatible_provider(orvo, model.vendor.url("/v1"), "sk-sign-in");
    ASSERT_TRUE(created && created->status == 200);
    // The marker file signed_in ties the three commands together. Until login creates it, status
    // reports no sign-in and fetch fails with a 401 on stderr; afterwards both succeed. The marker
    // has a relative name, so the commands must run in the same folder.
    add_flat_plugin(orvo.home() / "user" / "plugins", "sec",
               R"(,"auth":{"type":"oauth","label":"Sec account","description":"d",)"
               R"("commands":{"login":"login","status":"status"}})",
               "case \"$1\" in\n"
               "  status) if [ -e signed_in ]; then echo '{\"authenticated\":true}'; else echo '{\"authenticated\":false}'; fi;;\n"
               "  login) echo 'Visit <https://auth.example/dev?c=1> now'; touch signed_in;;\n"
               "  fetch) if [ -e signed_in ]; then echo healed-data; else echo 'HTTP 401 Unauthorized' >&2; exit 1; fi;;\n"
               "esac\n");
    // The restart makes the program find the plugin as it starts, so there is no need to wait for
    // a frame announcing it. The port is read again afterwards.
    ASSERT_TRUE(orvo.restart()) << orvo.error();
    {
        std::lock_guard lock(model.mu);
        model.call_args = {{"resource", "sec"}, {"command", "fetch"}};
    }
    // The chat is driven by hand here because the frames that arrive before completion have to be
    // kept.
    test::WsSession ws(orvo.port());
    ASSERT_TRUE(ws.ok()) << ws.failure();
    ws.send(R"({"type":"chat","message_id":"m1","data":{"prompt":"Hello","session_id":"sign-in"}})");
    std::vector<json> auth_frames;
    bool complete = false;
    for (int frames = 0; frames < 10'000 && !complete; ++frames) {
        auto t = ws.next_text(60s);
        ASSERT_TRUE(t) << orvo.output();
        auto f = json::parse(*t);
        const std::string type = f.value("type", "");
        // The re-authentication request does not share the "plugin_auth" prefix, so it needs its
        // own comparison.
        if (type.starts_with("plugin_auth") || type == "plugin_reauth_request") auth_frames.push_back(f);
        complete = type == "chat_complete";
    }
    // Exactly three frames, in the order request, address, completion; a second sign-in attempt
    // would add more. The check also stops the test before the indexing below could go out of
    // range.
    ASSERT_EQ(auth_frames.size(), 3u) << orvo.output();
    EXPECT_EQ(auth_frames[0]["type"], "plugin_reauth_request");
    EXPECT_EQ(auth_frames[0]["data"], (json{{"label", "Sec account"}, {"plugin", "sec"}}));
    EXPECT_EQ(auth_frames[1]["type"], "plugin_auth_url");
    // The address is picked out of the login output without its angle brackets or the words around
    // it.
    EXPECT_EQ(auth_frames[1]["data"], (json{{"plugin", "sec"}, {"url", "https://auth.example/dev?c=1"}}));
    EXPECT_EQ(auth_frames[2]["type"], "plugin_auth_complete");
    const auto turns = test::turn_requests(model.vendor.requests());
    ASSERT_FALSE(turns.empty());
    // The first fetch can print nothing but the 401, so this text shows that the command was run
    // again after the sign-in and that the second result reached the model.
    EXPECT_NE(turns.back().body.find("healed-data"), std::string::npos);
    EXPECT_TRUE(orvo.stop());
}

}  // namespace
}  // namespace orvo::tools
