#pragma once
// Small pieces of the cloud link: telling bot ids from agent ids, making a
// tunnelled request close its connection, and the registry of transports.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/rwlock.h"

namespace orvo::types {

// "bot_" followed by no further "_" ("bot_" alone included).
bool is_bot_id(std::string_view id);

// The request head with every "connection:" header line (any letter case)
// replaced by "Connection: close", or that line inserted before the empty
// line that ends the head when there was none.
std::string force_connection_close(std::string_view head);

// A cloud transport.
class CommPlugin {
public:
    virtual ~CommPlugin() = default;
    virtual std::string name() const = 0;
};

// The registry of cloud transports, shared by handle. It starts empty: no
// transports and no active one.
class CommPluginManager {
public:
    static std::shared_ptr<CommPluginManager> create();

    // Registers (or replaces) the transport under its name; logs
    // "registered comm plugin".
    void register_plugin(std::shared_ptr<CommPlugin> plugin);
    std::shared_ptr<CommPlugin> get(std::string_view name) const;
    std::vector<std::string> names() const;
    std::optional<std::string> active_name() const;

private:
    CommPluginManager() = default;
    struct State {
        std::map<std::string, std::shared_ptr<CommPlugin>, std::less<>> plugins;
        std::optional<std::string> active;
    };
    core::RwLock<State> state_;
};

}  // namespace orvo::types
