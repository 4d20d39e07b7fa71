// An agent worker's channel bridges: started from the agent's enabled
// channel bindings with the plugins that declare a channel, the binding's
// settings in the plugin's environment (filtered, opened from their sealed
// form), a message answered through the chat slot, listed in the registry
// while running and ended with the worker. A worker started before the chat
// slot was filled is restarted once it is.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/agent_worker/agent_workers.h"
#include "agent/agent_worker/channel_binding_env.h"
#include "agent/agent_worker/channel_shared.h"
#include "agent_worker_fixture.h"
#include "db/statement.h"
#include "db/store.h"
#include "qapp/child_guard.h"
#include "qapp/package/package_files.h"
#include "qapp/plugins/plugin_store.h"
#include "secrets/credential.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace worker = orvo::agent::worker;
namespace db = orvo::db;
using orvo::test::eventually;

// A file that does not exist yet gives an empty list instead of an error, so the tests can poll a
// record before the plugin has written it.
std::vector<std::string> lines_of(const fs::path& p) {
    std::vector<std::string> lines;
    std::ifstream in(p);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// Signal 0 delivers nothing and only asks whether the pid exists. A killed child that nobody has
// waited for still counts as alive, so a false result right after a stop means it was reaped too.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

class WorkerChannelsTest : public orvo::agent::test_worker::WorkerStoreTest {
protected:
    // The name given here comes back as "username" in the reply the plugin receives.
    WorkerChannelsTest() : WorkerStoreTest("Bot") {}

    // The fake channel plugin as user/{slug}, its channel record `channel`.
    void install(const std::string& slug, const std::string& channel) {
        const auto dir = tmp / "user" / slug;
        fs::create_directories(dir);
        // The manifest names a binary for the platform the test runs on. `channel` is pasted in as
        // raw JSON, so it must be a valid value; an empty string leaves the key out, which makes a
        // plugin without a channel.
        std::ofstream(dir / "plugin.json")
            << R"({"id":"p-)" << slug << R"(","slug":")" << slug << R"(","name":")" << slug
            << R"(","version":"1.0.0","platforms":{")" << orvo::qapp::current_platform_key()
            << R"(":{"binaryName":")" << slug << R"(","sha256":"","signature":"","size":0,"downloadUrl":""}})"
            << (channel.empty() ? "" : R"(,"channel":)" + channel) << "}";
        fs::copy_file(ORVO_FAKE_CHANNEL_PLUGIN, dir / slug, fs::copy_options::overwrite_existing);
        // The copy must be executable by its owner, or the worker could not launch it.
        fs::permissions(dir / slug, fs::perms::owner_all);
    }

    // Binds the agent to `slug`, its script and records in the settings.
    void bind(const std::string& slug, const std::string& script, nlohmann::json extra = nlohmann::json::object()) {
        tmp.write(slug + ".script", script);
        extra["FAKE_CHANNEL_SCRIPT"] = (tmp / (slug + ".script")).string();
        extra["FAKE_CHANNEL_RECORD"] = (tmp / (slug + ".stdin")).string();
        extra["FAKE_CHANNEL_LAUNCHES"] = (tmp / (slug + ".launches")).string();
        sql("INSERT INTO channel_bindings (agent_id, plugin_slug, is_enabled, config) VALUES ('a1', ?1, 1, ?2)",
            {slug, extra.dump()});
    }

    // The chat slot is not among these services: a test fills it later with set_channel_chat,
    // which lets it choose whether workers start before or after that.
    worker::WorkerServices services() {
        worker::WorkerServices s;
        s.store = store;
        s.plugins = plugins;
        s.start_run = [](worker::TriggeredRun) -> std::expected<std::string, std::string> { return "run"; };
        s.channels.shared = shared;
        // Each registration gets a higher number than the last, and a second one under the same
        // key takes over the entry.
        s.channels.registry.add = [this](const std::string& key, orvo::agent::ChannelOpSender, orvo::agent::ChannelOpReplies) {
            std::lock_guard lock(mu);
            listed[key] = ++generation;
            return generation;
        };
        // An entry goes only when the number matches. If a bridge registered as 1 and its
        // successor as 2, a late remove of 1 leaves the successor listed.
        s.channels.registry.remove = [this](const std::string& key, std::uint64_t g) {
            std::lock_guard lock(mu);
            if (listed[key] == g) listed.erase(key);
        };
        return s;
    }

    // The agent id in the answer lets a test see from the plugin's input alone which agent was
    // asked.
    orvo::agent::ChannelChatFn chat() {
        return [this](const orvo::agent::ChannelChatRequest& r) -> std::expected<std::string, orvo::agent::ChannelChatFailure> {
            std::lock_guard lock(mu);
            requests.push_back(r);
            return "hi from " + r.agent_id;
        };
    }

    bool is_listed(const std::string& key) {
        std::lock_guard lock(mu);
        return listed.contains(key);
    }
    std::size_t request_count() {
        std::lock_guard lock(mu);
        return requests.size();
    }

    // The test keeps the same registry it hands to the services, so it can ask about the shared
    // process directly.
    std::shared_ptr<orvo::agent::SharedBridgeRegistry> shared = std::make_shared<orvo::agent::SharedBridgeRegistry>();
    // Guards the list, the counter and the requests, which the callbacks change while the test
    // reads them.
    std::mutex mu;
    std::map<std::string, std::uint64_t> listed;
    std::uint64_t generation = 0;
    std::vector<orvo::agent::ChannelChatRequest> requests;
};

// The values can be followed through the bridge: channel C1 ends the session key agent:a1:chat:C1,
// and ts 17.1 returns as user_ts in the reply.
const std::string kMessage =
    R"(out {"text":"hello","channel":"C1","ts":"17.1","channel_type":"im","user":"U1"})"
    "\nhold\n";

TEST_F(WorkerChannelsTest, TheWorkerRunsItsBindingsBridgeAndEndsItWhenStopped) {
    orvo::test::LogCapture logs;
    install("chat", R"({"command":"serve","restartDelaySecs":1})");
    bind("chat", kMessage);
    worker::AgentWorkers workers(services());
    // Filled before the worker starts, so the bridge comes up with the first start and no restart
    // is involved.
    ASSERT_TRUE(workers.set_channel_chat(chat()));
    workers.restart("a1");
    // A line on the plugin's input is the last step of the round trip, from message to chat call
    // to reply, so the request checked below has been recorded by then.
    ASSERT_TRUE(eventually([&] { return lines_of(tmp / "chat.stdin").size() == 1; }));
    EXPECT_EQ(lines_of(tmp / "chat.stdin")[0],
              R"({"channel":"C1","op":"reply","text":"hi from a1","user":"U1","user_ts":"17.1","username":"Bot"})");
    {
        std::lock_guard lock(mu);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].session_key, "agent:a1:chat:C1");
        EXPECT_EQ(requests[0].plugin, "chat");
    }
    EXPECT_TRUE(is_listed("a1:chat"));
    // The plugin notes its pid at each launch; a single line shows that it was not restarted
    // meanwhile.
    const auto launches = lines_of(tmp / "chat.launches");
    ASSERT_EQ(launches.size(), 1u);
    const pid_t pid = std::stoi(launches[0]);
    EXPECT_TRUE(alive(pid));
    // The checks after this do not poll: remove must return only once the process is gone and the
    // bridge is off the list.
    workers.remove("a1");
    EXPECT_FALSE(alive(pid));
    EXPECT_FALSE(is_listed("a1:chat"));
    EXPECT_TRUE(orvo::qapp::registered_plugin_children().empty());
    EXPECT_EQ(orvo::test::LogCapture::count(logs.text(), "channel binding registered"), 1u);
    EXPECT_NE(logs.text().find("per_agent_creds=true"), std::string::npos) << logs.text();
}

TEST_F(WorkerChannelsTest, BindingsWithoutAUsableChannelPluginAreSkipped) {
    orvo::test::LogCapture logs;
    install("plain", "");  // no channel record
    bind("plain", kMessage);
    bind("missing", kMessage);
    // Inserted by hand because bind would use the slug in file names, and "../x.script" would land
    // outside the temp directory.
    sql("INSERT INTO channel_bindings (agent_id, plugin_slug, is_enabled, config) VALUES ('a1', '../x', 1, '{}')");
    install("off", R"({"command":"serve"})");
    sql("INSERT INTO channel_bindings (agent_id, plugin_slug, is_enabled, config) VALUES ('a1', 'off', 0, '{}')");
    worker::AgentWorkers workers(services());
    ASSERT_TRUE(workers.set_channel_chat(chat()));
    workers.restart("a1");
    // The worker itself still starts when none of its bindings can be used.
    EXPECT_TRUE(workers.has_worker("a1"));
    EXPECT_TRUE(orvo::qapp::registered_plugin_children().empty());
    EXPECT_FALSE(fs::exists(tmp / "off.launches"));
    const std::string text = logs.text();
    // The two are "plain", installed without a channel, and "missing", not installed at all. The
    // slug "../x" gets the other message, and the disabled "off" gets neither.
    EXPECT_EQ(orvo::test::LogCapture::count(text, "channel plugin not installed or without a channel, skipping binding"),
              2u);
    EXPECT_EQ(orvo::test::LogCapture::count(text, "channel plugin not usable, skipping binding"), 1u);
}

TEST_F(WorkerChannelsTest, AWorkerStartedBeforeTheChatSlotIsRestartedOnceItIsFilled) {
    orvo::test::LogCapture logs;
    install("chat", R"({"command":"serve","restartDelaySecs":1})");
    bind("chat", kMessage);
    // An agent without channel bindings: filling the slot must leave its worker alone, which the
    // count of one restart below proves.
    sql("INSERT INTO agents (id, name, description, agent_md, frontmatter, is_enabled) "
        "VALUES ('a2', 'Quiet', '', '', '{}', 1)");
    worker::AgentWorkers workers(services());
    workers.restart("a1");
    workers.restart("a2");
    // With no chat to answer messages the plugin is not launched at all, though its binding is
    // enabled.
    EXPECT_FALSE(fs::exists(tmp / "chat.launches"));
    ASSERT_TRUE(workers.set_channel_chat(chat()));
    EXPECT_FALSE(workers.set_channel_chat(chat()));  // set once
    ASSERT_TRUE(eventually([&] { return lines_of(tmp / "chat.stdin").size() == 1; }));
    const std::string text = logs.text();
    EXPECT_EQ(orvo::test::LogCapture::count(text, "restarting agent worker to enable channel bindings"), 1u);
    EXPECT_NE(text.find("restarting agent worker to enable channel bindings agent=a1"), std::string::npos) << text;
    workers.stop_all();
    EXPECT_TRUE(orvo::qapp::registered_plugin_children().empty());
}

TEST_F(WorkerChannelsTest, ASharedChannelPluginRunsOneProcessTheWorkerOnlyLeaves) {
    install("team", R"({"command":"serve","restartDelaySecs":1,"shared":true})");
    // No message is scripted here, as the test looks only at who uses the process and how long it
    // runs.
    bind("team", "keepalive 1000\nhold\n");
    worker::AgentWorkers workers(services());
    ASSERT_TRUE(workers.set_channel_chat(chat()));
    workers.restart("a1");
    ASSERT_TRUE(eventually([&] { return shared->running("team"); }));
    EXPECT_EQ(shared->agents("team"), (std::vector<std::string>{"a1"}));
    EXPECT_FALSE(is_listed("a1:team"));  // the shared process is not one agent's bridge
    // a1 is the only agent on the shared process, so its leaving also ends the process.
    workers.remove("a1");
    EXPECT_TRUE(shared->agents("team").empty());
    EXPECT_FALSE(shared->running("team"));
}

TEST(ChannelBindingEnvTest, OnlyPlainUpperCaseNamesPassAndSealedValuesOpen) {
    // The encryptor must be set up before anything is sealed, and the same one opens the value
    // again below.
    orvo::secrets::init_encryptor(orvo::secrets::key_from_secret("agent-worker-channels-test-key"));
    auto sealed = orvo::secrets::encrypt_secret("xoxb-secret");
    ASSERT_TRUE(sealed) << sealed.error();
    // Twelve settings, of which three pass. LD_PRELOAD, PATH and HOME are well formed but refused
    // all the same; BAD_SEAL has a good name and fails because its value cannot be opened.
    const std::map<std::string, std::string> settings = {
        {"BOT_TOKEN", *sealed}, {"_TEAM", "t1"},       {"PLAIN_2", "v"},      {"LD_PRELOAD", "/x.so"},
        {"BASH_FUNC_x%%", "() { :; }"}, {"PATH", "/evil"}, {"HOME", "/tmp"},  {"lower", "x"},
        {"2FA", "x"},           {"A-B", "x"},          {"", "x"},             {"BAD_SEAL", "enc:not-base64!"},
    };
    const auto env = orvo::agent::worker::channel_binding_env(settings);
    // In the byte order of the map's keys, where an underscore sorts after the capital letters, so
    // _TEAM comes last.
    const std::vector<std::pair<std::string, std::string>> want = {
        {"BOT_TOKEN", "xoxb-secret"}, {"PLAIN_2", "v"}, {"_TEAM", "t1"}};
    EXPECT_EQ(env.pairs, want);
    // Nothing is dropped silently: 12 settings less 3 passed must give 9 refusals.
    EXPECT_EQ(env.refused.size(), settings.size() - want.size());
    for (const auto& r : env.refused) {
        EXPECT_EQ(r.find("/evil"), std::string::npos) << r;  // names only, never values
        EXPECT_EQ(r.find("/x.so"), std::string::npos) << r;
    }
}

}  // namespace
