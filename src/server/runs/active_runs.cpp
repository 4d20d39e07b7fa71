/*
 * Turns the run registry's entries into the JSON listing of top-level runs. The handler takes one
 * snapshot from the source, the summary step counts sub-runs by parent and drops them as rows, and
 * each remaining summary becomes one JSON object. Nothing is kept between calls, and the clock is
 * read once per request, so all rows are measured against the same moment.
 */
#include "server/runs/active_runs.h"

#include <map>

#include <nlohmann/json.hpp>

#include "server/http/handler_glue.h"
#include "wire/answers.h"

namespace orvo::server {

nlohmann::json to_json(const RunSummary& s) {
    return nlohmann::json{
        {"runId", s.run_id},
        {"sessionKey", s.session_key},
        {"entityId", s.entity_id},
        {"entityName", s.entity_name},
        {"origin", s.origin},
        {"channel", s.channel},
        {"iterationCount", s.iteration_count},
        {"toolCallCount", s.tool_call_count},
        {"currentTool", s.current_tool},
        {"elapsedSecs", s.elapsed_secs},
        {"parentRunId", s.parent_run_id ? nlohmann::json(*s.parent_run_id) : nlohmann::json(nullptr)},
        {"childCount", s.child_count},
    };
}

std::vector<RunSummary> summarize_active_runs(const std::vector<ActiveRunEntry>& entries,
                                              std::chrono::steady_clock::time_point now) {
    // Counted in a pass of its own, since a sub-run may stand before its parent in the list. With
    // A, B (parent A) and C (parent B), only A is listed, with a child count of 1: grandchildren
    // are not added in.
    std::map<std::string, std::uint64_t> children;
    for (const auto& e : entries) {
        if (e.parent_run_id) ++children[*e.parent_run_id];
    }
    std::vector<RunSummary> out;
    for (const auto& e : entries) {
        if (e.parent_run_id) continue;
        RunSummary s;
        s.run_id = e.run_id;
        s.session_key = e.session_key;
        s.entity_id = e.entity_id;
        s.entity_name = e.entity_name;
        s.origin = e.origin;
        s.channel = e.channel;
        s.iteration_count = e.iteration_count;
        s.tool_call_count = e.tool_call_count;
        s.current_tool = e.current_tool;
        // A start time later than `now` gives zero; a negative duration would turn into a huge
        // number in the unsigned cast below.
        auto elapsed = now > e.registered_at ? now - e.registered_at : std::chrono::steady_clock::duration::zero();
        s.elapsed_secs = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
        if (auto it = children.find(e.run_id); it != children.end()) s.child_count = it->second;
        out.push_back(std::move(s));
    }
    return out;
}

net::Response get_active_runs(const ActiveRunSource& source) {
    std::vector<ActiveRunEntry> entries;
    // An empty std::function throws when called, so without a source the list stays empty.
    if (source) entries = source();
    auto runs = nlohmann::json::array();
    for (const auto& s : summarize_active_runs(entries, std::chrono::steady_clock::now())) runs.push_back(to_json(s));
    return json_response(nlohmann::json(wire::answers::GetActiveRunsAnswer{.runs = std::move(runs)}));
}

}  // namespace orvo::server
