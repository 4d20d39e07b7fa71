#pragma once
// The in-process transport: connected or not, with subscribed topics and a
// registered agent in memory, and no network behind it. Sends are accepted
// and logged while connected, then dropped: nothing is delivered anywhere.
#include <shared_mutex>
#include <string>
#include <unordered_set>

#include "comm/comm_plugin.h"

namespace orvo::comm {

class LoopbackPlugin final : public CommPlugin {
public:
    std::string_view name() const override { return "loopback"; }
    std::string_view version() const override { return "1.0.0"; }
    CommResult<void> connect(ConnectionSettings settings) override;
    CommResult<void> disconnect() override;
    bool is_connected() const override;
    CommResult<void> send(CommMessage message) override;
    CommResult<void> subscribe(std::string_view topic) override;
    CommResult<void> unsubscribe(std::string_view topic) override;
    CommResult<void> register_agent(std::string_view agent_id, std::size_t skill_count) override;
    CommResult<void> deregister_agent(std::string_view agent_id) override;
    void set_message_handler(MessageHandler handler) override;

    // For tests: what the transport holds.
    std::string registered_agent() const;
    std::unordered_set<std::string> topics() const;
    MessageHandler handler() const;

private:
    mutable std::shared_mutex mu_;
    std::string agent_;
    std::unordered_set<std::string> topics_;
    MessageHandler handler_;
    bool connected_ = false;
};

}  // namespace orvo::comm
