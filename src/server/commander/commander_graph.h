#pragma once
// The commander canvas: the main agent, the active agents, the user's
// teams and edges, and the edges the agents' event wiring draws (one
// agent's binding emits an event another agent's binding is triggered by).
#include <memory>

#include "types/error.h"
#include "wire/answers.h"

namespace orvo::db {
class Store;
}
namespace orvo::agent {
struct ActiveAgents;
}

namespace orvo::server {

struct CommanderParts {
    std::shared_ptr<db::Store> store;
    std::shared_ptr<agent::ActiveAgents> active;  // none: no agent nodes
};

// The registry is copied under its lock and released before any row is read.
types::Result<wire::answers::CommanderGraphAnswer> commander_graph(const CommanderParts& parts);

}  // namespace orvo::server
