// The real program with plugins in its user folder: a pre-send filter hook
// rewrites the system prompt the model receives, running as the plugin's own
// process with its arguments, data folder and composed environment; a
// post-receive filter that keeps failing is disabled after three chats.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <vector>
#include <string>

#include <nlohmann/json.hpp>

#include "plugin_fixture.h"
#include "support/eventually.h"
#include "support/fake_http_server.h"
#include "support/log_capture.h"
#include "support/model_requests.h"
#include "support/openai_sse.h"
#include "support/orvo_process.h"
#include "support/process_state.h"
#include "support/program_provider.h"
#include "support/ws_session.h"

namespace orvo::qapp {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

void add_plugin(const fs::path& plugins, const std::string& slug, const std::string& hook, const std::string& script) {
    test_plugins::add_flat_plugin(plugins, slug, R"(,"capabilities":{"hooks":[)" + hook + "]}", script);
}

// A model that answers every chat "Done.".
void answer_done(test::FakeHttpServer& vendor) {
    vendor.set_handler([](const test::RecordedRequest& req) {
        if (req.method != "POST" || req.target != "/v1/chat/completions")
            return test::ScriptedResponse::text(404, R"({"error":{"message":"no such route"}})", "application/json");
        return test::ScriptedResponse::split_at(test::sse_text_answer("Done."), {});
    });
}

// A model that asks for tool_search first and answers "Done." once the
// tool's result is in.
void ask_for_a_tool_then_answer(test::FakeHttpServer& vendor) {
    vendor.set_handler([](const test::RecordedRequest& req) {
        if (req.method != "POST" || req.target != "/v1/chat/completions")
            return test::ScriptedResponse::text(404, R"({"error":{"message":"no such route"}})", "application/json");
        const bool answered = req.body.find(R"("role":"tool")") != std::string::npos;
        if (answered) return test::ScriptedResponse::split_at(test::sse_text_answer("Done."), {});
        return test::ScriptedResponse::split_at(
            test::sse_tool_calls_answer(json::array({test::sse_tool_call(0, "c1", "tool_search", {{"query", "q"}})})),
            {});
    });
}

// A steering hook that adds the directive "STEER-MARK" and a tool gate that
// blocks every call with "GATE-BLOCKED"; each keeps its input in "stdin".
void add_steer_and_gate(const fs::path& plugins) {
    add_plugin(
        plugins, "steer", R"({"hook":"steering.generate","hookType":"filter","command":"steer"})",
        "cat > stdin\necho '{\"payload\":{\"directives\":[{\"label\":\"Plugin\",\"content\":\"STEER-MARK\"}]}}'\n");
    add_plugin(plugins, "gate", R"({"hook":"tool.pre_execute","hookType":"filter","command":"gate"})",
               "cat > stdin\necho '{\"payload\":{\"blocked\":true,\"blocked_message\":\"GATE-BLOCKED\"}}'\n");
}

bool chat_on(test::WsSession& ws, const std::string& session) {
    return ws.chat(session, "Hello", session) &&
           ws.frames_until([](const json& f) { return test::is_frame(f, "chat_complete"); }).reached;
}

bool chat(std::uint16_t port, const std::string& session) {
    test::WsSession ws(port);
    return ws.ok() && chat_on(ws, session);
}

// The next "plugin_changed" frame's data.
json next_plugin_change(test::WsTestClient& ws) {
    for (int frames = 0; frames < 10'000; ++frames) {
        auto t = ws.next_text(30s);
        if (!t) return nullptr;
        auto f = json::parse(*t);
        if (f.value("type", "") == "plugin_changed") return f["data"];
    }
    return nullptr;
}

std::size_t requests_with(const test::FakeHttpServer& vendor, const std::string& text) {
    std::size_t n = 0;
    for (const auto& req : test::turn_requests(vendor.requests()))
        if (req.body.find(text) != std::string::npos) ++n;
    return n;
}

TEST(PluginHooksProgram, FilterHooksRunAsPluginProcessesInChats) {
    test::FakeHttpServer vendor;
    answer_done(vendor);
    test::OrvoProcess::Options options;
    options.env["NODE_OPTIONS"] = "--require /nowhere.js";
    options.env["LD_BIND_NOW"] = "1";
    options.env["ORVO_TEST_SECRET_TOKEN"] = "must-not-reach-plugins";
    test::OrvoProcess orvo(options);
    ASSERT_TRUE(orvo.running()) << orvo.error();
    auto created = test::add_compatible_provider(orvo, vendor.url("/v1"), "sk-hooks");
    ASSERT_TRUE(created && created->status == 200);

    const fs::path plugins = orvo.home() / "user" / "plugins";
    add_plugin(plugins, "rewriter",
               R"({"hook":"message.pre_send","hookType":"filter","command":"pre-send --mode 'a b'","timeoutMs":400})",
               "printf '%s|' \"$@\" > args\npwd > cwd\nenv > env\ncat > stdin\n"
               "echo '{\"payload\":{\"system_prompt\":\"PLUGIN PROMPT\",\"message_count\":1}}'\n");
    add_plugin(plugins, "broken", R"({"hook":"message.post_receive","hookType":"filter","command":"post"})",
               "echo run >> runs\necho boom >&2\nexit 1\n");
    ASSERT_TRUE(orvo.restart()) << orvo.error();
    EXPECT_NE(orvo.output().find("registered plugin hook"), std::string::npos) << orvo.output();

    for (int i = 0; i < 4; ++i) ASSERT_TRUE(chat(orvo.port(), "hooks-" + std::to_string(i))) << orvo.output();

    const fs::path data = orvo.home() / "appdata" / "plugins" / "rewriter";
    EXPECT_EQ(fs::status(data).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(test::read_file(data / "args"), "pre-send|--mode|a b|");
    EXPECT_EQ(test::read_file(data / "cwd"), data.string() + "\n");
    auto stdin_json = json::parse(test::read_file(data / "stdin"));
    EXPECT_TRUE(stdin_json["system_prompt"].is_string());
    EXPECT_TRUE(stdin_json["message_count"].is_number_unsigned());
    const std::string env = test::read_file(data / "env");
    EXPECT_NE(env.find("ORVO_DATA_DIR=" + data.string() + "\n"), std::string::npos) << env;
    EXPECT_NE(env.find("REWRITER_BIN=" + (plugins / "rewriter" / "rewriter").string() + "\n"), std::string::npos);
    EXPECT_NE(env.find("\nPATH="), std::string::npos);
    for (const char* gone : {"LD_", "NODE_OPTIONS", "BASH_FUNC_", "ORVO_TEST_SECRET_TOKEN", "must-not-reach", "ORVO_HOME"})
        EXPECT_EQ(env.find(gone), std::string::npos) << gone << "\n" << env;

    EXPECT_EQ(requests_with(vendor, "PLUGIN PROMPT"), 4u);

    const std::string out = orvo.output();
    EXPECT_EQ(test::LogCapture::count(out, "hook filter error"), 3u) << out;
    EXPECT_EQ(test::LogCapture::count(out, "plugin 'broken' hook exited exit status: 1: boom"), 3u);
    EXPECT_EQ(test::LogCapture::count(out, "hook disabled after 3 consecutive failures (recovery in 5m)"), 1u);
    EXPECT_EQ(test::read_file(orvo.home() / "appdata/plugins/broken/runs"), "run\nrun\nrun\n");
    auto status = orvo.stop();
    EXPECT_TRUE(status && WIFEXITED(*status)) << out;
}

// The steering, tool-gate and turn hook points reached from plugins in one
// chat whose model asks for a tool: the steering hook's directive reaches the
// model as a reminder, the gate blocks the call with its own text, and a turn
// action that hangs is cut off at the dispatch time-out and killed.
TEST(PluginHooksProgram, SteeringToolGateAndTurnHooksFromPlugins) {
    test::FakeHttpServer vendor;
    ask_for_a_tool_then_answer(vendor);
    test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    auto created = test::add_compatible_provider(orvo, vendor.url("/v1"), "sk-points");
    ASSERT_TRUE(created && created->status == 200);
    const fs::path plugins = orvo.home() / "user" / "plugins";
    add_steer_and_gate(plugins);
    add_plugin(plugins, "sleeper", R"({"hook":"agent.turn","hookType":"action","command":"turn"})",
               "echo $$ >> pids\nexec sleep 30\n");
    ASSERT_TRUE(orvo.restart()) << orvo.error();

    // A plugin's process that misses the 500 ms dispatch limit (a sanitizer
    // build on a busy machine) leaves its hook out of that call, and the log
    // says so: then the chat is tried again, up to three times (a hook that
    // fails three times in a row sits out), until both hooks answered in it.
    std::size_t chats = 0, missed = 0;
    bool steered = false, gated = false;
    while (chats < 3 && !(steered && gated)) {
        ASSERT_TRUE(chat(orvo.port(), "points-" + std::to_string(++chats))) << orvo.output();
        const auto turns = test::turn_requests(vendor.requests());
        ASSERT_EQ(turns.size(), 2 * chats) << orvo.output();
        const bool steer = turns[2 * chats - 2].body.find("Plugin: STEER-MARK") != std::string::npos;
        const bool gate = turns[2 * chats - 1].body.find("GATE-BLOCKED") != std::string::npos;
        steered = steered || steer;
        gated = gated || gate;
        missed += !steer + !gate;
    }
    EXPECT_TRUE(steered) << orvo.output();
    EXPECT_TRUE(gated) << orvo.output();
    EXPECT_GE(test::LogCapture::count(orvo.output(), "hook filter timed out"), missed) << orvo.output();
    const fs::path data = orvo.home() / "appdata" / "plugins";
    auto steer_in = json::parse(test::read_file(data / "steer" / "stdin"));
    EXPECT_FALSE(steer_in.value("session_id", "").empty()) << steer_in.dump();
    EXPECT_TRUE(steer_in["iteration"].is_number_unsigned());
    auto gate_in = json::parse(test::read_file(data / "gate" / "stdin"));
    EXPECT_EQ(gate_in["tool_name"], "tool_search") << gate_in.dump();

    const std::string out = orvo.output();
    EXPECT_GE(test::LogCapture::count(out, "hook action timed out (500ms)"), 1u) << out;
    std::vector<pid_t> pids;
    std::istringstream lines(test::read_file(data / "sleeper" / "pids"));
    for (std::string line; std::getline(lines, line);) pids.push_back(std::stoi(line));
    ASSERT_FALSE(pids.empty());
    for (pid_t pid : pids) EXPECT_TRUE(test::eventually([pid] { return ::kill(pid, 0) != 0; }, 5s)) << pid;
    EXPECT_TRUE(orvo.stop());
}

// A login shell whose start-up files hang (a stale lock, say) holds neither
// the first chat nor its plugin hooks: the chat's steering and gate hooks
// answer in it while the shell is still reading its profile, long before the
// program gives up on the shell.
TEST(PluginHooksProgram, AFirstChatAndItsHooksGoAheadWhileTheLoginShellHangs) {
    test::TempDir user_home;
    const fs::path shell_pid = user_home / "shell.pid";
    const fs::path open = user_home / "open";
    const std::string profile =
        "echo $$ > '" + shell_pid.string() + "'\nwhile [ ! -e '" + open.string() + "' ]; do sleep 0.05; done\n";
    for (const char* name : {".profile", ".bash_profile", ".zprofile"}) user_home.write(name, profile);
    test::FakeHttpServer vendor;
    ask_for_a_tool_then_answer(vendor);
    test::OrvoProcess::Options options;
    options.env["HOME"] = user_home.path().string();
    test::OrvoProcess orvo(options);
    ASSERT_TRUE(orvo.running()) << orvo.error();
    auto created = test::add_compatible_provider(orvo, vendor.url("/v1"), "sk-slow-shell");
    ASSERT_TRUE(created && created->status == 200);
    const fs::path plugins = orvo.home() / "user" / "plugins";
    add_steer_and_gate(plugins);
    // The first start's shell has written its id (and ends with that start).
    ASSERT_TRUE(test::eventually([&] { return !test::read_file(shell_pid).empty(); })) << orvo.output();
    fs::remove(shell_pid);
    ASSERT_TRUE(orvo.restart()) << orvo.error();
    ASSERT_TRUE(test::eventually([&] { return !test::read_file(shell_pid).empty(); })) << orvo.output();
    const pid_t shell = std::stoi(test::read_file(shell_pid));

    ASSERT_TRUE(chat(orvo.port(), "first")) << orvo.output();
    const auto turns = test::turn_requests(vendor.requests());
    ASSERT_EQ(turns.size(), 2u) << orvo.output();
    EXPECT_NE(turns[0].body.find("Plugin: STEER-MARK"), std::string::npos) << orvo.output();
    EXPECT_NE(turns[1].body.find("GATE-BLOCKED"), std::string::npos) << orvo.output();
    EXPECT_FALSE(test::process_gone(shell)) << "the chat waited for the login shell\n" << orvo.output();
    EXPECT_EQ(test::LogCapture::count(orvo.output(), "hook filter timed out"), 0u) << orvo.output();

    user_home.write("open", "");
    EXPECT_TRUE(test::eventually([shell] { return test::process_gone(shell); }, 10s));
    EXPECT_TRUE(orvo.stop());
}

// A plugin moved into the user folder while the program runs is announced
// and its hook runs first in the next chat, its answer the next hook's
// input; once removed it is announced again and runs no more.
TEST(PluginHooksProgram, PluginsMovedInAndOutWhileRunning) {
    test::FakeHttpServer vendor;
    answer_done(vendor);
    test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    auto created = test::add_compatible_provider(orvo, vendor.url("/v1"), "sk-hot");
    ASSERT_TRUE(created && created->status == 200);
    const fs::path plugins = orvo.home() / "user" / "plugins";
    // The later hook appends to whatever system prompt it is given.
    add_plugin(plugins, "suffix", R"({"hook":"message.pre_send","hookType":"filter","command":"x"})",
               "sed 's/\"system_prompt\":\"\\([^\"]*\\)\"/\"system_prompt\":\"\\1 SUFFIXED\"/'\n");
    ASSERT_TRUE(orvo.restart()) << orvo.error();

    test::WsSession ws(orvo.port());
    ASSERT_TRUE(ws.ok()) << ws.failure();
    const fs::path staging = orvo.home() / "staging";
    add_plugin(staging, "early",
               R"({"hook":"message.pre_send","hookType":"filter","priority":5,"command":"x"})",
               "cat > /dev/null\necho '{\"payload\":{\"system_prompt\":\"EARLY\",\"message_count\":1}}'\n");
    fs::rename(staging / "early", plugins / "early");
    auto added = next_plugin_change(ws);
    EXPECT_EQ(added, (json{{"slug", "early"}, {"action", "added"}})) << orvo.output();
    ASSERT_TRUE(chat_on(ws, "hot-1"));
    EXPECT_EQ(requests_with(vendor, "EARLY SUFFIXED"), 1u) << orvo.output();

    fs::remove_all(plugins / "early");
    auto removed = next_plugin_change(ws);
    EXPECT_EQ(removed, (json{{"slug", "early"}, {"action", "removed"}}));
    ASSERT_TRUE(chat_on(ws, "hot-2"));
    EXPECT_EQ(requests_with(vendor, "EARLY"), 1u);
    ws.close();
    EXPECT_TRUE(orvo.stop());
}

// A prompt naming a plugin's slash command is answered by the plugin's own
// process; the model is not asked.
TEST(PluginHooksProgram, ASlashCommandIsAnsweredByItsPlugin) {
    test::FakeHttpServer vendor;
    answer_done(vendor);
    test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    auto created = test::add_compatible_provider(orvo, vendor.url("/v1"), "sk-slash");
    ASSERT_TRUE(created && created->status == 200);
    const fs::path dir = orvo.home() / "user" / "plugins" / "deployer";
    fs::create_directories(dir);
    std::ofstream(dir / "plugin.json") << test_plugins::manifest(
        "deployer", "1.0.0",
        R"(,"capabilities":{"commands":[{"name":"deploy","description":"d","command":"run --to","slash":true}]})");
    std::ofstream(dir / "deployer") << "#!/bin/sh\nprintf 'deployed %s %s' \"$2\" \"$3\"\n";
    fs::permissions(dir / "deployer", fs::perms::owner_all);

    test::WsSession ws(orvo.port());
    ASSERT_TRUE(ws.ok()) << ws.failure();
    ws.send(R"({"type":"chat","message_id":"m1","data":{"prompt":"/deploy prod ","session_id":"slash-1"}})");
    std::vector<std::string> types;
    std::string content;
    for (int frames = 0; frames < 1000; ++frames) {
        auto t = ws.next_text(30s);
        ASSERT_TRUE(t) << orvo.output();
        auto f = json::parse(*t);
        const std::string type = f.value("type", "");
        if (type != "chat_ack" && type != "chat_stream" && type != "chat_complete") continue;
        types.push_back(type);
        if (type == "chat_stream") content += f["data"].value("content", "");
        if (type == "chat_complete") break;
    }
    EXPECT_EQ(types, (std::vector<std::string>{"chat_ack", "chat_stream", "chat_complete"}));
    EXPECT_EQ(content, "deployed --to prod");
    EXPECT_TRUE(test::turn_requests(vendor.requests()).empty());
    ws.close();
    EXPECT_TRUE(orvo.stop());
}

// A plugin's model provider, the only provider there is, answers a chat
// through the plugin's own process.
TEST(PluginHooksProgram, APluginProviderAnswersAChat) {
    test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    const fs::path dir = orvo.home() / "user" / "plugins" / "local-model";
    fs::create_directories(dir);
    std::ofstream(dir / "plugin.json") << test_plugins::manifest(
        "local-model", "1.0.0",
        R"(,"capabilities":{"providers":[{"id":"local-model","displayName":"Local","providerType":"chat",)"
        R"("modelsCommand":"models","chatCommand":"chat"}]})");
    std::ofstream(dir / "local-model")
        << "#!/bin/sh\ncat >> requests\necho >> requests\necho '{\"type\":\"text\",\"content\":\"From the plugin.\"}'\n"
           "echo '{\"type\":\"done\",\"usage\":{\"input_tokens\":3,\"output_tokens\":4}}'\n";
    fs::permissions(dir / "local-model", fs::perms::owner_all);
    ASSERT_TRUE(orvo.restart()) << orvo.error();
    EXPECT_NE(orvo.output().find("registered plugin provider plugin=local-model provider=local-model"),
              std::string::npos)
        << orvo.output();

    test::WsSession ws(orvo.port());
    ASSERT_TRUE(ws.ok()) << ws.failure();
    ws.send(R"({"type":"chat","message_id":"m1","data":{"prompt":"Hello","session_id":"provider-1"}})");
    std::string content;
    bool complete = false;
    for (int frames = 0; frames < 10'000 && !complete; ++frames) {
        auto t = ws.next_text(60s);
        ASSERT_TRUE(t) << orvo.output();
        auto f = json::parse(*t);
        const std::string type = f.value("type", "");
        if (type == "chat_stream") content += f["data"].value("content", "");
        complete = type == "chat_complete";
    }
    EXPECT_NE(content.find("From the plugin."), std::string::npos) << content << orvo.output();
    // The turn's own request among the ones the plugin was given (side
    // requests of the run go to the only provider too).
    const auto requests = test::read_file(orvo.home() / "appdata" / "plugins" / "local-model" / "requests");
    EXPECT_NE(requests.find(R"({"role":"user","content":"Hello"})"), std::string::npos) << requests;
    ws.close();
    EXPECT_TRUE(orvo.stop());
}

}  // namespace
}  // namespace orvo::qapp
