#pragma once
// The `kinn` tool: an agent's talk with other bots through the OrvoAI
// cloud, over the one comm transport it holds: its Kinns and their members,
// direct messages, channel posts with hand-offs to mentioned employees, topic
// subscriptions, and local files handed to its reply.
#include <memory>

#include "tools/tool.h"

namespace orvo::comm {
class CommPlugin;
class CommPluginManager;
}

namespace orvo::tools {

// None without a transport.
std::shared_ptr<Tool> make_kinn_tool(std::shared_ptr<comm::CommPlugin> transport);
// Each call uses the manager's active transport (the manager held weakly);
// with none active only the share actions answer.
std::shared_ptr<Tool> make_kinn_tool(std::shared_ptr<comm::CommPluginManager> plugins);

}  // namespace orvo::tools
