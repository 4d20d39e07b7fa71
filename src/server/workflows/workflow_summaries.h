#pragma once
// The short forms the manager answers about its catalogue: one workflow or
// agent binding (WorkflowInfo), one run (WorkflowRunInfo), the address of
// an agent's binding ("agent:{agent id}:{binding name}") and the slug a
// binding name is looked up by.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "wire/answers.h"

namespace orvo::db {
struct WorkflowRow;
struct AgentWorkflowRow;
struct WorkflowRun;
}  // namespace orvo::db

namespace orvo::server {

struct WorkflowInfo {
    std::string id;
    std::string name;
    std::string version;
    std::string description;
    bool is_enabled = true;
    std::uint64_t trigger_count = 0;
    std::uint64_t activity_count = 0;

    bool operator==(const WorkflowInfo&) const = default;
};

struct WorkflowRunInfo {
    std::string id;
    std::string workflow_id;
    std::string status;
    std::string trigger_type;
    std::optional<std::int64_t> total_tokens_used;
    std::optional<std::string> error;
    std::int64_t started_at = 0;
    std::optional<std::int64_t> completed_at;

    bool operator==(const WorkflowRunInfo&) const = default;
};

// A stored workflow: its manifest's "description", and the activities of
// the definition its runs would read (0 when that does not read).
WorkflowInfo workflow_info(const db::WorkflowRow& row);
// A binding: version "1.0", one trigger unless it is "manual".
WorkflowInfo workflow_info(const db::AgentWorkflowRow& row);
WorkflowRunInfo workflow_run_info(const db::WorkflowRun& run);
// One run as the routes that answer runs write it.
wire::answers::WorkflowRun workflow_run_record(const db::WorkflowRun& run);

struct BindingAddress {
    std::string agent_id;
    std::string binding_name;  // may itself hold ":"
};

// "agent:" + agent id + ":" + binding name; none for any other text
// (also "agent:x" without a second ":").
std::optional<BindingAddress> parse_binding_address(std::string_view text);

// Trimmed; ASCII letters lower-cased, digits kept; each run of separators
// (white space, "-", "_") one "-", none at the start or the end; every other
// character dropped ("  Daily  Report_2!" gives "daily-report-2").
std::string binding_slug(std::string_view name);

}  // namespace orvo::server
