/*
 * Runs one workflow from request to final run row. A run id is taken over, or created together
 * with its row, and the shared environment is filled. Definitions with connections then go to the
 * graph executor, while the others run their activities here in list order. In a linear run each
 * output is appended to a context string, which the next activity receives and which becomes the
 * run's output. A wait for approval, or a cancellation noticed between activities, returns without
 * a final status. When a final status cannot be written, that is logged and the result stays the
 * same.
 */
#include "workflow/run_driver.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/log_result.h"
#include "core/text.h"
#include "core/time.h"
#include "core/uuid.h"
#include "db/workflow_run_queries.h"
#include "tools/workflow_control/emit_tool.h"
#include "tools/workflow_control/exit_tool.h"
#include "workflow/event_subscriptions.h"
#include "workflow/definition.h"
#include "workflow/graph_executor.h"
#include "workflow/logs.h"

namespace orvo::workflow {

namespace {

// An override wins over the inputs. Otherwise the string under "_emit" is used; a missing key, a
// value that is not a string or inputs that are not an object give none.
std::optional<std::string> emit_source_of(const RunRequest& r) {
    if (r.emit_override) return r.emit_override;
    if (r.inputs && r.inputs->is_object()) {
        auto it = r.inputs->find("_emit");
        if (it != r.inputs->end() && it->is_string()) return it->get<std::string>();
    }
    return std::nullopt;
}

// Runs that outside data started get the restrictions of messages from
// outside (no shell, among others).
bool outside_trigger(std::string_view trigger_type) {
    return trigger_type == "event" || trigger_type == "watch" || trigger_type == "folder" || trigger_type == "channel";
}

// Hands the whole definition to run_graph and turns its result into a run row and an outcome.
// Completed and exited runs both return success with the output; the difference shows only in the
// stored status and reason, and in the log.
WorkflowResult<RunOutcome> finish_graph(const WorkflowDef& def, const db::Store& store, const RunEnvironment& env,
                                        const RunRequest& req, const std::optional<std::string>& emit_source,
                                        std::shared_ptr<tools::Tool> emit_tool) {
    GraphRunInput input;
    input.env = env;
    input.tools = req.tools;
    input.emit_tool = std::move(emit_tool);
    input.emit_source = emit_source;
    input.resume = req.resume;
    auto out = run_graph(def, input);
    const std::string& run_id = env.run_id;
    if (out.result) {
        // out.output is stored before it is moved into the return value; swapping the two would
        // save a moved-from value.
        if (auto ok = db::complete_workflow_run(store, run_id, "completed", out.total_tokens, std::nullopt, std::nullopt,
                                                out.output);
            !ok)
            graph_log().warn("failed to mark workflow run as completed", {{"run_id", run_id}, {"error", ok.error().to_string()}});
        graph_log().info("workflow completed (graph)",
                         {{"workflow", def.id}, {"run_id", run_id}, {"total_tokens", out.total_tokens}});
        return RunOutcome{run_id, std::move(out.output)};
    }
    WorkflowError err = std::move(out.result.error());
    using K = WorkflowError::Kind;
    if (err.kind() == K::Exited) {
        core::warn_if_failed(graph_log(), "failed to mark workflow run as exited",
                             db::complete_workflow_run(store, run_id, "exited", out.total_tokens, err.message(),
                                                       std::nullopt, out.output));
        graph_log().info("workflow exited early (graph)", {{"workflow", def.id}, {"run_id", run_id}, {"reason", err.message()}});
        return RunOutcome{run_id, std::move(out.output)};
    }
    // These two kinds leave the run row as it is, so a run waiting for approval is not marked
    // failed here and can be continued under the same id.
    if (err.kind() == K::Cancelled || err.kind() == K::AwaitingApproval) return std::unexpected(std::move(err));
    if (auto ok = db::complete_workflow_run(store, run_id, "failed", out.total_tokens, err.to_string(), std::nullopt,
                                            std::nullopt);
        !ok)
        graph_log().warn("failed to mark workflow run as failed", {{"run_id", run_id}, {"error", ok.error().to_string()}});
    return std::unexpected(std::move(err));
}

}  // namespace

WorkflowResult<RunOutcome> run_workflow(const RunServices& services, const RunRequest& req) {
    const WorkflowDef& def = *req.definition;
    const db::Store& store = *services.store;
    static const nlohmann::json no_inputs = nlohmann::json::object();
    const nlohmann::json& inputs = req.inputs ? *req.inputs : no_inputs;

    std::string run_id;
    // Declared out here because env keeps its address, so it has to live as long as the activities
    // run.
    std::unordered_map<std::string, std::string> resume_outputs;
    bool continued = false;
    if (req.existing_run_id) {
        run_id = *req.existing_run_id;
        continued = true;
        // If the lookup fails, the map stays empty and the run goes on. env still gets a pointer
        // to it, because that depends on continued and not on the map's content.
        if (auto done = db::get_completed_activity_outputs(store, run_id); done) resume_outputs = std::move(*done);
    } else {
        run_id = core::new_uuid_v4();
        std::string session_key = "workflow-" + def.id + "-" + run_id;
        auto created = db::create_workflow_run(store, run_id, def.id, req.trigger_type, req.trigger_detail,
                                               inputs.dump(), session_key);
        if (!created) return std::unexpected(WorkflowError::database(created.error().to_string()));
    }
    const auto emit_source = emit_source_of(req);

    // env holds pointers to values owned by this function, the services or the request, so nothing
    // that keeps a copy of env may use it after they are gone.
    RunEnvironment env;
    env.store = &store;
    env.provider = services.provider;
    env.agent_id = req.agent_id;
    env.run_id = run_id;
    env.workflow_id = def.id;
    env.inputs = &inputs;
    env.skill_texts = req.skill_texts;
    env.approval = req.approval;
    env.updates = req.updates;
    env.retry = req.retry;
    env.cancel = req.cancel;
    env.origin = outside_trigger(req.trigger_type) ? tools::Origin::Comm : tools::Origin::Workflow;
    env.resume_outputs = continued ? &resume_outputs : nullptr;

    std::shared_ptr<tools::Tool> emit_tool;
    // Without an event bus emit_tool stays null, and the linear loop then adds no emit tool even
    // if an emit source is set.
    if (req.event_bus) emit_tool = tools::make_emit_tool(*req.event_bus, emit_depth_for(inputs));
    if (!def.connections.empty()) return finish_graph(def, store, env, req, emit_source, std::move(emit_tool));

    const auto exit_tool = tools::make_exit_tool();
    // Built-in activities run by their kind, as they do in a graph run.
    std::optional<BuiltInRunner> built_ins;
    // The runner is built only when some activity needs it. It gets the request's tools without
    // any scoping.
    if (std::any_of(def.activities.begin(), def.activities.end(),
                    [](const Activity& a) { return is_built_in_kind(a.type); })) {
        GraphRunInput graph_input;
        graph_input.env = env;
        graph_input.tools = req.tools;
        built_ins.emplace(def, std::move(graph_input));
    }
    std::uint32_t total = 0;
    std::string context;
    const std::size_t n = def.activities.size();
    // A continued run also starts at the first activity; earlier outputs travel in
    // env.resume_outputs and do not skip iterations here.
    for (std::size_t i = 0; i < n; ++i) {
        const Activity& a = def.activities[i];
        // Checked before each activity. The row keeps the status it had, since nothing is written
        // on this path.
        if (req.cancel.is_cancelled()) return std::unexpected(WorkflowError::cancelled());
        engine_log().info("executing activity", {{"workflow", def.id}, {"activity", a.id}});
        if (env.updates) env.updates(ActivityStarted{a.id, i, n});
        if (auto ok = db::update_workflow_run(store, run_id, "running", a.id, std::nullopt); !ok)
            engine_log().warn("failed to update workflow run status", {{"run_id", run_id}, {"error", ok.error().to_string()}});

        // A built-in activity writes its own row.
        const bool built_in = built_ins && is_built_in_kind(a.type);
        const std::int64_t started = core::now_unix();
        // Both stay 0 for a built-in activity, which therefore adds nothing to total in this loop.
        std::uint32_t tokens = 0;
        std::uint32_t attempts = 0;
        WorkflowResult<std::string> out;
        if (built_in) {
            out = built_ins->run(a, context);
        } else {
            ActivityInput input;
            input.prior_results = context;
            // Of three activities only the one with i = 2 gets the emit source; the first two are
            // not told to emit.
            input.emit_source = i + 1 == n ? emit_source : std::nullopt;
            input.tools = scope_activity_tools(a, req.tools, req.skill_texts);
            input.run_tools = req.tools;
            // emit and exit are added after the scoping, which could otherwise drop them as
            // unreferenced.
            if (emit_tool) input.tools.push_back(emit_tool);
            input.tools.push_back(exit_tool);
            // Resume data goes just to the activity it names; the others get null.
            input.resume = req.resume && req.resume->activity_id == a.id ? req.resume : nullptr;
            out = run_activity_attempts(a, input, env, tokens, attempts);
        }
        if (out) {
            total += tokens;
            if (!built_in) {
                // A successful activity counts as at least one attempt, so 0 is stored as 1.
                const std::int64_t recorded_attempts = attempts == 0 ? 1 : attempts;
                if (auto ok = db::record_activity_result(store, run_id, a.id, "completed", tokens, recorded_attempts,
                                                         std::nullopt, started, core::now_unix());
                    !ok)
                    engine_log().warn("failed to record activity result",
                                      {{"run_id", run_id}, {"activity", a.id}, {"error", ok.error().to_string()}});
                core::warn_if_failed(engine_log(), "failed to store activity output",
                                     db::set_activity_result_content(store, run_id, a.id, *out));
                if (built_ins) built_ins->record_output(a.id, *out);
            }
            // Blank output ends the run early as completed, and the following activities do not
            // run. The test comes before the append, so the returned context holds only earlier
            // results.
            if (core::trim_unicode(*out).empty()) {
                engine_log().info("activity produced no output, terminating branch",
                                  {{"workflow", def.id}, {"activity", a.id}, {"run_id", run_id}});
                core::warn_if_failed(
                    engine_log(), "failed to mark workflow run as completed",
                    db::complete_workflow_run(store, run_id, "completed", total, std::nullopt, a.id, context));
                return RunOutcome{run_id, context};
            }
            // Output 42 of an activity "sum" adds the line "[Activity 'sum' result]: 42", which
            // the next activity gets among its prior results.
            context += "\n[Activity '" + a.id + "' result]: " + *out + "\n";
            // The cap is checked after an activity has finished, so total may overshoot it. With a
            // cap of 1000, a total of 1000 goes on and 1001 fails the run, even after the last
            // activity.
            if (def.budget.total_per_run > 0 && total > def.budget.total_per_run) {
                if (auto ok = db::complete_workflow_run(store, run_id, "failed", total, "total budget exceeded",
                                                        std::nullopt, std::nullopt);
                    !ok)
                    engine_log().warn("failed to mark workflow run as budget-exceeded",
                                      {{"run_id", run_id}, {"error", ok.error().to_string()}});
                return std::unexpected(WorkflowError::token_budget_exceeded("workflow", total, def.budget.total_per_run));
            }
            continue;
        }
        WorkflowError err = std::move(out.error());
        using K = WorkflowError::Kind;
        // Returns before anything is recorded, so waiting for approval leaves no failed row from
        // this loop.
        if (err.kind() == K::AwaitingApproval) return std::unexpected(std::move(err));
        total += tokens;
        // An early exit counts as success for the caller: the reason goes to the row, and the
        // outcome carries the results gathered before this activity.
        if (err.kind() == K::Exited) {
            core::warn_if_failed(engine_log(), "failed to record activity result",
                                 db::record_activity_result(store, run_id, a.id, "exited", tokens, attempts,
                                                            err.message(), started, core::now_unix()));
            core::warn_if_failed(
                engine_log(), "failed to mark workflow run as exited",
                db::complete_workflow_run(store, run_id, "exited", total, err.message(), a.id, context));
            engine_log().info("workflow exited early", {{"workflow", def.id}, {"run_id", run_id}, {"reason", err.message()}});
            return RunOutcome{run_id, context};
        }
        const std::string text = err.to_string();
        // A built-in activity has written its own "failed" row.
        if (auto ok = built_in ? types::Result<void>{}
                               : db::record_activity_result(store, run_id, a.id, "failed", tokens, attempts, text,
                                                            started, core::now_unix());
            !ok)
            engine_log().warn("failed to record activity failure",
                              {{"run_id", run_id}, {"activity", a.id}, {"error", ok.error().to_string()}});
        // Stores the failing activity's id and the error text but no output. The caller gets the
        // activity's error even if this write fails.
        if (auto ok = db::complete_workflow_run(store, run_id, "failed", total, text, a.id, std::nullopt); !ok)
            engine_log().warn("failed to mark workflow run as failed", {{"run_id", run_id}, {"error", ok.error().to_string()}});
        return std::unexpected(std::move(err));
    }
    // An empty activity list gets here as well and completes with an empty output.
    if (auto ok = db::complete_workflow_run(store, run_id, "completed", total, std::nullopt, std::nullopt, context); !ok)
        engine_log().warn("failed to mark workflow run as completed", {{"run_id", run_id}, {"error", ok.error().to_string()}});
    engine_log().info("workflow completed", {{"workflow", def.id}, {"run_id", run_id}, {"total_tokens", total}});
    return RunOutcome{run_id, context};
}

}  // namespace orvo::workflow
