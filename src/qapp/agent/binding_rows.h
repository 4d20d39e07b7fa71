#pragma once
// How a workflow binding is kept outside its definition: the (trigger_type,
// trigger_config) pair of its agent_workflows row and the qualified name of
// the event its runs announce.
#include <optional>
#include <string>
#include <string_view>

#include "qapp/agent/agent_records.h"

namespace orvo::qapp::agent {

struct TriggerRowFields {
    std::string type;    // the kind name: "schedule", "heartbeat", ...
    std::string config;  // see trigger_row_fields
    bool operator==(const TriggerRowFields&) const = default;
};

// schedule: the cron text as written; heartbeat: the interval, or
// "interval|window"; event: the sources joined by ","; watch: compact
// {"command","event"?,"plugin","restart_delay_secs"}; folder: compact
// {"debounce_secs","extensions","path","recursive"}; manual: "".
TriggerRowFields trigger_row_fields(const AgentTrigger& trigger);

// "<agent name lower-cased, spaces made '-'>.<emit>"; none without an emit
// ("Night Owl" and "report_ready" give "night-owl.report_ready").
std::optional<std::string> qualified_emit_name(std::string_view agent_name, const std::optional<std::string>& emit);

}  // namespace orvo::qapp::agent
