/*
 * Reviews agents one after another and asks the model for one workflow edit where enough recent
 * runs have failed. A review goes from store checks to the evidence text, the model call, parsing
 * and validation, and then records a pending write before anything is applied. In staged mode that
 * write waits for the owner; in auto mode it is resolved as approved or conflict. A recorded write
 * also keeps later passes away from the agent until the window has passed.
 */
#include "server/workflows/tuning_pass.h"

#include <set>

#include <nlohmann/json.hpp>

#include "agent/run_request.h"
#include "core/log.h"
#include "core/log_result.h"
#include "core/time.h"
#include "core/uuid.h"
#include "db/agent_queries.h"
#include "db/memory_queries.h"
#include "db/task_queries.h"
#include "db/workflow_run_queries.h"
#include "qapp/agent/agent_config.h"
#include "server/runs/event_hub.h"
#include "server/workflows/binding_definitions.h"
#include "server/workflows/model_answer.h"
#include "server/workflows/run_outcome.h"
#include "server/workflows/tuning_answer.h"
#include "server/workflows/workflow_notifications.h"

namespace orvo::server {

namespace {

using nlohmann::json;

const core::Logger& log() {
    static const core::Logger l("orvo_server::workflow_manager");
    return l;
}

constexpr std::int64_t k_agents_read = 500;
// Seven days in seconds, 7 * 86,400. It limits both the age of the failures that count and the
// pause after an earlier proposal.
constexpr std::int64_t k_window_secs = 604'800;
constexpr std::string_view k_kind = "workflow";
// This limit applies before the age filter, so at most 10 failures are weighed against the two
// needed.
constexpr std::int64_t k_failed_runs_read = 10;
constexpr std::size_t k_failures_needed = 2;
constexpr std::size_t k_errors_quoted = 5;
constexpr std::int64_t k_memories_read = 6;
constexpr std::int32_t k_tuning_max_tokens = 1500;

// The answer shape asked for here has to stay in step with read_tuning_answer, which looks for the
// same "proposal", "binding", "reason" and "workflow" members. The model is asked for the complete
// binding because the answer replaces the old definition and is not merged into it.
constexpr std::string_view k_tuning_prompt = R"PROMPT(You tune an AI employee's scheduled workflows based on run evidence. Propose AT MOST ONE minimal edit to ONE workflow binding — the smallest change most likely to fix the observed failures. Prefer clarifying or fixing step text; change triggers only when the schedule itself is the failure; never invent new duties. If the evidence is unclear or the failures look transient (network, rate limits, provider errors), propose nothing. Workflow definitions are shared across every context this agent serves: the proposed steps must contain ZERO client-, case-, or matter-specific information — procedure only. Respond with STRICT JSON only, no prose, no code fences: {"proposal": null} or {"proposal": {"binding": "<name>", "reason": "<one line>", "workflow": {"trigger": {...}, "description": "...", "activities": [{"id": "...", "intent": "...", "steps": ["..."]}]}}} — `workflow` is the complete corrected binding, not a diff.)PROMPT";

// The agent's "workflows" member, whatever it holds; {} without one.
json workflows_snapshot(const db::AgentRow& agent) {
    // Frontmatter that does not parse gives an empty object, in which no proposed binding will be
    // found later.
    auto doc = json::parse(agent.frontmatter, nullptr, false);
    if (!doc.is_object()) return json::object();
    auto it = doc.find("workflows");
    return it == doc.end() ? json::object() : *it;
}

// dump throws on a string that is not valid UTF-8; the section then stays empty and the review
// goes on.
std::string pretty_or_empty(const json& value) {
    try {
        return value.dump(2);
    } catch (const json::exception&) {
        return {};
    }
}

std::string evidence_message(const db::Store& store, const db::AgentRow& agent, const db::WorkflowRunStats& stats,
                             const std::vector<db::WorkflowRunFailure>& failures, const json& snapshot) {
    std::string m = "Agent: " + agent.name;
    m += "\n\nRun stats: " + std::to_string(stats.total_runs) + " total, " + std::to_string(stats.completed) +
         " completed, " + std::to_string(stats.failed) + " failed";
    m += "\n\nRecent errors:\n";
    // Quotes the failures in the order they were listed, at most five of them. A failure without a
    // known activity appears as "- [?] " and its error text.
    for (std::size_t i = 0; i < failures.size() && i < k_errors_quoted; ++i) {
        if (i > 0) m += "\n";
        m += "- [" + failures[i].error_activity.value_or("?") + "] " + failures[i].error;
    }
    m += "\n\nOutcome history:\n";
    std::string history;
    if (auto memories = db::list_recent_agent_memories(store, agent.id, k_memories_read)) {
        for (const auto& memory : *memories) {
            // The read limit counts memories of all namespaces, so fewer than six history lines
            // may remain.
            if (memory.namespace_ != k_workflow_history_namespace) continue;
            if (!history.empty()) history += "\n";
            history += "- " + memory.key + ": " + memory.value;
        }
    }
    m += history.empty() ? "- none" : history;
    m += "\n\nCurrent workflow bindings:\n" + pretty_or_empty(snapshot);
    return m;
}

// Joins one list of names over all activities of the binding; the member pointer chooses which
// list. Where in the binding a name is used is lost, which lets auto_edit_refusal accept a tool
// that only moves between activities.
std::set<std::string> names_of(const qapp::agent::WorkflowBinding& binding,
                               std::vector<std::string> qapp::agent::AgentActivity::*member) {
    std::set<std::string> names;
    for (const auto& activity : binding.activities) names.insert((activity.*member).begin(), (activity.*member).end());
    return names;
}

// One agent's review; false when the whole pass is to end.
bool review_agent(const TuningPass& pass, const db::AgentRow& agent) {
    const db::Store& store = *pass.store;
    // Returning true means going on with the next agent, so every skip in this function does that.
    // This id is passed over whatever its learning mode says.
    if (agent.id == "assistant") return true;
    const std::string mode = agent_learning_mode(store, agent.id);
    if (mode != "staged" && mode != "auto") return true;
    auto recent = db::count_recent_pending_writes(store, agent.id, k_kind, k_window_secs);
    // A failed count skips the agent just as a recent proposal does, so a read error cannot lead
    // to a second proposal within the window.
    if (!recent || *recent > 0) return true;
    auto failures = db::list_agent_recent_failures(store, agent.id, k_failed_runs_read);
    // A failed read becomes an empty list, which then stops at the threshold below.
    std::vector<db::WorkflowRunFailure> failed = failures ? std::move(*failures) : std::vector<db::WorkflowRunFailure>{};
    const std::int64_t since = core::now_unix() - k_window_secs;
    // The cutoff itself counts: with now at 1,000,000 it is 395,200, so a run started at 395,200
    // is included and one at 395,199 is not.
    const auto in_window = std::count_if(failed.begin(), failed.end(), [&](const auto& f) { return f.started_at >= since; });
    if (static_cast<std::size_t>(in_window) < k_failures_needed) return true;
    auto stats = db::get_agent_run_stats(store, agent.id);
    if (!stats) return true;
    const json snapshot = workflows_snapshot(agent);
    const std::string evidence = evidence_message(store, agent, *stats, failed, snapshot);

    auto provider = first_provider(pass.providers.get());
    // The other agents would draw on the same provider list, so the whole pass ends here. Agents
    // that need no model call have returned earlier and never reach this.
    if (!provider) return false;
    auto answer = model_answer(provider, side_request(std::string(k_tuning_prompt), evidence, k_tuning_max_tokens));
    if (!answer) {
        log().warn("tuning pass call failed", {{"agent", agent.name}, {"error", answer.error().message()}});
        return true;
    }
    auto proposal = read_tuning_answer(answer->text);
    if (proposal.outcome == TuningOutcome::none) log().info("tuning pass: no proposal", {{"agent", agent.name}});
    if (proposal.outcome != TuningOutcome::proposal) return true;
    const std::string& binding = proposal.binding;
    // The model may only edit a binding the agent already has. The snapshot can hold any JSON
    // kind, hence the object test before the lookup.
    if (!snapshot.is_object() || !snapshot.contains(binding)) {
        log().info("tuning pass proposed unknown binding; discarded", {{"agent", agent.name}, {"binding", binding}});
        return true;
    }
    // A proposal is held to what a save of the binding is held to.
    auto proposed = check_binding_definition(store, agent.id, binding, *proposal.workflow);
    if (!proposed) {
        log().info("tuning pass proposal is not a valid binding; discarded",
                   {{"agent", agent.name}, {"binding", binding}, {"error", proposed.error().message()}});
        return true;
    }

    // The same id names the pending write and, behind "learn:", its notification, so the two can
    // be matched.
    const std::string id = core::new_uuid_v4();
    const std::string gist = "Tune workflow '" + binding + "': " + proposal.reason;
    const std::string content = canonical_json(*proposal.workflow);
    // Taken before the edit is applied; afterwards it would describe the new definition instead of
    // the one being replaced.
    const std::string marker = binding_definition_text(store, agent.id, binding);
    // The write is recorded before the edit is applied. If recording fails, nothing is changed,
    // and if applying fails, there is a row to mark as conflict.
    if (auto ok = db::insert_pending_write(store, db::NewPendingWrite{.id = id,
                                                                      .agent_id = agent.id,
                                                                      .kind = k_kind,
                                                                      .action = "update",
                                                                      .target = binding,
                                                                      .content = content,
                                                                      .gist = gist,
                                                                      .target_hash = marker});
        !ok) {
        log().warn("tuning pass: failed to record proposal", {{"agent", agent.name}, {"error", ok.error().to_string()}});
        return true;
    }
    const std::string notification_id = "learn:" + id;
    // Staged mode stops here: the write stays unresolved, the binding keeps its definition, and
    // the notice asks for approval.
    if (mode == "staged") {
        core::warn_if_failed(
            log(), "failed to notify the owner",
            notify_owner(store, *pass.hub,
                         OwnerNotice{notification_id, "approval", agent.name + " proposes a workflow change", gist,
                                     std::nullopt, agent.id}));
        log().info("tuning pass staged proposal to Inbox", {{"agent", agent.name}, {"binding", binding}});
        return true;
    }

    // Starts out as success and is overwritten by a refusal, by the callback's result or by a
    // failed save, so a single check below covers all three routes.
    WorkflowResult<void> applied;
    std::optional<std::string> refused;
    if (auto config = qapp::agent::parse_agent_config(agent.frontmatter); config) {
        if (auto current = config->workflows.find(binding); current != config->workflows.end())
            refused = auto_edit_refusal(current->second, *proposed);
    }
    if (refused) {
        // A refusal is treated as a failed apply, so it also ends with the write marked as
        // conflict.
        applied = std::unexpected(WorkflowError::invalid_input(std::move(*refused)));
    } else if (pass.apply) {
        applied = pass.apply(agent.id, binding, *proposal.workflow);
    } else {
        // Without a callback the definition is saved directly. Success leaves the initial value of
        // the result in place.
        if (auto saved = apply_binding_definition(store, agent.id, binding, *proposal.workflow); !saved)
            applied = std::unexpected(std::move(saved.error()));
    }
    // On this path the owner gets no notice; the outcome shows in the log and in the status of the
    // write.
    if (!applied) {
        core::warn_if_failed(log(), "tuning pass: failed to mark proposal conflict", db::resolve_pending_write(store, id, "conflict"));
        log().warn("tuning pass apply failed",
                   {{"agent", agent.name}, {"binding", binding}, {"error", applied.error().message()}});
        return true;
    }
    // The edit is already in place, so a failure to mark the write or to notify the owner is only
    // logged and does not undo it.
    core::warn_if_failed(log(), "tuning pass: failed to mark proposal approved", db::resolve_pending_write(store, id, "approved"));
    core::warn_if_failed(log(), "failed to notify the owner",
                         notify_owner(store, *pass.hub,
                                      OwnerNotice{notification_id, "info", agent.name + " tuned its own workflow", gist,
                                                  std::nullopt, agent.id}));
    log().info("tuning pass applied edit (auto)", {{"agent", agent.name}, {"binding", binding}});
    return true;
}

}  // namespace

// Only additions are refused; an edit may drop tools and commands or rewrite steps freely.
std::optional<std::string> auto_edit_refusal(const qapp::agent::WorkflowBinding& current,
                                             const qapp::agent::WorkflowBinding& proposed) {
    // The index tells which alternative the trigger holds, not its content, so new settings within
    // the same trigger type pass.
    if (current.trigger.index() != proposed.trigger.index())
        return std::string("an automatic edit does not change a binding's trigger type");
    using A = qapp::agent::AgentActivity;
    // Tools and commands are compared separately. With tools {a, b} now and {a, c} proposed, c is
    // refused and the loss of b is not; a name that was only a command before still counts as a
    // new tool.
    for (auto member : {&A::mcps, &A::cmds}) {
        const auto had = names_of(current, member);
        for (const auto& name : names_of(proposed, member)) {
            if (!had.contains(name))
                return "an automatic edit does not add " + std::string(member == &A::mcps ? "tool" : "command") +
                       " '" + name + "'";
        }
    }
    return std::nullopt;
}

// The store and the hub are dereferenced in the review without another check, so both must be set.
// A null provider list or an empty apply callback is handled there.
void run_tuning_pass(const TuningPass& pass) {
    if (!pass.store || !pass.hub) return;
    auto agents = db::list_agents(*pass.store, k_agents_read);
    if (!agents) return;
    for (const auto& agent : *agents) {
        if (!review_agent(pass, agent)) return;
    }
}

}  // namespace orvo::server
