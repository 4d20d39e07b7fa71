#pragma once
// The services of the chat runs, shared through the application state: the
// client event hub the runs report to, the registry of running runs, the
// interface user's presence, the lanes of agent work with the "main" lane
// chat runs wait on, the model providers, the runner and its sessions.
// The hub, the providers and the lanes are made by start-up steps of their
// own before the rest, which start_chat_runs makes over them.
#include <functional>
#include <memory>
#include <string>

#include "agent/runner_services.h"

namespace orvo::agent {
class Runner;
}
namespace orvo::tools {
class RunRegistrySlot;
}

namespace orvo::server {

class EventHub;        // the client event hub (sending side of the HubEvent broadcast)
class RunRegistry;     // registered runs with their progress records
class LaneQueue;       // one lane queue of agent work with its pump
class LaneManager;     // every lane of agent work
struct PresenceTable;  // the presence of the interface's user
class StaleRunExpiry;

// In the order the record held them.
struct ChatRuns {
    std::shared_ptr<EventHub> hub;
    std::shared_ptr<agent::Runner> runner;
    // The sessions every run and route reads and writes (the runner's).
    std::shared_ptr<agent::SessionManager> sessions;
    std::shared_ptr<PresenceTable> presence;
    std::shared_ptr<RunRegistry> run_registry;
    std::shared_ptr<LaneQueue> main_lane;
    // The providers the runner was built with.
    std::shared_ptr<agent::ProviderList> providers;
    // Every lane of agent work with its pump; `main_lane` is its "main" lane.
    std::shared_ptr<LaneManager> lanes;
};

struct ChatRunInputs {
    // What the steps before made: the hub, the lanes and the providers;
    // each one missing is made empty.
    ChatRuns made;
    // The runner's parts but its sessions, providers, presence and title
    // job, which are made here.
    agent::RunnerParts runner;
    // Filled with the run registry when present.
    tools::RunRegistrySlot* run_registry_slot = nullptr;
    // Told of each automatic chat title once stored; may be empty.
    std::function<void(const std::string&, const std::string&, const std::string&)> on_title_stored;
};

struct StartedChatRuns {
    ChatRuns runs;
    // Cancels the runs that stopped reporting; stopped at shutdown.
    std::shared_ptr<StaleRunExpiry> stale_runs;
};

StartedChatRuns start_chat_runs(ChatRunInputs in);

}  // namespace orvo::server
