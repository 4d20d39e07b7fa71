#pragma once
// The interface's socket (/ws): a welcome, the update-failure notice when
// there is one, then every hub event as a JSON text frame, while the
// client's frames are read and handled one at a time, each by the row its
// type names in the frame table (frame_table.h).
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "net/ws_session.h"
#include "server/runs/event_hub.h"

namespace orvo::server {

struct SocketBundle;

// The session callbacks of one /ws connection, over the bundle every
// connection shares.
net::WsCallbacks handle_client_ws(std::shared_ptr<const SocketBundle> state);

// The hub as a socket's feed, subscribed now: each event's frame text,
// shared by every client. A client that fell more than the hub's capacity
// behind skips what it missed (logged with the count), except the events
// that ended a turn, and goes on with the oldest event held.
std::shared_ptr<net::WsFeed> hub_feed(const std::shared_ptr<EventHub>& hub);

// The update-failure notice for the first client to connect after a failed
// update: the marker file's JSON (or {"error": its text}), once. The file is
// claimed by deleting it; nothing when there is none or another connection
// claimed it first.
std::optional<nlohmann::json> take_update_failure(const std::filesystem::path& data_dir);

}  // namespace orvo::server
