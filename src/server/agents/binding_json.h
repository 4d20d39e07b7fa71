#pragma once
// The JSON forms of an agent's workflow bindings as the binding routes
// exchange them: the definition's trigger object built from a request's
// trigger type and configuration, the row record, the listed record with
// its trigger read back from the row's flat text, and the schedule label.
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "wire/answers.h"

namespace orvo::db {
struct AgentWorkflowRow;
}

namespace orvo::server {

// The definition's trigger for `type` and the request's `triggerConfig`
// (schedule: cron, default "0 * * * *", and a non-empty label; heartbeat:
// interval, default "30m", and a window text; event: sources; watch: every
// member but "type"; folder: path, extensions, recursive, debounce_secs;
// anything else: manual).
nlohmann::json binding_trigger_object(std::string_view type, const nlohmann::json& config);

// "9:00 AM weekdays" for "0 9 * * 1-5": read from the seven fields the
// scheduler fires by; the cron text itself when hour or minute is not one
// number, the time and "(cron)" for another day field.
std::string schedule_label(std::string_view cron);

// The listed trigger of a row's (type, flat config text).
nlohmann::json listed_trigger(std::string_view type, std::string_view config);

// The stored row as the binding routes answer it.
wire::answers::AgentBinding binding_record(const db::AgentWorkflowRow& row);
// The row as the binding listing answers it: its inputs only when they
// parse, its trigger read back from the flat config text.
wire::answers::ListAgentBindingsAnswerWorkflowsValue listed_binding_record(const db::AgentWorkflowRow& row);

}  // namespace orvo::server
