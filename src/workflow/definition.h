#pragma once
// The records of a workflow definition (one JSON document, stored as
// workflow.json and as a saved workflow's definition text) and its one
// reader, parse_workflow_definition: it reads the text, makes the
// definition checks in a fixed order and, when there are connections, the
// graph check; the first failure is returned.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/json_value.h"
#include "workflow/error.h"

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

// The kinds the graph executor carries out itself.
bool is_executor_kind(std::string_view type);

// Reads and checks a definition. Parse errors carry the reader's message
// and position; check failures are Validation errors.
WorkflowResult<WorkflowDef> parse_workflow_definition(std::string_view text);

// A duration such as "30s", "5m", "1H", "90" or "5 m" in seconds: a number
// (optionally "+") and an optional unit s/m/h in either case. None for an
// empty, zero, negative, fractional or overflowing value or another unit.
std::optional<std::uint64_t> parse_duration(std::string_view text);

// The member `key` of an object `params` as trimmed text; empty when
// params is not an object, the member is absent or not a string.
std::string param_text(const core::OptionalJson& params, std::string_view key);

}  // namespace orvo::workflow
