/*
 * Builds the services chat runs share, in dependency order: what `in.made` lacks is filled in,
 * then the registry, lanes and sessions feed the stale-run expiry and the runner's parts. Those
 * parts are completed last and moved into the runner, so whatever reads `in.runner` or `parts` has
 * to come before each move. The expiry is handed back beside the services, not inside them.
 */
#include "server/chat_runs.h"

#include <chrono>
#include <utility>

#include "agent/runner.h"
#include "agent/sessions/session_manager.h"
#include "agent/sessions/session_store.h"
#include "server/chat/chat_title_job.h"
#include "server/runs/browser_cleanup.h"
#include "server/runs/event_hub.h"
#include "server/runs/lane_queue.h"
#include "server/runs/run_registry.h"
#include "server/runs/run_registry_access.h"
#include "server/runs/stale_runs.h"
#include "server/socket/socket_presence.h"
#include "tools/agent_tool/run_registry_access.h"

namespace orvo::server {

StartedChatRuns start_chat_runs(ChatRunInputs in) {
    ChatRuns runs = std::move(in.made);
    if (!runs.hub) runs.hub = std::make_shared<EventHub>();
    // The registry, like the presence table below, is made anew even when `in.made` brought one.
    runs.run_registry = RunRegistry::create();
    if (in.run_registry_slot) in.run_registry_slot->set(std::make_shared<RunRegistryAccessService>(runs.run_registry));
    runs.presence = std::make_shared<PresenceTable>();
    if (!runs.lanes) runs.lanes = std::make_shared<LaneManager>();
    runs.main_lane = runs.lanes->lane("main");
    auto sessions = std::make_shared<agent::SessionManager>(agent::sqlite_session_store(in.runner.store));
    // The callbacks hold tools and lanes weakly, so the expiry does not keep them alive; the
    // sessions it does keep alive.
    auto stale_runs = std::make_shared<StaleRunExpiry>(
        runs.run_registry, std::chrono::seconds(60), std::chrono::seconds(600),
        [tools = std::weak_ptr<tools::ToolRegistry>(in.runner.tools), sessions](const std::string& session_key) {
            close_run_browser_session(tools.lock(), sessions.get(), session_key);
        },
        [lanes = std::weak_ptr<LaneManager>(runs.lanes)](const std::string& run_id) {
            auto l = lanes.lock();
            // Once the lanes are gone, no run counts as queued.
            return l && l->holds_queued_run(run_id);
        });
    if (!runs.providers) runs.providers = std::make_shared<agent::ProviderList>();
    // From here `in.runner` is moved from; the store and tools were read above.
    auto parts = std::move(in.runner);
    parts.sessions = sessions;
    parts.providers = runs.providers;
    parts.presence = runs.presence;
    // Without a model selector the title job has no cheap model, as with
    // the runner's empty catalogue.
    parts.start_chat_title = chat_title_starter({parts.store, runs.hub, runs.providers, parts.models,
                                                 agent::chat_title_time_limit, std::move(in.on_title_stored)});
    runs.runner = std::make_shared<agent::Runner>(agent::runner_services(std::move(parts)));
    runs.sessions = runs.runner->services().sessions;
    return {std::move(runs), std::move(stale_runs)};
}

}  // namespace orvo::server
