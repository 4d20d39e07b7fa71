#include "comm/loopback_plugin.h"

#include <mutex>

#include "core/log.h"

namespace orvo::comm {
namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_comm::loopback");
    return l;
}

}  // namespace

CommResult<void> LoopbackPlugin::connect(ConnectionSettings) {
    std::unique_lock lk(mu_);
    connected_ = true;
    log().info("loopback connected");
    return {};
}

CommResult<void> LoopbackPlugin::disconnect() {
    std::unique_lock lk(mu_);
    connected_ = false;
    topics_.clear();
    log().info("loopback disconnected");
    return {};
}

bool LoopbackPlugin::is_connected() const {
    std::shared_lock lk(mu_);
    return connected_;
}

CommResult<void> LoopbackPlugin::send(CommMessage message) {
    std::shared_lock lk(mu_);
    if (!connected_) return std::unexpected(CommError::not_connected());
    log().debug("loopback message sent", {{"from", message.from}, {"to", message.to}, {"topic", message.topic}});
    return {};
}

CommResult<void> LoopbackPlugin::subscribe(std::string_view topic) {
    std::unique_lock lk(mu_);
    if (!connected_) return std::unexpected(CommError::not_connected());
    topics_.emplace(topic);
    log().debug("loopback subscribed", {{"topic", topic}});
    return {};
}

CommResult<void> LoopbackPlugin::unsubscribe(std::string_view topic) {
    std::unique_lock lk(mu_);
    if (!connected_) return std::unexpected(CommError::not_connected());
    topics_.erase(std::string(topic));
    log().debug("loopback unsubscribed", {{"topic", topic}});
    return {};
}

CommResult<void> LoopbackPlugin::register_agent(std::string_view agent_id, std::size_t skill_count) {
    std::unique_lock lk(mu_);
    agent_ = agent_id;
    log().info("loopback registered agent", {{"agent", agent_id}, {"skills", skill_count}});
    return {};
}

CommResult<void> LoopbackPlugin::deregister_agent(std::string_view) {
    std::unique_lock lk(mu_);
    agent_.clear();
    return {};
}

void LoopbackPlugin::set_message_handler(MessageHandler handler) {
    std::unique_lock lk(mu_);
    handler_ = std::move(handler);
}

std::string LoopbackPlugin::registered_agent() const {
    std::shared_lock lk(mu_);
    return agent_;
}

std::unordered_set<std::string> LoopbackPlugin::topics() const {
    std::shared_lock lk(mu_);
    return topics_;
}

MessageHandler LoopbackPlugin::handler() const {
    std::shared_lock lk(mu_);
    return handler_;
}

}  // namespace orvo::comm
