#pragma once
// The one registry of comm transports in the process. At most one
// registered plugin is active; every operation other parts perform on the
// cloud link goes to it through here. The manager's lock guards only its
// own fields: an operation copies the plugin's handle under the lock,
// releases it and then calls the plugin, so one slow send never holds up
// registration, activation or other sends.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "comm/comm_plugin.h"

namespace orvo::comm {

class CommPluginManager {
public:
    // Stores the plugin under its name, replacing one of that name (an
    // active plugin stays active until the next set_active).
    void register_plugin(std::shared_ptr<CommPlugin> plugin);
    // Makes the named plugin active: it gets the stored handler, and a
    // previously active plugin of another name is disconnected.
    CommResult<void> set_active(std::string_view name);
    // Hands the handler to the active plugin and keeps it for later ones.
    void set_message_handler(MessageHandler handler);

    CommResult<void> connect(ConnectionSettings settings);
    // No active plugin: "no active plugin"; one that is not connected:
    // "not connected"; else the plugin's answer.
    CommResult<void> comm_send(CommMessage message);
    CommResult<void> send_typing(std::string_view conversation_id, bool typing, std::optional<std::string> status);
    CommResult<Attachment> upload_attachment(std::string_view filename, std::string_view mime_type, std::string bytes);
    bool comm_is_connected() const;

    // The active plugin's answers; none without an active plugin.
    std::optional<std::string> take_rotated_token();
    std::optional<std::string> agent_slug_for_conversation(std::string_view conversation_id);
    std::optional<std::string> agent_id_for_conversation(std::string_view conversation_id);
    std::optional<std::pair<std::string, std::string>> chat_for_conversation(std::string_view conversation_id);
    std::optional<std::string> conversation_for_agent_chat(std::string_view agent_slug, std::string_view chat_id);
    std::optional<std::string> kinn_id_for_conversation(std::string_view conversation_id);
    std::optional<std::string> general_conversation_for_agent(std::string_view agent_slug);

    // Returns once the active plugin lost its connection, or when `cancel`
    // fires; with no active plugin only `cancel` ends the wait.
    void wait_disconnected(const core::CancellationToken& cancel);
    // Disconnects every connected plugin and clears the active one.
    void disconnect_all();

    // The active plugin, for the directory operations; none when none is active.
    std::shared_ptr<CommPlugin> active() const;
    std::optional<std::string> active_name() const;

private:
    // The active plugin's answer; none without an active plugin.
    template <class F>
    auto ask_active(F&& ask) const -> decltype(ask(std::declval<CommPlugin&>()));
    // The active plugin when it is connected, else the error to answer.
    CommResult<std::shared_ptr<CommPlugin>> connected_active() const;

    mutable std::shared_mutex mu_;
    std::map<std::string, std::shared_ptr<CommPlugin>, std::less<>> plugins_;
    std::shared_ptr<CommPlugin> active_;
    MessageHandler handler_;
};

}  // namespace orvo::comm
