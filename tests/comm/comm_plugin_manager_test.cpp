// The comm plugin manager over the recording transport: activation, the
// guards of every forwarding operation, the handler, the lookups and the
// disconnects.
#include "comm/comm_plugin_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/eventually.h"
#include "support/recording_comm_plugin.h"

namespace orvo::comm {
namespace {

using orvo::test::RecordingCommPlugin;

// The fixed conversation id leaves the content as the only thing that tells one test message from
// another. BlockingPlugin below also reads the content to decide whether to block.
CommMessage message(std::string content) {
    CommMessage m;
    m.conversation_id = "conv-1";
    m.content = std::move(content);
    return m;
}

// With nothing registered, the operations that return a result give an error, while the queries
// give false or an empty optional. Activation fails with another text, which names the plugin
// asked for.
TEST(CommPluginManager, AnEmptyManagerAnswersNoActivePlugin) {
    CommPluginManager m;
    EXPECT_EQ(m.comm_send(message("x")).error().to_string(), "no active plugin");
    EXPECT_EQ(m.send_typing("c", true, std::nullopt).error().to_string(), "no active plugin");
    EXPECT_EQ(m.upload_attachment("a.png", "image/png", "x").error().to_string(), "no active plugin");
    EXPECT_EQ(m.connect({}).error().to_string(), "no active plugin");
    EXPECT_FALSE(m.comm_is_connected());
    EXPECT_FALSE(m.agent_slug_for_conversation("c"));
    EXPECT_FALSE(m.take_rotated_token());
    EXPECT_FALSE(m.active_name());
    EXPECT_EQ(m.set_active("orvoai").error().to_string(), "plugin not found: orvoai");
    // With no plugin, only the caller ends the wait.
    core::CancellationToken stop;
    std::atomic<bool> returned{false};
    // The flag is set after wait_disconnected, so it stays false for as long as that call blocks.
    std::thread waiter([&] {
        m.wait_disconnected(stop);
        returned = true;
    });
    EXPECT_FALSE(returned.load());
    stop.cancel();
    // The join ends only when the wait has returned, so a wait that ignored the cancel would hang
    // the test here.
    waiter.join();
    EXPECT_TRUE(returned.load());
}

TEST(CommPluginManager, TheActivePluginCarriesSendsTypingAndUploads) {
    CommPluginManager m;
    // The test keeps its own shared pointer, so it can read what the plugin recorded after the
    // manager has passed calls on.
    auto plugin = std::make_shared<RecordingCommPlugin>();
    m.register_plugin(plugin);
    ASSERT_TRUE(m.set_active("test-transport"));
    EXPECT_EQ(m.active_name(), "test-transport");
    // An active plugin that is not connected gives a different error from having no plugin, and
    // the message does not reach the plugin.
    EXPECT_EQ(m.comm_send(message("early")).error().to_string(), "not connected");
    EXPECT_TRUE(plugin->sent().empty());
    ASSERT_TRUE(m.connect({{"token", "t"}}));
    EXPECT_TRUE(m.comm_is_connected());
    ASSERT_TRUE(m.comm_send(message("hello")));
    ASSERT_TRUE(m.send_typing("conv-1", true, "reading a file"));
    auto up = m.upload_attachment("a.png", "image/png", "bytes");
    ASSERT_TRUE(up);
    EXPECT_EQ(up->filename, "a.png");
    // One entry, although two messages have been offered: "early" was refused before the connect
    // and is not replayed after it.
    ASSERT_EQ(plugin->sent().size(), 1u);
    EXPECT_EQ(plugin->sent()[0].content, "hello");
    EXPECT_EQ(plugin->typing(), (std::vector<orvo::test::TypingCall>{{"conv-1", true, "reading a file"}}));
    ASSERT_EQ(plugin->uploads().size(), 1u);
    EXPECT_EQ(plugin->uploads()[0].bytes, "bytes");
    // The error the plugin gives for a single send must come back through the manager with its
    // text unchanged.
    plugin->fail_next_send("gateway closed");
    EXPECT_EQ(m.comm_send(message("x")).error().to_string(), "gateway closed");
    plugin->set_agent_slug("conv-1", "ada");
    EXPECT_EQ(m.agent_slug_for_conversation("conv-1"), "ada");
    EXPECT_EQ(m.agent_slug_for_conversation("conv-2"), std::nullopt);
}

TEST(CommPluginManager, HandlerActivationAndDisconnects) {
    CommPluginManager m;
    auto a = std::make_shared<RecordingCommPlugin>("a");
    auto b = std::make_shared<RecordingCommPlugin>("b");
    m.register_plugin(a);
    m.register_plugin(b);
    std::atomic<int> delivered{0};
    // The handler is set while no plugin is active, so a plugin can get it only through its later
    // activation.
    m.set_message_handler(std::make_shared<const std::function<void(CommMessage)>>([&](CommMessage) { ++delivered; }));
    // Registration alone hands over no handler.
    EXPECT_FALSE(a->handler());
    ASSERT_TRUE(m.set_active("a"));
    ASSERT_TRUE(a->handler());
    (*a->handler())(message("in"));
    EXPECT_EQ(delivered.load(), 1);
    // The switch needs a connected plugin to disconnect; the connected flag is set directly
    // because no connect was made through the manager.
    a->set_connected(true);
    // Another plugin becoming active disconnects the one before.
    ASSERT_TRUE(m.set_active("b"));
    EXPECT_EQ(a->disconnects(), 1u);
    EXPECT_FALSE(a->is_connected());
    ASSERT_TRUE(b->handler());
    // The same name again disconnects nothing.
    ASSERT_TRUE(m.set_active("b"));
    EXPECT_EQ(b->disconnects(), 0u);
    b->set_connected(true);
    m.disconnect_all();
    // Only b is connected at this point, so its count goes from 0 to 1 while that of a keeps the 1
    // from the switch.
    EXPECT_EQ(b->disconnects(), 1u);
    EXPECT_EQ(a->disconnects(), 1u);  // not connected: not called
    EXPECT_FALSE(m.active_name());
    EXPECT_EQ(m.comm_send(message("x")).error().to_string(), "no active plugin");
    // disconnect_all clears the active name but keeps the registrations: "a" can be activated
    // again without being registered anew.
    ASSERT_TRUE(m.set_active("a"));
}

// A plugin call that blocks does not hold the manager: another send and a
// registration go through meanwhile.
class BlockingPlugin final : public comm::CommPlugin {
public:
    std::string_view name() const override { return "slow"; }
    std::string_view version() const override { return "1"; }
    CommResult<void> connect(ConnectionSettings) override { return {}; }
    CommResult<void> disconnect() override { return {}; }
    bool is_connected() const override { return true; }
    CommResult<void> send(CommMessage m) override {
        if (m.content == "block") {
            // Set before the wait, so once the test sees the flag, the send is known to be inside
            // the plugin.
            entered = true;
            // The wait has no time limit. The test must cancel this token before it joins the
            // sending thread.
            release.wait();
        }
        // Counted after the wait, so a blocked send does not count until it is released.
        ++sends;
        return {};
    }
    CommResult<void> subscribe(std::string_view) override { return {}; }
    CommResult<void> unsubscribe(std::string_view) override { return {}; }
    CommResult<void> register_agent(std::string_view, std::size_t) override { return {}; }
    CommResult<void> deregister_agent(std::string_view) override { return {}; }
    void set_message_handler(MessageHandler) override {}

    // The flag and the counter are atomic because the sending threads write them while the test
    // thread reads them.
    std::atomic<bool> entered{false};
    std::atomic<int> sends{0};
    core::CancellationToken release;
};

TEST(CommPluginManager, ASlowSendHoldsUpNobodyElse) {
    CommPluginManager m;
    auto slow = std::make_shared<BlockingPlugin>();
    m.register_plugin(slow);
    ASSERT_TRUE(m.set_active("slow"));
    std::thread blocked([&] { (void)m.comm_send(message("block")); });
    ASSERT_TRUE(orvo::test::eventually([&] { return slow->entered.load(); }));
    // The first send is still blocked here and is released only further down. If the manager held
    // a lock during the plugin call, this registration would never return.
    m.register_plugin(std::make_shared<RecordingCommPlugin>("late"));
    EXPECT_TRUE(m.comm_send(message("other")));
    // Only "other" has finished, so the count is 1; the blocked send makes it 2 after the release.
    EXPECT_EQ(slow->sends.load(), 1);
    slow->release.cancel();
    blocked.join();
    EXPECT_EQ(slow->sends.load(), 2);
}

}  // namespace
}  // namespace orvo::comm
