#pragma once
// The records of a workflow definition: the workflow with its inputs,
// activities, connections, dependencies and budget. Read by
// parse_workflow_definition (definition.h).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/json_value.h"

namespace orvo::workflow {

// The reserved ends of a connection.
inline constexpr std::string_view trigger_node = "__trigger__";
inline constexpr std::string_view emit_node = "__emit__";

struct InputParam {
    std::string type;  // free text, not checked
    bool required = false;
    core::OptionalJson default_value;  // null counts as none
};

struct Branch {
    std::string label;
    std::optional<std::string> next_id;  // JSON "nextId"
};

struct TokenBudget {
    std::uint32_t max = 4096;
};

enum class FallbackAction : std::uint8_t { notify_owner, skip, abort };

struct OnError {
    std::uint32_t retry = 1;
    FallbackAction fallback = FallbackAction::notify_owner;
};

struct Activity {
    std::string id;
    std::string type;  // "loop", "http", "wait", "condition"; anything else is an agent activity
    std::string intent;
    std::optional<std::string> label;
    core::OptionalJson params;
    std::vector<Branch> branches;
    std::vector<std::string> skills;
    std::vector<std::string> mcps;
    std::vector<std::string> cmds;
    std::string model;
    std::vector<std::string> steps;
    TokenBudget token_budget;
    OnError on_error;
    std::uint32_t min_iterations = 0;
};

struct Connection {
    std::string from;  // an activity id or "__trigger__"
    std::string to;    // an activity id or "__emit__"
    std::optional<std::string> label;
};

struct Dependencies {
    std::vector<std::string> skills;
    std::vector<std::string> workflows;
};

struct Budget {
    std::uint32_t total_per_run = 0;  // 0: no cap
    std::string cost_estimate;
};

struct WorkflowDef {
    std::string version;
    std::string id;
    std::string name;
    std::unordered_map<std::string, InputParam> inputs;
    std::vector<Activity> activities;
    std::vector<Connection> connections;
    Dependencies dependencies;
    Budget budget;
};

}  // namespace orvo::workflow
