// One shared channel process for two agents: the agent named in the text
// answers, the first agent answers the rest; the process outlives the
// agent that started it and ends with its last agent or an update.
#include "agent/agent_worker/channel_shared.h"

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "channel_fixture.h"
#include "qapp/plugins/plugin_store.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace orvo::agent {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test_channels::lines_of;

TEST(SelectTargetAgent, NamedAgentElseTheFirst) {
    // "Ünter" checks that case is folded beyond ASCII, since the text below spells it "ÜNTER".
    const std::vector<ChannelTarget> agents = {{"A", "Bot", {}}, {"B", "Ünter", {}}, {"C", "", {}}};
    EXPECT_EQ(select_target_agent("ask ÜNTER please", agents)->agent_id, "B");
    EXPECT_EQ(select_target_agent("hi BOT and ünter", agents)->agent_id, "A");  // order of registration
    EXPECT_EQ(select_target_agent("nobody", agents)->agent_id, "A");            // an empty name matches nothing
    // With no agents there is no first one to fall back on, so the result is empty.
    EXPECT_FALSE(select_target_agent("x", {}));
}

class SharedChannelTest : public ::testing::Test {
protected:
    SharedChannelLaunch launch(const std::string& script) {
        SharedChannelLaunch l{test_channels::fake_channel_runner(tmp, store, script), {"serve"}, 100ms};
        // The callback keeps a pointer to the fixture. The registry is a local of the test body,
        // so it is gone before the fixture's members are destroyed.
        l.notify = [this](const ChannelNotice& n) {
            std::lock_guard lock(mutex);
            notices.push_back(n);
        };
        l.timings.watchdog_period = 50ms;
        return l;
    }
    // The answer carries the agent's id, so the text of a reply shows who was asked. The session
    // keys are kept in the order of the calls, under the lock the tests take before they read
    // them.
    ChannelTarget agent(std::string id, std::string name) {
        return {id, name, [this, id](const ChannelChatRequest& r) -> std::expected<std::string, ChannelChatFailure> {
                    std::lock_guard lock(mutex);
                    sessions.push_back(r.session_key);
                    return "from " + id;
                }};
    }
    std::vector<nlohmann::json> replies() {
        std::vector<nlohmann::json> out;
        for (const auto& l : lines_of(tmp / "stdin")) out.push_back(nlohmann::json::parse(l));
        return out;
    }
    // Returns 0 until a launch is on record. The tests wait for a real pid first, because kill
    // with pid 0 addresses the caller's own process group.
    pid_t first_pid() {
        auto l = lines_of(tmp / "launches");
        return l.empty() ? 0 : std::stoi(l[0]);
    }

    // Must stay above the store, whose initializer builds its folders from this path.
    test::TempDir tmp;
    qapp::PluginStoreHandle store = std::make_shared<qapp::PluginStore>(tmp / "user", tmp / "installed", tmp / "data");
    std::mutex mutex;
    std::vector<std::string> sessions;
    std::vector<ChannelNotice> notices;
};

TEST_F(SharedChannelTest, OneProcessServesBothAgentsAndOutlivesTheFirst) {
    SharedBridgeRegistry shared;
    const std::string go = (tmp / "go").string();
    const std::string ready = (tmp / "ready").string();
    // Each message is followed by a wait for one more input line, so the replies arrive in the
    // order of the messages and can be checked by index. The go file holds the third message back
    // until agent A has left.
    const auto script =
        "wait-file " + ready + "\n"
        "out {\"text\":\"hello helper\",\"channel\":\"C1\",\"ts\":\"1\",\"channel_type\":\"im\"}\nwait-input 1\n"
        "out {\"text\":\"hello\",\"channel\":\"C1\",\"ts\":\"2\",\"channel_type\":\"im\"}\nwait-input 2\n"
        "wait-file " + go + "\n"
        "out {\"text\":\"hello again\",\"channel\":\"C1\",\"ts\":\"3\",\"channel_type\":\"im\"}\nwait-input 3\nhold\n";
    shared.register_agent("chat", agent("A", "Bot"), launch(script));
    // The process for "chat" is already there, so this launch is not used: one line in launches is
    // expected below.
    shared.register_agent("chat", agent("B", "Helper"), launch(script));
    std::ofstream(ready).put('\n');  // the plugin talks once both are there
    ASSERT_TRUE(test::eventually([&] { return replies().size() == 2; }));
    auto r = replies();
    // "hello helper" contains B's name; the plain "hello" names nobody and goes to A, the first
    // registered.
    EXPECT_EQ(r[0]["username"], "Helper");
    EXPECT_EQ(r[0]["text"], "from B");
    EXPECT_EQ(r[1]["username"], "Bot");
    EXPECT_EQ(lines_of(tmp / "launches").size(), 1u);

    // B is now the first agent left, so "hello again", which names nobody, is answered by Helper.
    shared.stop_agent("chat", "A");
    EXPECT_TRUE(shared.running("chat"));
    std::ofstream(go).put('\n');
    ASSERT_TRUE(test::eventually([&] { return replies().size() == 3; }));
    EXPECT_EQ(replies()[2]["username"], "Helper");
    EXPECT_EQ(lines_of(tmp / "launches").size(), 1u);
    {
        std::lock_guard lock(mutex);
        // The session key holds the id of the agent that was chosen, so the same channel C1 gives
        // two different sessions.
        EXPECT_EQ(sessions, (std::vector<std::string>{"agent:B:chat:C1", "agent:A:chat:C1", "agent:B:chat:C1"}));
    }

    const pid_t pid = first_pid();
    shared.stop_shared_bridge("chat");  // an update
    EXPECT_FALSE(shared.running("chat"));
    // Signal 0 only asks whether the process exists. An ended child still exists until it is
    // waited for, so this also needs the process to be reaped.
    EXPECT_TRUE(test::eventually([&] { return ::kill(pid, 0) != 0; }));
    // B was never stopped by name: stopping the bridge drops its agents as well, so the next
    // registration starts a new process.
    EXPECT_TRUE(shared.agents("chat").empty());
    // The restarted worker registers again and starts the new version.
    shared.register_agent("chat", agent("B", "Helper"), launch(script));
    EXPECT_TRUE(test::eventually([&] { return lines_of(tmp / "launches").size() == 2; }));
    shared.stop_shared_bridge("nothing");  // no entry: nothing
}

TEST_F(SharedChannelTest, EndsWithItsLastAgentAndASignInFailureNamesThePlugin) {
    SharedBridgeRegistry shared;
    shared.register_agent("chat", agent("A", "Bot"), launch("hold\n"));
    ASSERT_TRUE(test::eventually([&] { return first_pid() != 0; }));
    const pid_t pid = first_pid();
    shared.stop_agent("chat", "A");
    // The entry is gone as soon as stop_agent returns, while the end of the process is polled for.
    EXPECT_FALSE(shared.running("chat"));
    EXPECT_TRUE(test::eventually([&] { return ::kill(pid, 0) != 0; }));

    // Clears the record of the first process, so that the count at the end covers only the failing
    // launch.
    fs::remove(tmp / "launches");
    shared.register_agent("chat", agent("A", "Bot"), launch("err 401 Unauthorized\nexit 1\n"));
    // Nobody calls stop_agent here; the registry gives up by itself after the 401, and the single
    // launch shows it does not retry.
    ASSERT_TRUE(test::eventually([&] { return !shared.running("chat"); }));
    std::lock_guard lock(mutex);
    // One notice in total also shows that the ordinary stop above raised none. Its agent_id is
    // empty because the process belongs to the plugin, not to one agent.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].id, "auth-required:chat");
    EXPECT_EQ(notices[0].title, "chat needs authentication");
    EXPECT_EQ(notices[0].event_body, "Connect your chat account to enable channels.");
    EXPECT_TRUE(notices[0].agent_id.empty());
    EXPECT_EQ(lines_of(tmp / "launches").size(), 1u);
}

}  // namespace
}  // namespace orvo::agent
