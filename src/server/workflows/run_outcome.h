#pragma once
// What an agent remembers of its own workflow runs: one line per binding in
// the memory namespace "project/workflow-history", overwritten by every
// run that completed, exited or failed, for agents whose learning mode is
// "auto" or "staged".
#include <cstdint>
#include <string>
#include <string_view>

namespace orvo::db {
class Store;
}

namespace orvo::server {

inline constexpr std::string_view k_workflow_history_namespace = "project/workflow-history";

// The agent's `learning_mode`, ASCII lower-cased; empty when unset or unreadable.
std::string agent_learning_mode(const db::Store& store, std::string_view agent_id);

// "{YYYY-MM-DD HH:MM} UTC run {outcome}: {detail}", the detail on one line
// and cut to 240 bytes (then "…").
std::string run_outcome_line(std::int64_t now_unix, std::string_view outcome, std::string_view detail);

// Stores the line under the binding name for the agent's owner scope; does
// nothing for other learning modes. Failures are logged.
void record_run_outcome(const db::Store& store, std::string_view agent_id, std::string_view binding_name,
                        std::string_view outcome, std::string_view detail);

}  // namespace orvo::server
