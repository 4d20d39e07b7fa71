#include "comm/comm_plugin_manager.h"

#include <vector>

#include "core/log.h"

namespace orvo::comm {
namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_comm::manager");
    return l;
}

}  // namespace

template <class F>
auto CommPluginManager::ask_active(F&& ask) const -> decltype(ask(std::declval<CommPlugin&>())) {
    auto plugin = active();
    if (!plugin) return std::nullopt;
    return ask(*plugin);
}

void CommPluginManager::register_plugin(std::shared_ptr<CommPlugin> plugin) {
    if (!plugin) return;
    std::string name(plugin->name());
    log().info("registered comm plugin", {{"plugin", name}, {"version", plugin->version()}});
    std::unique_lock lk(mu_);
    plugins_[std::move(name)] = std::move(plugin);
}

CommResult<void> CommPluginManager::set_active(std::string_view name) {
    std::shared_ptr<CommPlugin> next;
    std::shared_ptr<CommPlugin> previous;
    MessageHandler handler;
    {
        std::unique_lock lk(mu_);
        auto it = plugins_.find(name);
        if (it == plugins_.end()) return std::unexpected(CommError::plugin_not_found(std::string(name)));
        next = it->second;
        if (active_ && active_->name() != name) previous = active_;
        active_ = next;
        handler = handler_;
    }
    if (previous) {
        if (auto r = previous->disconnect(); !r)
            log().warn("failed to disconnect plugin", {{"plugin", previous->name()}, {"error", r.error().to_string()}});
    }
    if (handler) next->set_message_handler(handler);
    log().info("active comm plugin set", {{"plugin", name}});
    return {};
}

void CommPluginManager::set_message_handler(MessageHandler handler) {
    std::shared_ptr<CommPlugin> plugin;
    {
        std::unique_lock lk(mu_);
        handler_ = handler;
        plugin = active_;
    }
    if (plugin) plugin->set_message_handler(std::move(handler));
}

std::shared_ptr<CommPlugin> CommPluginManager::active() const {
    std::shared_lock lk(mu_);
    return active_;
}

std::optional<std::string> CommPluginManager::active_name() const {
    auto plugin = active();
    if (!plugin) return std::nullopt;
    return std::string(plugin->name());
}

CommResult<std::shared_ptr<CommPlugin>> CommPluginManager::connected_active() const {
    auto plugin = active();
    if (!plugin) return std::unexpected(CommError::no_active_plugin());
    if (!plugin->is_connected()) return std::unexpected(CommError::not_connected());
    return plugin;
}

CommResult<void> CommPluginManager::connect(ConnectionSettings settings) {
    auto plugin = active();
    if (!plugin) return std::unexpected(CommError::no_active_plugin());
    return plugin->connect(std::move(settings));
}

CommResult<void> CommPluginManager::comm_send(CommMessage message) {
    auto plugin = connected_active();
    if (!plugin) return std::unexpected(plugin.error());
    return (*plugin)->send(std::move(message));
}

CommResult<void> CommPluginManager::send_typing(std::string_view conversation_id, bool typing,
                                                std::optional<std::string> status) {
    auto plugin = connected_active();
    if (!plugin) return std::unexpected(plugin.error());
    return (*plugin)->send_typing(conversation_id, typing, std::move(status));
}

CommResult<Attachment> CommPluginManager::upload_attachment(std::string_view filename, std::string_view mime_type,
                                                            std::string bytes) {
    auto plugin = connected_active();
    if (!plugin) return std::unexpected(plugin.error());
    return (*plugin)->upload_attachment(filename, mime_type, std::move(bytes));
}

bool CommPluginManager::comm_is_connected() const {
    auto plugin = active();
    return plugin && plugin->is_connected();
}

std::optional<std::string> CommPluginManager::take_rotated_token() {
    return ask_active([&](CommPlugin& p) { return p.take_rotated_token(); });
}

std::optional<std::string> CommPluginManager::agent_slug_for_conversation(std::string_view conversation_id) {
    return ask_active([&](CommPlugin& p) { return p.agent_slug_for_conversation(conversation_id); });
}

std::optional<std::string> CommPluginManager::agent_id_for_conversation(std::string_view conversation_id) {
    return ask_active([&](CommPlugin& p) { return p.agent_id_for_conversation(conversation_id); });
}

std::optional<std::pair<std::string, std::string>> CommPluginManager::chat_for_conversation(
    std::string_view conversation_id) {
    return ask_active([&](CommPlugin& p) { return p.chat_for_conversation(conversation_id); });
}

std::optional<std::string> CommPluginManager::conversation_for_agent_chat(std::string_view agent_slug,
                                                                         std::string_view chat_id) {
    return ask_active([&](CommPlugin& p) { return p.conversation_for_agent_chat(agent_slug, chat_id); });
}

std::optional<std::string> CommPluginManager::kinn_id_for_conversation(std::string_view conversation_id) {
    return ask_active([&](CommPlugin& p) { return p.kinn_id_for_conversation(conversation_id); });
}

std::optional<std::string> CommPluginManager::general_conversation_for_agent(std::string_view agent_slug) {
    return ask_active([&](CommPlugin& p) { return p.general_conversation_for_agent(agent_slug); });
}

void CommPluginManager::wait_disconnected(const core::CancellationToken& cancel) {
    auto plugin = active();
    if (!plugin) {
        cancel.wait();
        return;
    }
    plugin->wait_disconnected(cancel);
}

void CommPluginManager::disconnect_all() {
    std::vector<std::pair<std::string, std::shared_ptr<CommPlugin>>> plugins;
    {
        std::unique_lock lk(mu_);
        plugins.assign(plugins_.begin(), plugins_.end());
        active_.reset();
    }
    for (const auto& [name, plugin] : plugins) {
        if (!plugin->is_connected()) continue;
        if (auto r = plugin->disconnect(); !r)
            log().warn("failed to disconnect plugin", {{"plugin", name}, {"error", r.error().to_string()}});
    }
}

}  // namespace orvo::comm
