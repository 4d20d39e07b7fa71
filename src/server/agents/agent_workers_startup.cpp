/*
 * Wires the agent workers into the server: it fills a set of callbacks from the server's parts,
 * builds the worker table over them, puts the table into the workflow manager's slot and then
 * starts a worker for each active agent. Control comes back from the workers through those
 * callbacks, to start or cancel runs, raise events and post notices. The manager's slot holds the
 * table, so callbacks refer to the manager and the table weakly. The order counts: the slot is
 * taken first, the chat callback set next, and workers start last.
 */
#include "server/agents/agent_workers_startup.h"

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/agent_worker/agent_workers.h"
#include "agent/agent_worker/channel_shared.h"
#include "agent/definitions/active_agents.h"
#include "core/log.h"
#include "core/time.h"
#include "db/notification_queries.h"
#include "db/profile_queries.h"
#include "server/agents/worker_restart.h"
#include "server/channels/channel_bridges.h"
#include "server/channels/channel_chat.h"
#include "server/chat/chat_run.h"
#include "server/runs/event_hub.h"
#include "server/runs/run_registry.h"
#include "server/workflows/workflow_manager.h"
#include "server/workflows/workflow_notifications.h"
#include "wire/answers.h"
#include "workflow/event_subscriptions.h"

namespace orvo::server {

namespace {

// Built on the first call, not at program start, so it doesn't depend on the order in which static
// objects are set up.
const core::Logger& log() {
    static const core::Logger l("orvo_server::agent_workers");
    return l;
}

// The notification of a channel or watch plugin that lost its sign-in:
// stored once (a plugin failing again and again leaves one), announced to
// the interface every time.
agent::ChannelNoticeFn channel_notifier(const AgentWorkerParts& parts) {
    // The callback keeps its own shared pointers to the store and hub, since it outlives the parts
    // reference it was made from.
    return [store = parts.store, hub = parts.hub](const agent::ChannelNotice& notice) {
        auto user = db::ensure_local_user(*store);
        // A failed user lookup doesn't drop the notice; it goes on with an empty user id.
        const std::string user_id = user ? *user : std::string();
        db::Notification n{
            .id = notice.id,
            .user_id = user_id,
            .type = "warning",
            .title = notice.title,
            .body = notice.body,
            .action_url = notice.link,
            .icon = std::nullopt,
            .agent_id = notice.agent_id.empty() ? std::nullopt : std::optional<std::string>(notice.agent_id)};
        // A failed write is only logged, and the broadcast below still goes out.
        if (auto written = db::create_notification_if_absent(*store, n); !written)
            log().warn("failed to create auth notification", {{"error", written.error().to_string()}});
        // The live frame carries event_body, while the stored row carries body, so the two texts
        // may differ.
        if (hub)
            hub->broadcast_event("notification", nlohmann::json(wire::answers::NotificationFrameData{
                                                     .id = nlohmann::json(notice.id),
                                                     .type = "warning",
                                                     .title = notice.title,
                                                     .body = notice.event_body,
                                                     .link = nlohmann::json(notice.link)}));
    };
}

// Called once per table, so the workers of that table share one bridge registry. Without channel
// bridges both registry callbacks stay unset.
agent::worker::WorkerChannelServices channel_services(const AgentWorkerParts& parts) {
    agent::worker::WorkerChannelServices channels;
    channels.notify = channel_notifier(parts);
    channels.shared = std::make_shared<agent::SharedBridgeRegistry>();
    if (auto bridges = parts.channel_bridges) {
        channels.registry.add = [bridges](const std::string& key, agent::ChannelOpSender sender,
                                          agent::ChannelOpReplies replies) {
            return bridges->add(key, std::move(sender), std::move(replies));
        };
        channels.registry.remove = [bridges](const std::string& key, std::uint64_t generation) {
            bridges->remove(key, generation);
        };
    }
    return channels;
}

}  // namespace

std::shared_ptr<agent::worker::AgentWorkers> start_agent_workers(const AgentWorkerParts& parts) {
    if (!parts.store || !parts.workflows) return nullptr;
    agent::worker::WorkerServices services;
    services.store = parts.store;
    services.plugins = parts.plugin_store;
    // Weak on purpose: the manager's slot holds the worker table, which holds these callbacks, so
    // a shared pointer here would close a cycle and neither would be freed.
    std::weak_ptr<WorkflowManager> manager = parts.workflows;
    services.start_run = [manager](agent::worker::TriggeredRun run) -> std::expected<std::string, std::string> {
        auto m = manager.lock();
        if (!m) return std::unexpected(std::string("the workflow manager has stopped"));
        return with_text_error(
            m->run_inline(InlineRun{std::move(run.definition), std::move(run.inputs), std::move(run.trigger_type),
                                    std::move(run.trigger_detail), std::move(run.agent_id), std::move(run.emit_name)}));
    };
    // One chat service serves both the cancel callback and the chat slot, so a cancel reaches the
    // runs that the slot started. Without runs it gets an empty RunStarter.
    auto chat = std::make_shared<ChannelChatService>(parts.runs ? *parts.runs : RunStarter{});
    // An agent's runs live in two places, the manager and the chat service. The chat side is
    // cancelled even when the manager is already gone.
    services.cancel_agent_runs = [manager, chat](const std::string& agent_id) {
        if (auto m = manager.lock()) m->cancel_agent_runs(agent_id);
        chat->cancel_agent(agent_id);
    };
    if (auto runs = parts.run_registry) {
        // Scans the registry's entries and stops at the first whose entity id is the agent's.
        services.agent_has_run = [runs](const std::string& agent_id) {
            for (const auto& e : runs->entries())
                if (e.entity_id == agent_id) return true;
            return false;
        };
    }
    if (auto table = parts.event_subscriptions) {
        services.subscribe_event = [table](agent::worker::EventBindingSubscription sub) {
            table->subscribe(workflow::EventSubscription{std::move(sub.pattern), std::move(sub.agent_id),
                                                         std::move(sub.binding_name), std::move(sub.definition),
                                                         std::move(sub.emit_name), std::move(sub.inputs)});
        };
        services.unsubscribe_events = [table](const std::string& agent_id) { table->unsubscribe_agent(agent_id); };
    }
    if (auto bus = parts.tool_events) {
        services.raise_event = [bus](agent::worker::RaisedEvent ev) {
            // A clock before 1970 is sent as 0; cast straight to unsigned, -5 would become
            // 18446744073709551611.
            const auto now = core::now_unix();
            (void)bus->try_send(tools::ToolEvent{std::move(ev.source), std::move(ev.origin), std::move(ev.payload),
                                                 now > 0 ? static_cast<std::uint64_t>(now) : 0, 0});
        };
    }
    services.channels = channel_services(parts);
    auto workers = std::make_shared<agent::worker::AgentWorkers>(std::move(services));
    std::weak_ptr<agent::worker::AgentWorkers> table = workers;
    // The pointer from lock() lives until the call ends, so the raw pointer holds throughout it;
    // it is null once the table is gone.
    auto restart = [table, active = parts.active_agents](const std::string& agent_id) {
        restart_worker_if_active(active, table.lock().get(), agent_id);
    };
    // A filled slot keeps its table: the new one is dropped before any worker starts, and the
    // caller gets the one already there.
    if (!parts.workflows->set_workers(workers, std::move(restart))) {
        log().warn("agent workers were already set up");
        return agent_workers_of(parts.workflows);
    }
    // Set before the first restart below, so no worker starts without its chat callback.
    workers->set_channel_chat([chat](const agent::ChannelChatRequest& r) { return chat->run_channel_chat(r); });
    // The ids are copied out first, so the read guard is released before any worker starts.
    std::vector<std::string> ids;
    if (parts.active_agents) {
        auto agents = parts.active_agents->agents.read();
        for (const auto& [id, entry] : *agents) ids.push_back(id);
    }
    for (const auto& id : ids) workers->restart(id);
    return workers;
}

// The cast is unchecked, so nothing but an AgentWorkers may ever be put into the manager's slot.
std::shared_ptr<agent::worker::AgentWorkers> agent_workers_of(const std::shared_ptr<WorkflowManager>& manager) {
    if (!manager) return nullptr;
    return std::static_pointer_cast<agent::worker::AgentWorkers>(manager->workers());
}

// Does nothing without a manager or with an empty slot. The table stays in the slot after the
// stop.
void stop_agent_workers(const std::shared_ptr<WorkflowManager>& manager) {
    if (auto workers = agent_workers_of(manager)) workers->stop_all();
}

}  // namespace orvo::server
