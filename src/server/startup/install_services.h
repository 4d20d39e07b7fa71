#pragma once
// The install services of the running program: the installers' view of
// the agents (reload, stop, bindings, activation, sign-in needs, app
// values), of the MCP connections and of the account link, made from the
// application state once every one of them is up.
#include <memory>

#include "tools/install/code_installer.h"

namespace orvo::agent::worker {
class AgentWorkers;
}

namespace orvo::server {

struct AppState;
struct CloudLink;

tools::InstallServices running_install_services(const AppState& state,
                                                std::shared_ptr<agent::worker::AgentWorkers> workers,
                                                const CloudLink& link);

}  // namespace orvo::server
