/*
 * Starts, resumes, cancels and reports workflow runs, both of installed workflows and of
 * definitions bound to an agent (inline runs). run, run_inline and resume_inline check their
 * input, settle the run's row and hand an Execution to start_execution, which registers it in
 * runs_ and spawns execute. That task waits for its binding's turn, gathers provider, tools and
 * skill texts, calls the engine and reports the outcome. Cancelling and closing meet under
 * runs_mu_, so a run is either cancelled or reported, not both. A run parked for approval has no
 * task, only its row and suspension, until resume_inline starts a new one.
 */
#include "server/workflows/workflow_manager.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "agent/run_request.h"
#include "core/fs.h"
#include "core/json_record.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/time.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "db/agent_queries.h"
#include "db/agent_workflow_queries.h"
#include "db/entity_config_queries.h"
#include "db/workflow_queries.h"
#include "db/workflow_run_queries.h"
#include "server/runs/event_hub.h"
#include "server/workflows/automation_messages.h"
#include "server/workflows/lesson_review.h"
#include "server/workflows/run_inputs.h"
#include "server/workflows/run_outcome.h"
#include "server/workflows/workflow_notifications.h"
#include "tools/operation_policy_json.h"
#include "tools/registry.h"
#include "tools/skills/expand.h"
#include "tools/skills/loader.h"
#include "wire/answers.h"
#include "workflow/activity_loop.h"
#include "workflow/definition.h"
#include "workflow/graph_executor.h"
#include "workflow/run_driver.h"
#include "workflow/tool_proxies.h"

namespace orvo::server {

namespace {

using nlohmann::json;

const core::Logger& log() {
    static const core::Logger l("orvo_server::workflow_manager");
    return l;
}

constexpr std::string_view k_no_provider = "no AI provider available";

// The member an approval resumes a parked run by; callers never pass it.
constexpr std::string_view k_resume_member = "_resume_run";

}  // namespace

// One run handed to its task.
struct WorkflowManager::Execution {
    // The database row with this id exists before the Execution is started; the engine gets the id
    // as existing_run_id.
    std::string run_id;
    std::string workflow_id;  // the row's id, or "agent:{id}" for an inline run
    std::string name;         // the row's name, or the binding name
    std::string trigger_type;
    std::optional<std::string> trigger_detail;
    // Being non-empty is what makes a run inline, and that decides who is told: chat and run
    // outcome for an agent, the event bus for an installed workflow.
    std::string agent_id;  // set for an inline run
    std::optional<std::string> emit_name;
    // The engine is given a pointer to this and to the inputs, so the Execution has to outlive the
    // run_workflow call.
    workflow::WorkflowDef definition;
    std::string definition_text;  // an inline run's, for the review of its failure
    core::JsonValue inputs;
    // runs_ holds a copy of this token. Cancelling that copy is how cancel_run reaches the running
    // task.
    core::CancellationToken token;
    std::optional<workflow::ApprovalContext> approval;  // a binding's run: its gate
    std::optional<workflow::ResumeState> resume;         // a run continued after approval
    std::shared_ptr<BindingPermits> permits;             // a binding's run: its turn to go

    bool is_inline() const { return !agent_id.empty(); }
};

// The package's file wins over the row. The row is used when there is no folder path, the folder
// is gone or it has no workflow.json; a file that exists but cannot be read or parsed is an error,
// not a reason to fall back.
WorkflowResult<workflow::WorkflowDef> load_workflow_definition(const db::WorkflowRow& row) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The error_code forms do not throw, and a path that cannot be examined counts as absent.
    if (row.qapp_path && fs::is_directory(*row.qapp_path, ec)) {
        const fs::path file = fs::path(*row.qapp_path) / "workflow.json";
        if (fs::exists(file, ec)) {
            auto text = core::read_file(file);
            if (!text) return std::unexpected(WorkflowError::storage(types::CoreError::io(text.error()).to_string()));
            // Checked before parsing so that bad bytes are reported as a storage failure of the
            // file and not as a mistake in the definition.
            if (!core::is_valid_utf8(*text))
                return std::unexpected(WorkflowError::storage(
                    types::CoreError::io(std::make_error_code(std::errc::illegal_byte_sequence)).to_string()));
            auto def = workflow::parse_workflow_definition(*text);
            if (!def) return std::unexpected(WorkflowError::invalid_input(def.error().to_string()));
            return std::move(*def);
        }
    }
    auto def = workflow::parse_workflow_definition(row.definition);
    if (!def) return std::unexpected(WorkflowError::invalid_input(def.error().to_string()));
    return std::move(*def);
}

std::shared_ptr<WorkflowManager> WorkflowManager::create(WorkflowManagerParts parts) {
    // The manager has to be owned by a shared_ptr: start_execution calls shared_from_this, which
    // throws on an object that has no such owner.
    return std::shared_ptr<WorkflowManager>(new WorkflowManager(std::move(parts)));
}

ManagerResult WorkflowManager::run(const std::string& workflow_id, const json& inputs,
                                   const std::string& trigger_type) {
    // An id in the form of a binding address goes to that binding's run and is not looked up among
    // the installed workflows.
    if (auto address = parse_binding_address(workflow_id)) return run_binding(*address, inputs, trigger_type);
    const db::Store& store = *parts_.store;
    auto row = db::get_workflow(store, workflow_id);
    if (!row) return std::unexpected(WorkflowError::storage(row.error().to_string()));
    if (!*row) return std::unexpected(WorkflowError::not_found("workflow not found: " + workflow_id));
    // The switch is tested before the definition is loaded, so a disabled workflow answers
    // Disabled even if its definition is broken.
    if ((*row)->is_enabled == 0) return std::unexpected(WorkflowError::disabled("workflow is disabled"));
    // The reader's display already names its kind ("parse error: ...").
    auto def = load_workflow_definition(**row);
    if (!def) return std::unexpected(std::move(def.error()));

    auto exec = std::make_shared<Execution>();
    exec->run_id = core::new_uuid_v4();
    exec->workflow_id = workflow_id;
    exec->name = (*row)->name;
    exec->trigger_type = trigger_type;
    exec->definition = std::move(*def);
    exec->inputs = inputs;
    // Workflow w1 and run r1 give "workflow-w1-r1", a key of its own for each run.
    const std::string session_key = "workflow-" + workflow_id + "-" + exec->run_id;
    // The row is written before the task starts, so a caller can look up the returned id at once,
    // as WorkflowCatalog::start_run does. If the insert fails, nothing is started.
    if (auto created = db::create_workflow_run(store, exec->run_id, workflow_id, trigger_type, std::nullopt,
                                               inputs.dump(), session_key);
        !created)
        return std::unexpected(WorkflowError::storage("create_workflow_run: " + created.error().to_string()));
    // Copied first because exec is moved away on the next line.
    std::string run_id = exec->run_id;
    start_execution(std::move(exec));
    return run_id;
}

namespace {

// The binding named by a trigger detail: its text up to the first ":".
std::string binding_of(const std::string& detail) { return detail.substr(0, detail.find(':')); }

// "workflow b is disabled — toggle it on before running" for a binding row
// switched off; a binding without a row (or a failed look-up) is let through.
std::optional<std::string> inactive_binding(const db::Store& store, const std::string& agent_id,
                                            const std::string& binding) {
    // Only a row that matches by name and is switched off blocks the run.
    auto rows = db::list_agent_workflows(store, agent_id);
    if (!rows) return std::nullopt;
    for (const auto& row : *rows) {
        if (row.binding_name == binding && row.is_active == 0)
            return "workflow " + binding + " is disabled \u2014 toggle it on before running";
    }
    return std::nullopt;
}

std::optional<tools::OperationPolicy> agent_policies(const db::Store& store, const std::string& agent_id) {
    auto config = db::get_entity_config(store, "agent", agent_id);
    // No settings, settings without a policy and a failed look-up all come out as no policy; a
    // failed query is not reported.
    if (!config || !*config || !(*config)->operation_policy) return std::nullopt;
    return tools::read_operation_policies(*(*config)->operation_policy);
}

// Decodes the stored conversation and the tool call waiting for approval. resume_inline uses it
// twice: on the peeked suspension as a test, then on the claimed one for the real state.
WorkflowResult<workflow::ResumeState> resume_state_of(const db::RunSuspension& s) {
    auto messages = core::read_json<std::vector<ai::Message>>(s.messages);
    if (!messages)
        return std::unexpected(WorkflowError::storage("suspension messages corrupt: " + messages.error().text()));
    auto call = core::read_json<ai::ToolCall>(s.pending_tool);
    if (!call)
        return std::unexpected(WorkflowError::storage("suspension pending call corrupt: " + call.error().text()));
    workflow::ResumeState state;
    state.activity_id = s.activity_id;
    // A missing or negative index leaves step_index at its default, because a cast of -1 to
    // unsigned would become a huge step number.
    if (s.step_index && *s.step_index >= 0) state.step_index = static_cast<std::uint64_t>(*s.step_index);
    state.messages = std::move(*messages);
    state.pending_tool = std::move(*call);
    return state;
}

// A resumed run's stored inputs; an object without the resume member, or
// what else they hold, or {} when they cannot be read.
core::JsonValue stored_inputs(const std::optional<db::WorkflowRun>& run) {
    json inputs = json::object();
    if (run && run->inputs) {
        // With exceptions switched off, unreadable text gives a discarded value, and the empty
        // object from above stays.
        auto parsed = json::parse(*run->inputs, nullptr, false);
        if (!parsed.is_discarded()) inputs = std::move(parsed);
    }
    // erase by key is valid only on an object, hence the test; stored inputs such as [1] pass
    // through unchanged.
    if (inputs.is_object()) inputs.erase(std::string(k_resume_member));
    return inputs;
}

}  // namespace

// The part of the set-up that run_inline and resume_inline share. The caller still has to set
// run_id and definition_text, and emit_name or resume where they apply, before start_execution.
std::shared_ptr<WorkflowManager::Execution> WorkflowManager::inline_execution(
    workflow::WorkflowDef def, core::JsonValue inputs, const std::string& trigger_type,
    const std::optional<std::string>& trigger_detail, const std::string& agent_id) {
    auto exec = std::make_shared<Execution>();
    exec->workflow_id = db::agent_workflow_run_id(agent_id);
    exec->trigger_type = trigger_type;
    exec->trigger_detail = trigger_detail;
    exec->agent_id = agent_id;
    // With trigger detail "digest:nightly" the name is "digest"; without a detail it is taken from
    // the definition's id in the same way.
    exec->name = binding_of(trigger_detail ? *trigger_detail : def.id);
    // Only a run with a trigger detail counts as a binding's run. It gets the agent's approval
    // policies and the permits kept for that agent and binding, so runs of one binding share the
    // same permits.
    if (trigger_detail) {
        exec->approval = workflow::ApprovalContext{exec->name, agent_policies(*parts_.store, agent_id)};
        exec->permits = permits_.of(agent_id, exec->name);
    }
    exec->definition = std::move(def);
    exec->inputs = std::move(inputs);
    return exec;
}

ManagerResult WorkflowManager::run_inline(InlineRun run) {
    auto def = workflow::parse_workflow_definition(run.definition);
    if (!def) return std::unexpected(WorkflowError::invalid_input(def.error().to_string()));
    // A reference into run.inputs, so the changes below are made in place and travel along when
    // the inputs are moved into the Execution.
    json& inputs = *run.inputs;
    // Only the owner's approval resumes a parked run; a caller's inputs never do.
    if (inputs.is_object()) inputs.erase(std::string(k_resume_member));
    // An agent that cannot be read does not stop the run; it just goes ahead without the saved
    // values.
    if (auto agent = db::get_agent(*parts_.store, run.agent_id); agent && *agent)
        fill_saved_inputs(inputs, (*agent)->input_values);
    // Only a binding can be switched off, so a run without a trigger detail skips this test.
    if (run.trigger_detail) {
        if (auto refused = inactive_binding(*parts_.store, run.agent_id, binding_of(*run.trigger_detail)))
            return std::unexpected(WorkflowError::disabled(std::move(*refused)));
    }

    auto exec = inline_execution(std::move(*def), std::move(run.inputs), run.trigger_type, run.trigger_detail,
                                 run.agent_id);
    exec->run_id = core::new_uuid_v4();
    exec->emit_name = std::move(run.emit_name);
    exec->definition_text = std::move(run.definition);
    // Agent a1 and run r1 give "agent:a1:workflow:r1".
    const std::string session_key = "agent:" + run.agent_id + ":workflow:" + exec->run_id;
    // As in run, the row comes before the task. The inputs stored are the filled-in ones, and
    // stored_inputs reads them back if the run is resumed.
    if (auto created = db::create_workflow_run(*parts_.store, exec->run_id, exec->workflow_id, exec->trigger_type,
                                               exec->trigger_detail, exec->inputs->dump(), session_key);
        !created)
        return std::unexpected(WorkflowError::storage("create_workflow_run: " + created.error().to_string()));
    std::string run_id = exec->run_id;
    start_execution(std::move(exec));
    return run_id;
}

ManagerResult WorkflowManager::resume_inline(ResumeRun run) {
    const db::Store& store = *parts_.store;
    auto def = workflow::parse_workflow_definition(run.definition);
    if (!def) return std::unexpected(WorkflowError::invalid_input(def.error().to_string()));
    // One error serves for no suspension, one of another agent or binding, and one claimed by
    // someone else, so the caller cannot tell these apart.
    const auto no_suspension = WorkflowError::not_running("no suspension for run " + run.run_id);
    // Read first, so that a suspension that cannot be continued stays for a denial.
    auto peeked = db::get_run_suspension(store, run.run_id);
    if (!peeked) return std::unexpected(WorkflowError::storage("load suspension: " + peeked.error().to_string()));
    if (!*peeked || (*peeked)->agent_id != run.agent_id || (*peeked)->binding_name != run.binding_name)
        return std::unexpected(no_suspension);
    // Decoded here only to see whether it can be. On failure the suspension has not been claimed
    // yet and stays in the store.
    if (auto readable = resume_state_of(**peeked); !readable) return std::unexpected(std::move(readable.error()));

    auto claimed = db::claim_run_suspension(store, run.run_id, run.agent_id, run.binding_name);
    if (!claimed) return std::unexpected(WorkflowError::storage("load suspension: " + claimed.error().to_string()));
    // The suspension was there a moment ago, so an empty answer means that another approval, a
    // denial or a cancel took it in between. Only the caller that gets the row goes on.
    if (!*claimed) return std::unexpected(no_suspension);
    // Decoded again from the claimed row, since that is the one taken and it need not equal the
    // one peeked at.
    auto state = resume_state_of(**claimed);
    // The suspension is used up by now, so the run could not be resumed later. Its row is ended as
    // failed instead of being left waiting for approval.
    if (!state) {
        if (auto ok = db::end_workflow_run(store, run.run_id, "failed", state.error().message()); !ok)
            log().warn("failed to mark workflow run failed", {{"run_id", run.run_id}, {"error", ok.error().to_string()}});
        return std::unexpected(std::move(state.error()));
    }
    // The status leaves "awaiting_approval" before the task starts; cancel_parked_run relies on
    // that status to tell a parked run.
    if (auto ok = db::update_workflow_run(store, run.run_id, "running", std::nullopt, std::nullopt); !ok)
        return std::unexpected(WorkflowError::storage("resume run: " + ok.error().to_string()));

    auto row = db::get_workflow_run(store, run.run_id);
    std::optional<db::WorkflowRun> stored = row ? *row : std::nullopt;
    // The stored detail is preferred because it may say more than the binding name, for example
    // "digest:nightly". One of the two is set in either case, so inline_execution treats the
    // resumed run as a binding's run.
    std::optional<std::string> detail = stored && stored->trigger_detail ? stored->trigger_detail
                                                                         : std::optional<std::string>(run.binding_name);
    // The trigger type becomes "approval", whatever first started the run, and the messages and
    // events of the resumed part carry it.
    auto exec = inline_execution(std::move(*def), stored_inputs(stored), "approval", detail, run.agent_id);
    exec->run_id = run.run_id;
    exec->definition_text = std::move(run.definition);
    // A set resume state is what makes the engine continue at the parked activity; execute passes
    // it on as req.resume.
    exec->resume = std::move(*state);
    start_execution(std::move(exec));
    return run.run_id;
}

// Registers first, spawns second. The other way round, a quick task could call finish before its
// entry existed, leaving one that nobody removes and that wait_runs_ended would wait for.
void WorkflowManager::start_execution(std::shared_ptr<Execution> exec) {
    {
        std::lock_guard lk(runs_mu_);
        runs_[exec->run_id] = ActiveRun{exec->token, exec->workflow_id, exec->agent_id};
    }
    // The shared pointer goes into the task, so the manager is not destroyed while a run still
    // uses its parts.
    auto self = shared_from_this();
    // Dropping the handle detaches the task; it holds the manager until it ends.
    core::spawn([self, exec] { self->execute(*exec); }, "workflow run");
}

// Marks the point after which a run can no longer be cancelled, and tells whether it was cancelled
// before. cancel_run takes the same lock: it either sets the token first and this returns true, or
// it sees closing and leaves the task alone.
bool WorkflowManager::close(const Execution& exec) {
    std::lock_guard lk(runs_mu_);
    if (auto it = runs_.find(exec.run_id); it != runs_.end()) it->second.closing = true;
    return exec.token.is_cancelled();
}

// Has to be the last step on each way out of execute, after the run has reported, because
// wait_runs_ended takes the missing entry as the end of the run. The waiters are woken after the
// lock is let go, so they can take it at once.
void WorkflowManager::finish(const std::string& run_id) {
    {
        std::lock_guard lk(runs_mu_);
        runs_.erase(run_id);
    }
    runs_cv_.notify_all();
}

// The body of the run's task, and it blocks until the engine returns. The ways out are: cancelled
// while waiting for a turn, no provider for a definition that needs one, or an engine outcome;
// each calls close or reports, then finish.
void WorkflowManager::execute(Execution& exec) {
    const db::Store& store = *parts_.store;
    EventHub& hub = *parts_.hub;
    const std::string owner = exec.is_inline() ? exec.agent_id : exec.workflow_id;
    // A run event's record with the members every one carries: the run, and
    // the binding's agent and name or the installed workflow.
    auto run_event = [&]<class Data>(Data data) {
        // A template, because each kind of event has its own record type. An inline record carries
        // agent_id and binding_name, an installed one workflow_id.
        data.run_id = exec.run_id;
        if (exec.is_inline()) {
            data.agent_id = exec.agent_id;
            data.binding_name = exec.name;
        } else {
            data.workflow_id = exec.workflow_id;
        }
        return data;
    };
    auto bus_event = [&](std::string_view what, json payload) {
        // Nothing is sent for an inline run or without a bus. For workflow w1 the event is named
        // "workflow.w1.completed" or "workflow.w1.failed".
        if (!parts_.event_bus || exec.is_inline()) return;
        payload["runId"] = exec.run_id;
        tools::emit_tool_event(*parts_.event_bus,
                               tools::ToolEvent{"workflow." + exec.workflow_id + "." + std::string(what),
                                                "workflow:" + exec.workflow_id + ":" + exec.run_id,
                                                std::move(payload), tools::tool_event_now(), 0});
    };
    auto tell_chat = [&](const std::string& text) {
        if (exec.is_inline()) post_automation_message(store, hub, exec.agent_id, text);
    };
    // Stamps the binding with the current time in UTC. Failing to format or store it does not
    // affect the run.
    auto mark_fired = [&] {
        if (!exec.is_inline()) return;
        auto now = core::format_rfc3339_utc(core::now_unix());
        if (!now) return;
        if (auto ok = db::set_agent_workflow_last_fired(store, exec.agent_id, exec.name, *now); !ok)
            log().warn("failed to set binding last_fired", {{"agent_id", exec.agent_id}, {"binding", exec.name},
                                                            {"error", ok.error().to_string()}});
    };
    // Ends the row as failed before telling anyone, so a client that reacts to the event finds the
    // final status. Chat, notification and event follow, then the outcome kept for the agent's
    // binding.
    auto report_failure = [&](const std::string& text) {
        if (auto ok = db::end_workflow_run(store, exec.run_id, "failed", text); !ok)
            log().warn("failed to mark workflow run failed", {{"run_id", exec.run_id}, {"error", ok.error().to_string()}});
        tell_chat(automation_failed(exec.name, exec.trigger_type, text));
        // A binding failing on its own triggers tells its owner once in a row.
        if (!exec.is_inline() || failures_.should_notify(exec.agent_id, exec.name, exec.trigger_type))
            notify_workflow_failure(store, hub, owner, exec.run_id, exec.is_inline() ? exec.name : exec.workflow_id,
                                    text);
        hub.broadcast_event("workflow_run_failed",
                            json(run_event(wire::answers::WorkflowRunFailedFrameData{.error = text})));
        if (exec.is_inline()) record_run_outcome(store, exec.agent_id, exec.name, "failed", text);
    };

    // Held until the run has reported, whatever its outcome.
    std::optional<BindingPermits::Permit> permit;
    // An installed workflow, or an inline run without a trigger detail, has no permits and starts
    // at once.
    if (exec.permits) {
        // May block until another run of the binding gives up its permit. The token is passed so
        // that a cancel also ends the wait, which then yields no permit.
        permit = exec.permits->acquire(exec.token);
        if (!permit) {
            // Cancelled while waiting for its turn: nothing ran.
            close(exec);
            if (auto ok = db::end_workflow_run(store, exec.run_id, "cancelled", "cancelled by user"); !ok)
                log().warn("failed to update cancelled run status",
                           {{"run_id", exec.run_id}, {"error", ok.error().to_string()}});
            finish(exec.run_id);
            return;
        }
    }

    // The first provider in the snapshot is used. The handle is copied out because the list goes
    // away at the end of the block.
    ai::ProviderHandle provider;
    if (parts_.providers) {
        auto list = parts_.providers->snapshot();
        if (!list.empty()) provider = list.front();
    }
    // A run of built-in activities alone needs no model.
    if (!provider && workflow::needs_model(exec.definition)) {
        // A cancel that came in first wins over the missing provider. cancel_run writes the row
        // and sends the event itself, and no engine has run that could have changed the status, so
        // nothing is left to report.
        if (close(exec)) {
            finish(exec.run_id);
            return;
        }
        report_failure(std::string(k_no_provider));
        // A run that fails for want of a provider still counts as a firing of the binding.
        mark_fired();
        finish(exec.run_id);
        return;
    }

    workflow::RunRequest req;
    if (parts_.tools) req.tools = workflow::registry_tool_proxies(parts_.tools);
    log().info("executing workflow in background", {{"workflow", exec.workflow_id},
                                                    {"run_id", exec.run_id},
                                                    {"trigger", exec.trigger_type},
                                                    {"tools", req.tools.size()}});
    // Has to live until run_workflow returns, because the request only points to it.
    workflow::SkillTexts skill_texts;
    if (parts_.skills) {
        const auto plugins = parts_.skills->plugins();
        const std::optional<std::string> agent =
            exec.is_inline() ? std::optional<std::string>(exec.agent_id) : std::nullopt;
        // Skill texts are expanded before the run starts, once per name even when several
        // activities use it. A skill that is missing or empty is left out, and the run goes on
        // without it.
        for (const auto& activity : exec.definition.activities) {
            for (const auto& name : activity.skills) {
                if (skill_texts.contains(name)) continue;
                auto skill = parts_.skills->get(name, agent);
                if (!skill || skill->content.empty()) continue;
                skill_texts[name] = tools::expand_skill_variables(*skill, plugins.get(), parts_.store.get());
            }
        }
    }
    // Comes after the provider check, so a run that cannot start at all does not announce itself
    // as started. An installed workflow sends no started event from here.
    if (exec.is_inline()) {
        tell_chat(automation_started(exec.name, exec.trigger_type));
        mark_fired();
        hub.broadcast_event(
            "workflow_run_started",
            json(run_event(wire::answers::WorkflowRunStartedFrameData{.trigger_type = exec.trigger_type})));
        // Progress of an agent's own runs goes to every client as it comes.
        req.updates = [hub = parts_.hub, agent = exec.agent_id, run = exec.run_id,
                       binding = exec.name](const workflow::ActivityUpdate& update) {
            // The engine counts from 0 and the clients from 1: index 0 of 3 is sent as step 1 with
            // total_steps 3.
            if (const auto* started = std::get_if<workflow::ActivityStarted>(&update)) {
                hub->broadcast_event("workflow_activity_update",
                                     json(wire::answers::WorkflowActivityUpdateFrameData{
                                         .activity_id = started->activity_id,
                                         .agent_id = agent,
                                         .binding_name = binding,
                                         .run_id = run,
                                         .step = static_cast<std::int64_t>(started->index + 1),
                                         .total_steps = static_cast<std::int64_t>(started->total)}));
            } else if (const auto* task = std::get_if<workflow::TaskUpdated>(&update)) {
                hub->broadcast_event(
                    "task_updated",
                    json(wire::answers::TaskUpdatedFrameData{
                        .list_id = task->list_id, .seq = task->seq, .status = task->status, .task_id = task->task_id}));
            }
        };
    }
    // The request borrows the definition, inputs, skill texts, approval and resume state by
    // pointer. That works because run_workflow returns before exec and skill_texts go away.
    req.definition = &exec.definition;
    req.inputs = &exec.inputs.get();
    req.agent_id = exec.agent_id;
    req.trigger_type = exec.trigger_type;
    req.trigger_detail = exec.trigger_detail;
    // Makes the engine work on the row that was created or set back to running before this task
    // began.
    req.existing_run_id = exec.run_id;
    req.emit_override = exec.emit_name;
    req.event_bus = parts_.event_bus;
    req.skill_texts = skill_texts.empty() ? nullptr : &skill_texts;
    req.cancel = exec.token;
    // A null approval or resume means that the run has no gate, or starts from the beginning.
    req.approval = exec.approval ? &*exec.approval : nullptr;
    req.resume = exec.resume ? &*exec.resume : nullptr;
    auto outcome = workflow::run_workflow(workflow::RunServices{parts_.store.get(), provider}, req);

    using K = workflow::WorkflowError::Kind;
    // Called before the outcome is looked at. From here cancel_run no longer reaches this task, so
    // the branch chosen below stays right while it reports.
    const bool cancelled = close(exec);
    // A cancel that arrived before closing wins even if the engine finished successfully. No event
    // is sent here, as cancel_run sends its own.
    if (cancelled || (!outcome && outcome.error().kind() == K::Cancelled)) {
        // A cancel is the user's own: the row keeps "cancelled" (whatever the
        // engine wrote meanwhile), and nobody is told of a failure.
        if (auto ok = db::end_workflow_run(store, exec.run_id, "cancelled", "cancelled by user"); !ok)
            log().warn("failed to update cancelled run status", {{"run_id", exec.run_id}, {"error", ok.error().to_string()}});
    } else if (outcome) {
        // Ends the row of failures, so the next failure of this binding is notified again.
        if (exec.is_inline()) failures_.reset(exec.agent_id, exec.name);
        tell_chat(automation_completed(exec.name, exec.trigger_type, outcome->output));
        wire::answers::WorkflowRunCompletedFrameData done;
        if (!exec.is_inline()) done.name = exec.name;
        hub.broadcast_event("workflow_run_completed", json(run_event(std::move(done))));
        bus_event("completed", json{{"name", exec.name}});
        log().info("workflow completed", {{"workflow", exec.workflow_id}, {"run_id", exec.run_id}});
        if (exec.is_inline()) {
            // The engine answers an early exit as a success too, and only the row tells the two
            // apart. For "exited" the row's error text is recorded; otherwise, or if the row
            // cannot be read, the run counts as completed with its output.
            auto row = db::get_workflow_run(store, exec.run_id);
            const bool exited = row && *row && (*row)->status == "exited";
            if (exited) {
                record_run_outcome(store, exec.agent_id, exec.name, "exited", (*row)->error.value_or(""));
            } else {
                record_run_outcome(store, exec.agent_id, exec.name, "completed", outcome->output);
            }
        }
    } else if (outcome.error().kind() == K::AwaitingApproval) {
        // For this kind of error the message holds the operation to be approved and the detail the
        // text shown to the owner.
        const std::string& operation = outcome.error().message();
        const std::string& display = outcome.error().detail();
        // The row is not ended here. After finish the run has no entry in runs_, and it goes on
        // through resume_inline or ends through cancel_parked_run.
        if (exec.is_inline()) {
            tell_chat(automation_paused(exec.name, exec.trigger_type, display));
            notify_workflow_approval(store, hub, exec.agent_id, exec.run_id, exec.name, display);
            hub.broadcast_event("workflow_run_awaiting_approval",
                                json(run_event(wire::answers::WorkflowRunAwaitingApprovalFrameData{
                                    .display = display, .operation = operation})));
        }
        log().info("inline workflow awaiting approval",
                   {{"role", exec.agent_id}, {"run_id", exec.run_id}, {"operation", operation}});
    } else {
        const std::string text = outcome.error().to_string();
        // The failure is stored and reported before the review is started, so neither waits for
        // the review.
        report_failure(text);
        bus_event("failed", json{{"error", text}});
        if (exec.is_inline()) review_failure(exec, text);
        log().warn("workflow failed", {{"workflow", exec.workflow_id}, {"run_id", exec.run_id}, {"error", text}});
    }
    finish(exec.run_id);
}

void WorkflowManager::review_failure(const Execution& exec, const std::string& failure) const {
    const std::string mode = agent_learning_mode(*parts_.store, exec.agent_id);
    // Any other learning mode means that the failure is not reviewed.
    if (mode != "staged" && mode != "auto") return;
    // Built from shared pointers and from the texts of this run, since the review may still be
    // going after execute has returned. The last member is true for "staged" and false for "auto".
    LessonReview review{parts_.providers, parts_.tools, exec.agent_id, exec.name, exec.definition_text, failure,
                        mode == "staged"};
    // Nobody waits for it; it holds what it uses.
    core::spawn([review = std::move(review)] { review_failed_run(review); }, "workflow review");
}

WorkflowResult<void> WorkflowManager::cancel_run(const std::string& run_id) {
    bool found = false;
    {
        // Cancelled under the lock, so that a run closing at the same time
        // either sees the cancel or is no longer found.
        std::lock_guard lk(runs_mu_);
        // A run already closing is treated as not found, because its task is past the point of
        // noticing the token.
        if (auto it = runs_.find(run_id); it != runs_.end() && !it->second.closing) {
            it->second.token.cancel();
            found = true;
        }
    }
    if (!found) return cancel_parked_run(run_id);
    // Written here as well as by the task, so the status changes at once, even while the engine is
    // still winding down. A failed write is only logged, since the token is already set.
    if (auto ok = db::end_workflow_run(*parts_.store, run_id, "cancelled", "cancelled by user"); !ok)
        log().warn("failed to update cancelled run status", {{"run_id", run_id}, {"error", ok.error().to_string()}});
    parts_.hub->broadcast_event("workflow_run_cancelled",
                                json(wire::answers::WorkflowRunCancelledFrameData{.run_id = run_id}));
    log().info("workflow run cancelled", {{"run_id", run_id}});
    return {};
}

WorkflowResult<void> WorkflowManager::cancel_parked_run(const std::string& run_id) {
    // A run waiting for its owner's approval has no task: it ends here.
    auto row = db::get_workflow_run(*parts_.store, run_id);
    // A failed look-up, an unknown id and a run in another state all answer NotRunning. This is
    // also what a cancel that came too late gets.
    if (!row || !*row || (*row)->status != "awaiting_approval")
        return std::unexpected(WorkflowError::not_running("no active run found: " + run_id));
    // Dropped before the row is ended, so a later approval finds no suspension to claim.
    if (auto ok = db::delete_run_suspension(*parts_.store, run_id); !ok)
        log().warn("failed to drop the suspension of a cancelled run",
                   {{"run_id", run_id}, {"error", ok.error().to_string()}});
    // Here a failed write is returned, unlike in cancel_run: no task exists that would write the
    // status later.
    if (auto ok = db::end_workflow_run(*parts_.store, run_id, "cancelled", "cancelled by user"); !ok)
        return std::unexpected(WorkflowError::storage(ok.error().to_string()));
    parts_.hub->broadcast_event("workflow_run_cancelled",
                                json(wire::answers::WorkflowRunCancelledFrameData{.run_id = run_id}));
    log().info("workflow run cancelled", {{"run_id", run_id}});
    return {};
}

void WorkflowManager::cancel_agent_runs(const std::string& agent_id) {
    // Only the ids are collected under the lock, because cancel_run takes runs_mu_ itself. A run
    // may end in between; cancel_run then reports it and the loop goes on.
    std::vector<std::string> ids;
    {
        std::lock_guard lk(runs_mu_);
        for (const auto& [id, run] : runs_) {
            // Only runs with a task are in runs_, so those parked for approval are not touched
            // here.
            if (run.agent_id == agent_id) ids.push_back(id);
        }
    }
    for (const auto& id : ids) {
        if (auto r = cancel_run(id); !r)
            log().warn("failed to cancel agent workflow run",
                       {{"agent_id", agent_id}, {"run_id", id}, {"error", r.error().message()}});
    }
    if (!ids.empty()) log().info("cancelled running workflows for agent", {{"agent_id", agent_id}, {"count", ids.size()}});
}

std::size_t WorkflowManager::cancel_all_runs() {
    std::vector<std::string> ids;
    {
        std::lock_guard lk(runs_mu_);
        for (const auto& [id, run] : runs_) ids.push_back(id);
    }
    std::size_t n = 0;
    // Counts the cancels that were accepted: with three runs of which one closes meanwhile, the
    // result is 2. The tasks may still be winding down; wait_runs_ended waits for them.
    for (const auto& id : ids) n += cancel_run(id).has_value() ? 1 : 0;
    return n;
}

// A snapshot that may be out of date as soon as it is returned. An inline run is found under its
// "agent:{id}" form, not under the binding name.
std::vector<std::string> WorkflowManager::active_runs_of(const std::string& workflow_id) const {
    std::vector<std::string> ids;
    std::lock_guard lk(runs_mu_);
    for (const auto& [id, run] : runs_) {
        if (run.workflow_id == workflow_id) ids.push_back(id);
    }
    return ids;
}

bool WorkflowManager::wait_runs_ended(const std::vector<std::string>& run_ids,
                                      std::chrono::milliseconds timeout) const {
    std::unique_lock lk(runs_mu_);
    // The predicate is tested before waiting and after each wake-up by finish, so runs already
    // over return true at once. False means that the time ran out first.
    return runs_cv_.wait_for(lk, timeout, [&] {
        // An empty list means all runs, including any started during the wait, and not "nothing to
        // wait for".
        if (run_ids.empty()) return runs_.empty();
        for (const auto& id : run_ids) {
            // An id that was never registered counts as ended, just like one that finish has
            // removed.
            if (runs_.contains(id)) return false;
        }
        return true;
    });
}

bool WorkflowManager::set_workers(std::shared_ptr<void> workers, WorkerRestart restart) {
    std::lock_guard lk(workers_mu_);
    // The first call wins: later ones get false and leave both the workers and the restart
    // function as they were.
    if (workers_) return false;
    workers_ = std::move(workers);
    restart_worker_ = std::move(restart);
    return true;
}

void WorkflowManager::restart_agent_worker_if_active(const std::string& agent_id) const {
    // Copied out under the lock and called after it. If set_workers has not been called yet the
    // copy is empty, and nothing happens.
    WorkerRestart restart;
    {
        std::lock_guard lk(workers_mu_);
        restart = restart_worker_;
    }
    // Waits for the restart, with no lock of the manager held.
    if (restart) restart(agent_id);
}

std::shared_ptr<void> WorkflowManager::workers() const {
    // The caller gets shared ownership, or null before set_workers, and may keep the pointer after
    // the lock is released.
    std::lock_guard lk(workers_mu_);
    return workers_;
}

}  // namespace orvo::server
