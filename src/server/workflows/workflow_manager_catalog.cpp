// The manager's catalogue operations: listing, lookup, runs, the switch and
// the uninstall of stored workflows and agents' bindings.
#include "server/workflows/workflow_manager.h"

#include "core/log.h"
#include "core/text.h"
#include "db/agent_workflow_queries.h"
#include "db/workflow_queries.h"
#include "db/workflow_run_queries.h"
#include "server/workflows/workflow_uninstall.h"

namespace orvo::server {

namespace {

// The logger is built on the first call and shared by all later ones; initialising a local static
// is thread-safe in C++.
const core::Logger& log() {
    static const core::Logger l("orvo_server::workflow_manager");
    return l;
}

// Bounds both the listing and the search by name, so a stored workflow past the first 100 rows is
// found by its id but not by its name.
constexpr std::int64_t k_listed_workflows = 100;
// Deleting by name looks through more rows than searching does.
constexpr std::int64_t k_named_lookup = 500;
// Counts the agent's runs that are read, before they are narrowed down to one binding.
constexpr std::int64_t k_binding_run_scan = 200;

// Both sides are lower-cased, so "Daily Report" and "DAILY REPORT" are the same name; spaces and
// punctuation still count.
bool same_name(const std::string& a, const std::string& b) {
    return core::lowercase_unicode(a) == core::lowercase_unicode(b);
}

}  // namespace

// Puts the agent's bindings before the stored workflows. A failed read is logged and its part left
// out, so a caller cannot tell a failure from an empty catalogue by the result. An empty agent id
// skips the bindings.
std::vector<WorkflowInfo> WorkflowManager::list(const std::string& agent_id) const {
    std::vector<WorkflowInfo> out;
    const db::Store& store = *parts_.store;
    if (!agent_id.empty()) {
        if (auto bindings = db::list_agent_workflows(store, agent_id)) {
            for (const auto& b : *bindings) out.push_back(workflow_info(b));
        } else {
            log().warn("failed to list agent workflows", {{"agent_id", agent_id}, {"error", bindings.error().to_string()}});
        }
    }
    auto rows = db::list_workflows(store, k_listed_workflows, 0);
    if (!rows) {
        log().warn("failed to list workflows", {{"error", rows.error().to_string()}});
        return out;
    }
    for (const auto& r : *rows) out.push_back(workflow_info(r));
    return out;
}

// Tries the agent's bindings first, then a stored workflow's id, then its name without regard to
// case. A binding therefore hides a stored workflow that the same query would match.
WorkflowResult<WorkflowInfo> WorkflowManager::search(const std::string& agent_id, const std::string& query) const {
    const db::Store& store = *parts_.store;
    if (!agent_id.empty()) {
        if (auto bindings = db::list_agent_workflows(store, agent_id)) {
            const std::string slug = binding_slug(query);
            for (const auto& b : *bindings) {
                // The slug lets a title find its binding: "Daily Report" matches "daily-report".
                // The first row that fits either form is taken.
                if (b.binding_name != query && b.binding_name != slug) continue;
                WorkflowInfo info = workflow_info(b);
                // workflow_info gives the bare binding name as id. The full address replaces it
                // here, so the answer can be passed on to toggle or list_recent_runs.
                info.id = "agent:" + agent_id + ":" + b.binding_name;
                return info;
            }
        } else {
            log().warn("failed to list agent workflows", {{"agent_id", agent_id}, {"error", bindings.error().to_string()}});
        }
    }
    // An error of this lookup is not reported; the search goes on by name, and a failure there is
    // the one returned.
    if (auto row = db::get_workflow(store, query); row && *row) return workflow_info(**row);
    auto rows = db::list_workflows(store, k_listed_workflows, 0);
    if (!rows)
        return std::unexpected(WorkflowError::storage("failed to search workflows: " + rows.error().to_string()));
    for (const auto& r : *rows) {
        if (same_name(r.name, query)) return workflow_info(r);
    }
    return std::unexpected(WorkflowError::not_found("no workflow found matching " + core::quote_for_message(query)));
}

// The runs of an agent's bindings are read under one workflow id for the whole agent, so those of
// a single binding have to be picked out by their trigger detail. The limit counts the picked
// runs, and fewer may come back when the 200 scanned hold too few.
std::vector<WorkflowRunInfo> WorkflowManager::list_recent_runs(const std::string& workflow_id,
                                                               std::int64_t limit) const {
    std::vector<WorkflowRunInfo> out;
    if (auto address = parse_binding_address(workflow_id)) {
        // Needed because the loop compares the size with the limit only after adding a run: a
        // limit of 0 would never be met and every match would be returned.
        if (limit <= 0) return out;
        auto runs = db::list_workflow_runs(*parts_.store, db::agent_workflow_run_id(address->agent_id),
                                           k_binding_run_scan, 0);
        if (!runs) {
            log().warn("failed to list binding runs", {{"workflow_id", workflow_id}, {"error", runs.error().to_string()}});
            return out;
        }
        const std::string& name = address->binding_name;
        for (const auto& r : *runs) {
            if (!r.trigger_detail) continue;
            const std::string& d = *r.trigger_detail;
            // The detail is the name alone or the name followed by ":" and more. For "daily",
            // "daily:x" passes, while "daily-report" does not, which a bare prefix test would let
            // through.
            if (d != name && !d.starts_with(name + ":")) continue;
            out.push_back(workflow_run_info(r));
            if (static_cast<std::int64_t>(out.size()) == limit) break;
        }
        return out;
    }
    auto runs = db::list_workflow_runs(*parts_.store, workflow_id, limit, 0);
    if (!runs) {
        log().warn("failed to list workflow runs", {{"workflow_id", workflow_id}, {"error", runs.error().to_string()}});
        return out;
    }
    for (const auto& r : *runs) out.push_back(workflow_run_info(r));
    return out;
}

// The outer result tells a store failure and the inner optional a missing run, so the two reach
// the caller as different kinds of error.
WorkflowResult<WorkflowRunInfo> WorkflowManager::run_status(const std::string& run_id) const {
    auto run = db::get_workflow_run(*parts_.store, run_id);
    if (!run) return std::unexpected(WorkflowError::storage(run.error().to_string()));
    if (!*run) return std::unexpected(WorkflowError::not_found("run not found: " + run_id));
    return workflow_run_info(**run);
}

// Flips the switch and returns the state, not whether the call worked. A text that reads as a
// binding address goes to the agent's binding, any other is taken as a stored workflow's id.
WorkflowResult<bool> WorkflowManager::toggle(const std::string& workflow_id) const {
    const db::Store& store = *parts_.store;
    if (auto address = parse_binding_address(workflow_id)) {
        auto active = db::toggle_agent_workflow(store, address->agent_id, address->binding_name);
        if (!active) return std::unexpected(WorkflowError::storage("toggle: " + active.error().to_string()));
        // The worker picks the switch up: a binding switched off stops firing.
        restart_agent_worker_if_active(address->agent_id);
        return *active;
    }
    if (auto ok = db::toggle_workflow(store, workflow_id); !ok)
        return std::unexpected(WorkflowError::storage("toggle: " + ok.error().to_string()));
    // The row is read back to learn the new state, and a missing row is noticed here.
    auto row = db::get_workflow(store, workflow_id);
    if (!row) return std::unexpected(WorkflowError::storage(row.error().to_string()));
    if (!*row) return std::unexpected(WorkflowError::not_found("workflow not found after toggle"));
    return (*row)->is_enabled != 0;
}

// Looks the text up as an id first, so a workflow whose name equals another one's id cannot take
// its place. Binding addresses get no special handling here. A lookup that fails leaves the row
// empty, as one that finds nothing does, and ends as not found.
WorkflowResult<void> WorkflowManager::delete_workflow(const std::string& id_or_name) {
    const db::Store& store = *parts_.store;
    std::optional<db::WorkflowRow> row;
    if (auto by_id = db::get_workflow(store, id_or_name); by_id && *by_id) row = std::move(**by_id);
    if (!row) {
        if (auto rows = db::list_workflows(store, k_named_lookup, 0)) {
            for (auto& r : *rows) {
                if (!same_name(r.name, id_or_name)) continue;
                // Moving out of the list is fine because the loop stops at once and the list is
                // not read again.
                row = std::move(r);
                break;
            }
        }
    }
    if (!row) return std::unexpected(WorkflowError::not_found("workflow '" + id_or_name + "' not found"));
    // The manager passes itself so that the uninstall can cancel the workflow's runs and wait for
    // them.
    if (auto ok = uninstall_workflow(store, this, workflow_roots(parts_.data_dir), *row); !ok)
        return std::unexpected(WorkflowError::storage("delete_workflow: " + ok.error().to_string()));
    return {};
}

}  // namespace orvo::server
