/*
 * Turns database rows into the short records the manager answers with, and turns text into binding
 * addresses and slugs. The functions keep no state and do not write to the store. Data that is
 * missing or does not parse leaves a default, such as an empty description or a count of 0, so one
 * bad row does not spoil a whole listing. The manager's search uses the slug to match titles, and
 * its other operations use the address to tell bindings from stored workflows.
 */
#include "server/workflows/workflow_summaries.h"

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "core/utf8.h"
#include "db/agent_workflow_queries.h"
#include "db/workflow_queries.h"
#include "db/workflow_run_queries.h"
#include "server/workflows/workflow_manager.h"
#include "workflow/definition.h"

namespace orvo::server {

// The values are given by position, so they must follow the field order of WorkflowInfo. The
// trigger count stays 0 for a stored workflow.
WorkflowInfo workflow_info(const db::WorkflowRow& row) {
    WorkflowInfo info{row.id, row.name, row.version, {}, row.is_enabled != 0, 0, 0};
    if (row.manifest) {
        // Exceptions are switched off: text that is not JSON gives a discarded value, which is no
        // object, and the description stays empty.
        auto manifest = nlohmann::json::parse(*row.manifest, nullptr, false);
        if (manifest.is_object()) {
            auto it = manifest.find("description");
            if (it != manifest.end() && it->is_string()) info.description = it->get<std::string>();
        }
    }
    if (auto def = load_workflow_definition(row)) info.activity_count = def->activities.size();
    return info;
}

// Id and name are both the bare binding name, as the row alone is not turned into an address here.
// Activities that are absent or not an array count as 0.
WorkflowInfo workflow_info(const db::AgentWorkflowRow& row) {
    WorkflowInfo info{row.binding_name, row.binding_name, "1.0", row.description.value_or(""),
                      row.is_active != 0, row.trigger_type == "manual" ? 0u : 1u, 0};
    if (row.activities && row.activities->is_array()) info.activity_count = row.activities->size();
    return info;
}

WorkflowRunInfo workflow_run_info(const db::WorkflowRun& run) {
    return WorkflowRunInfo{run.id,    run.workflow_id,      run.status,    run.trigger_type, run.total_tokens_used,
                           run.error, run.started_at,       run.completed_at};
}

// Only the form is checked, not whether the agent or binding exists; either part may be empty.
std::optional<BindingAddress> parse_binding_address(std::string_view text) {
    constexpr std::string_view prefix = "agent:";
    if (!text.starts_with(prefix)) return std::nullopt;
    const std::string_view rest = text.substr(prefix.size());
    // The first colon after the prefix ends the agent id, so "agent:a1:x:y" gives agent "a1" and
    // binding "x:y".
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return BindingAddress{std::string(rest.substr(0, colon)), std::string(rest.substr(colon + 1))};
}

// Remembers a separator and writes it only when the next kept character arrives. "-My__App"
// becomes "my-app": the leading "-" is ignored as nothing is written yet, and the two "_" leave a
// single mark.
std::string binding_slug(std::string_view name) {
    const std::string_view text = core::trim_unicode(name);
    std::string out;
    bool pending_separator = false;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t len = core::decode_utf8_char(text, i, cp);
        // A length of 0 still moves on by one byte; otherwise the loop would never end on bytes
        // that do not decode.
        i += len == 0 ? 1 : len;
        if (cp == U'-' || cp == U'_' || core::is_unicode_space(cp)) {
            // Stays false while the output is empty, which keeps a slug from starting with "-".
            pending_separator = !out.empty();
            continue;
        }
        const bool letter = (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z');
        const bool digit = cp >= U'0' && cp <= U'9';
        if (!letter && !digit) continue;  // dropped, and the separator run goes on
        // A separator still pending when the text ends is never written, so no slug ends with "-".
        if (pending_separator) out.push_back('-');
        pending_separator = false;
        out.push_back(cp >= U'A' && cp <= U'Z' ? static_cast<char>(cp - U'A' + U'a') : static_cast<char>(cp));
    }
    return out;
}

// Designated initialisers must follow the declaration order of the target struct, so a new field
// goes in at its place there.
wire::answers::WorkflowRun workflow_run_record(const db::WorkflowRun& r) {
    return {.completed_at = r.completed_at,
            .current_activity = r.current_activity,
            .error = r.error,
            .error_activity = r.error_activity,
            .id = r.id,
            .inputs = r.inputs,
            .output = r.output,
            .session_key = r.session_key,
            .started_at = r.started_at,
            .status = r.status,
            .total_tokens_used = r.total_tokens_used,
            .trigger_detail = r.trigger_detail,
            .trigger_type = r.trigger_type,
            .workflow_id = r.workflow_id};
}

}  // namespace orvo::server
