#pragma once
// What the agent status routes report: the lanes of agent work with their
// limits and load, whether providers and tools are loaded, the numbers of
// tasks running and waiting, and the build's own facts.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::agent {
class ProviderList;
}
namespace orvo::tools {
class ToolRegistry;
}
namespace orvo::db {
class Store;
}

namespace orvo::server {

class LaneManager;

// One lane as the lane listing shows it; limits of 0 mean no limit.
struct LaneRow {
    std::string name;
    std::string description;  // empty for a lane the lane table does not describe
    std::uint64_t concurrency = 0;
    std::uint64_t active = 0;
    std::uint64_t queued = 0;
};

// Every lane, sorted by name byte by byte. Each lane's counters are read
// together under that lane's lock, one lane after the other.
// Without a lane manager there are none.
std::vector<LaneRow> lane_rows(const LaneManager* lanes);

struct AgentLoad {
    std::uint64_t providers = 0;
    std::uint64_t tools = 0;
    std::int64_t active_tasks = 0;  // tasks 'running' or 'in_progress'
    std::int64_t queued_tasks = 0;  // tasks 'pending'
};

// A task count that cannot be read is 0. The provider count waits up to
// 100 ms for a reload's swap of the list rather than report no providers
// while one is under way. A part that is missing counts 0.
AgentLoad agent_load(const agent::ProviderList* providers, const tools::ToolRegistry* tools, const db::Store* store);

// "no_providers", "no_tools" or "ready", and the reason shown beside it
// (empty when ready); providers are checked first.
struct AgentState {
    std::string_view status;
    std::string_view reason;
};
AgentState agent_state(const AgentLoad& load);

// The build's facts: its processor architecture ("x86_64", "aarch64"), its
// operating system and the program's version.
struct SystemInfo {
    std::string_view arch;
    std::string_view os;
    std::string_view version;
};
SystemInfo system_info();

}  // namespace orvo::server
