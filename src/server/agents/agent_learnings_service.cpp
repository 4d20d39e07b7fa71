/*
 * Shows one staged learning and carries out the owner's decision on it. A resolution takes the
 * lock for that id, reads the row, and stops if it is no longer pending. An approval then applies
 * the change, either to a workflow binding or by replaying a skill write, before the new status is
 * stored, and a target that changed since staging ends as a conflict instead. The status update is
 * conditional and comes last, followed by the event to the hub.
 */
#include "server/agents/agent_learnings_service.h"

#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "db/agent_queries.h"
#include "db/task_queries.h"
#include "server/agents/agent_bindings_service.h"
#include "server/runs/event_hub.h"
#include "server/workflows/binding_definitions.h"
#include "wire/answers.h"

namespace orvo::server {

using nlohmann::json;
using types::CoreError;
using types::Result;
using wire::answers::ResolveLearningAnswer;

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server::handlers::agents");
    return l;
}

constexpr std::string_view k_workflow_conflict =
    "The workflow changed after this was proposed; the proposal was discarded rather than overwriting it.";

constexpr std::string_view k_skill_conflict =
    "The skill changed after this was staged; the learning was discarded rather than overwriting it. The employee "
    "will re-learn if it still matters.";

// Hands out one mutex per learning id within this process. The table holds only weak pointers, so
// a mutex lives as long as some caller keeps the returned pointer, and a later call for the same
// id makes a new one. The caller must therefore hold the pointer for as long as it holds the lock.
std::shared_ptr<std::mutex> learning_lock(const std::string& id) {
    static std::mutex table_mu;
    static std::map<std::string, std::weak_ptr<std::mutex>> table;
    std::lock_guard lk(table_mu);
    auto& slot = table[id];
    auto held = slot.lock();
    if (!held) {
        held = std::make_shared<std::mutex>();
        slot = held;
    }
    return held;
}

// Separates the two ways to come up short: a failed query passes on its own error, and a query
// that finds no row becomes NotFound.
Result<db::PendingWrite> require_learning(const db::Store& store, const std::string& id) {
    auto row = db::get_pending_write(store, id);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(CoreError::not_found());
    return std::move(**row);
}

}  // namespace

Result<wire::answers::AgentLearningsAnswer> AgentLearningsService::get(const std::string& id) const {
    auto w = require_learning(*parts_.store, id);
    if (!w) return std::unexpected(w.error());
    std::string agent_name;
    // The name is only for display, so a failed lookup or a missing agent leaves it empty instead
    // of failing the answer.
    if (auto agent = db::get_agent(*parts_.store, w->agent_id); agent && *agent) agent_name = (**agent).name;
    return wire::answers::AgentLearningsAnswer{.action = w->action,
                                               .agent_id = w->agent_id,
                                               .agent_name = std::move(agent_name),
                                               .content = w->content,
                                               .created_at = w->created_at,
                                               .gist = w->gist,
                                               .id = w->id,
                                               .kind = w->kind,
                                               .resolved_at = w->resolved_at,
                                               .status = w->status,
                                               .target = w->target,
                                               .target_hash = w->target_hash};
}

Result<ResolveLearningAnswer> AgentLearningsService::resolve(const std::string& id, bool approved) const {
    const auto& store = *parts_.store;
    // Declared before the guard so that it is destroyed after it; the mutex must outlive its
    // unlocking.
    const auto lock = learning_lock(id);
    std::lock_guard guard(*lock);
    // Read under the lock, so a second resolution of the same id sees the status the first one
    // stored.
    auto w = require_learning(store, id);
    if (!w) return std::unexpected(w.error());
    if (w->status != "pending") return ResolveLearningAnswer{.status = w->status};

    // Stores `status` once; a learning another writer (the expiry) moved on
    // meanwhile answers what it holds now.
    auto settle = [&](const std::string& status, ResolveLearningAnswer answer) -> Result<ResolveLearningAnswer> {
        auto changed = db::resolve_pending_write(store, id, status);
        if (!changed) return std::unexpected(changed.error());
        if (!*changed) {
            auto now = require_learning(store, id);
            if (!now) return std::unexpected(now.error());
            return ResolveLearningAnswer{.status = now->status};
        }
        if (parts_.hub) {
            parts_.hub->broadcast_event("learning_resolved", json(wire::answers::LearningResolvedFrameData{
                                                                 .agent_id = w->agent_id, .id = id, .status = status}));
        }
        return answer;
    };

    // A rejection touches neither the target nor its hash, so it cannot end as a conflict.
    if (!approved) return settle("rejected", {.status = "rejected"});
    if (w->kind == "workflow") {
        // The current definition text is compared with the stored value directly; no hash is
        // computed here.
        if (binding_definition_text(store, w->agent_id, w->target) != w->target_hash) {
            return settle("conflict", {.message = std::string(k_workflow_conflict), .status = "conflict"});
        }
        // Absent content is turned into a discarded value, so it ends in the same error as
        // malformed JSON. These error returns skip settle, which leaves the learning pending.
        const json proposal = w->content ? json::parse(*w->content, nullptr, false) : json(json::value_t::discarded);
        if (proposal.is_discarded()) return std::unexpected(CoreError::internal("proposal content unparseable"));
        if (auto applied = apply_binding_definition(store, w->agent_id, w->target, proposal); !applied) {
            return std::unexpected(CoreError::internal("apply failed: " + applied.error().message()));
        }
        // Reached only once the definition has been applied; a conflict or a failed apply returns
        // earlier and leaves the worker alone.
        restart_agent_worker_if_active(parts_, w->agent_id);
        auto answer = settle("approved", {.status = "approved"});
        // settle may answer with a status stored by another writer, so success is logged only when
        // the answer says approved.
        if (answer && answer->status == "approved") {
            log().info("workflow tuning proposal approved and applied",
                       {{"id", id}, {"agent_id", w->agent_id}, {"binding", w->target}});
        }
        return answer;
    }
    // Every kind other than "workflow" is replayed as a skill write. The replay does its own
    // conflict check and reports it as an outcome, not as an error.
    auto replayed = replay_learned_skill_write(replay_, store, *w);
    if (!replayed) return std::unexpected(CoreError::internal("apply failed: " + replayed.error()));
    if (*replayed == ReplayOutcome::conflict) {
        return settle("conflict", {.message = std::string(k_skill_conflict), .status = "conflict"});
    }
    auto answer = settle("approved", {.status = "approved"});
    if (answer && answer->status == "approved") {
        log().info("learning approved and applied",
                   {{"id", id}, {"agent_id", w->agent_id}, {"target", w->target}, {"action", w->action}});
    }
    return answer;
}

}  // namespace orvo::server
