#pragma once
// The services of the server's runner, made from the objects the server
// started: every chat run, sub-agent and structured run shares them.
//
//   auto runner = std::make_shared<Runner>(runner_services(parts));
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "agent/run_request.h"

namespace orvo::agent::memory {
class MemorySearchAdapter;
}

namespace orvo::agent {

// What the server hands on; an absent handle is a service that did not
// start (see RunnerServices for what each absence means).
struct RunnerParts {
    std::shared_ptr<db::Store> store;
    std::shared_ptr<SessionManager> sessions;  // required
    std::shared_ptr<ProviderList> providers;   // absent: an empty list
    std::shared_ptr<ModelCatalog> models;      // absent: no catalogue
    std::shared_ptr<tools::ToolRegistry> tools;
    // Absent: the runner's own bound, of the automatic size.
    std::shared_ptr<concurrency::ConcurrencyController> concurrency;
    std::shared_ptr<PendingApprovals> pending_approvals;
    std::shared_ptr<PendingPlanApprovals> plan_approvals;
    std::shared_ptr<tools::PendingAsks> pending_asks;
    std::filesystem::path data_dir;
    // The recall searches it; absent: no recall.
    std::shared_ptr<const memory::MemorySearchAdapter> memory_search;
    std::shared_ptr<memory::MemoryEmbedder> memory_embedder;
    std::shared_ptr<qapp::HookRegistry> hooks;
    std::shared_ptr<ObjectiveTracker> objectives;
    std::shared_ptr<const tools::SkillLoader> skill_loader;
    std::shared_ptr<const PresenceSource> presence;
    std::function<void(const std::string& chat_id, const std::string& session_id, const std::string& run_model)>
        start_chat_title;
};

// What every run consults beside its model and tools, made empty at
// start-up: the plugin hook registry (a hook point without hooks costs one
// check; the plugins' hooks join it later) and the objective tracker.
struct RunHooks {
    std::shared_ptr<qapp::HookRegistry> hooks;
    std::shared_ptr<ObjectiveTracker> objectives;
};
RunHooks start_run_hooks();

// Tool batches get their summaries; a sub-agent session's end closes its
// browser session in the registry (while the registry lives); the queued
// steering starts empty.
RunnerServices runner_services(RunnerParts parts);

}  // namespace orvo::agent
