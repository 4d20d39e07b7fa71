#pragma once
// What the system's MCP endpoint reads: the store, the runner its chats run
// on, the tool registry it lists and calls, the sessions its "history" and
// "reset" read, and the event bus "emit" sends on (empty when not running).
#include <memory>

#include "tools/events.h"

namespace orvo::db {
class Store;
}
namespace orvo::agent {
class Runner;
class SessionManager;
}  // namespace orvo::agent
namespace orvo::tools {
class ToolRegistry;
}

namespace orvo::server::mcp_server {

struct McpServerParts {
    std::shared_ptr<db::Store> store;
    std::shared_ptr<agent::Runner> runner;
    std::shared_ptr<tools::ToolRegistry> tools;
    std::shared_ptr<agent::SessionManager> sessions;
    std::shared_ptr<tools::ToolEventSender> tool_events;
};

}  // namespace orvo::server::mcp_server
