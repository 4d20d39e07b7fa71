#pragma once
// The agents defined on disk and in the program, as tools see them. The
// agent loader (agent/definitions/agent_loader.h) implements this view and start-up puts
// it in the tool registry's slot, so a tool reaches the agents while the
// tools stay below the agent layer.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::tools {

struct AgentEntry {
    std::string id;  // the package id, else the front-matter id; "" when neither
    std::string name;
    std::string description;
    std::filesystem::path folder;  // empty for a built-in agent
    bool user_agent = false;       // found in the user's own agents folder
    bool is_app = false;

    bool operator==(const AgentEntry&) const = default;
};

class AgentDirectory {
public:
    virtual ~AgentDirectory() = default;
    // Every agent, in no particular order.
    virtual std::vector<AgentEntry> agent_entries() const = 0;
    // The agent of that name (compared in full Unicode lower case), else
    // the one with exactly that id.
    virtual std::optional<AgentEntry> find_agent_entry(std::string_view name_or_id) const = 0;
};

}  // namespace orvo::tools
