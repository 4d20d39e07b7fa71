#pragma once
// The `message` tool: the agent's outbound delivery to people. It writes
// into the owner's companion chat, stores in-app notifications, raises
// alerts that reach every open interface at once, reports whether desktop
// notifications are silenced, and reads the user's text-message history.
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "tools/tool.h"

namespace orvo::db {
class Store;
}

namespace orvo::tools {

// Puts an event (type, data) on the client hub.
using MessageEventSink = std::function<void(std::string type, nlohmann::json data)>;

// The do-not-disturb probe: the raw setting text, or why it could not be
// read.
using DndProbe = std::function<std::expected<std::string, std::string>()>;

// Reads GSettings org.gnome.desktop.notifications show-banners.
std::expected<std::string, std::string> read_show_banners_setting();

// `events` may be empty (alerts are then stored only); `dnd` defaults to
// read_show_banners_setting.
std::shared_ptr<Tool> make_message_tool(std::shared_ptr<db::Store> store, MessageEventSink events,
                                        DndProbe dnd = {});

}  // namespace orvo::tools
