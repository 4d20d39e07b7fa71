#pragma once
// What every call of the `plugin` tool shares: the plugin folders, the
// database, the client event sink, the cloud address for marketplace
// searches and the way to the agents' live channel bridges.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace orvo::db {
class Store;
}
namespace orvo::qapp {
class PluginStore;
}

namespace orvo::tools::plugin {

class ChannelReplies;
class PluginViewCache;
std::shared_ptr<PluginViewCache> make_plugin_view_cache();

// The part of a running channel bridge an operation uses: its queue
// (false once the bridge's process has gone) and the replies it owes.
struct ChannelBridgeHandle {
    std::function<bool(const nlohmann::json& op)> send;
    std::shared_ptr<ChannelReplies> replies;
};
// The bridge listed under "{agent id}:{plugin}", if any.
using ChannelBridgeLookup = std::function<std::optional<ChannelBridgeHandle>(const std::string& key)>;

// Hands an event (type, data) to the connected clients.
using ClientEventSink = std::function<void(std::string type, nlohmann::json data)>;

struct PluginToolState {
    std::shared_ptr<qapp::PluginStore> plugins;
    std::shared_ptr<db::Store> store;  // may be empty
    ClientEventSink events;            // may be empty
    std::optional<std::string> cloud_api_url;
    ChannelBridgeLookup bridges;  // empty until the bridges are set up
    // How long a channel operation waits for the bridge's report.
    std::chrono::milliseconds channel_op_wait{30'000};
    // How long an interactive sign-in may take.
    std::chrono::milliseconds login_wait{120'000};
    // What the description and schema read of the plugin folders, shared
    // by the copies of this state.
    std::shared_ptr<PluginViewCache> view = make_plugin_view_cache();
};

}  // namespace orvo::tools::plugin
