#pragma once
// GET /runs/active: the top-level runs in progress, each with how far it
// has got and how many sub-runs it has.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "net/http_types.h"

namespace orvo::server {

// One registered run as the listing reads it (a snapshot of the registry
// entry, taken under the registry's read lock).
struct ActiveRunEntry {
    std::string run_id;
    std::string session_key;
    std::string entity_id;
    std::string entity_name;
    std::string origin;
    std::string channel;
    std::optional<std::string> parent_run_id;
    std::chrono::steady_clock::time_point registered_at;
    std::uint32_t iteration_count = 0;
    std::uint32_t tool_call_count = 0;
    std::string current_tool;
};

// One listed run; written with its members in ascending key order.
struct RunSummary {
    std::string run_id;
    std::string session_key;
    std::string entity_id;
    std::string entity_name;
    std::string origin;
    std::string channel;
    std::uint32_t iteration_count = 0;
    std::uint32_t tool_call_count = 0;
    std::string current_tool;
    std::uint64_t elapsed_secs = 0;
    std::optional<std::string> parent_run_id;
    std::uint64_t child_count = 0;
};

nlohmann::json to_json(const RunSummary& s);

// The registry's entries, in its own order. The run registry supplies it;
// until one is wired the listing is empty.
using ActiveRunSource = std::function<std::vector<ActiveRunEntry>()>;

// Top-level entries only, in the given order, each with its child count.
std::vector<RunSummary> summarize_active_runs(const std::vector<ActiveRunEntry>& entries,
                                              std::chrono::steady_clock::time_point now);

// The handler: 200 {"runs": [...]}.
net::Response get_active_runs(const ActiveRunSource& source);

}  // namespace orvo::server
