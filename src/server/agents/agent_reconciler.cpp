#include "server/agents/agent_reconciler.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <set>
#include <thread>

#include "agent/agent_worker/agent_workers.h"
#include "agent/definitions/active_agents.h"
#include "core/cancellation.h"
#include "core/log.h"
#include "core/log_result.h"
#include "core/runtime.h"
#include "core/utf8.h"
#include "db/agent_queries.h"
#include "server/agents/agent_activation.h"
#include "server/agents/agent_row_sync.h"
#include "server/agents/new_agent_dependencies.h"
#include "server/runs/event_hub.h"
#include "server/scheduler/orphan_crons.h"
#include "server/workflows/binding_definitions.h"
#include "server/workflows/binding_sync.h"
#include "wire/answers.h"

namespace orvo::server {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server");
    return l;
}

class Reconciler final : public AgentReconciler {
public:
    Reconciler(AgentReconcilerParts parts, core::Receiver<agent::AgentFsEvent> changes)
        : parts_(std::move(parts)), changes_(std::move(changes)), thread_([this] { run(); }) {}
    ~Reconciler() override { stop(); }

    void stop() override {
        token_.cancel();
        if (thread_.joinable()) thread_.join();
    }

private:
    void run() {
        for (;;) {
            auto event = changes_.recv_until(token_);
            if (!event) {
                if (event.error() == core::RecvError::Closed) log().warn("agent filesystem event channel closed");
                return;
            }
            switch (event->kind) {
                case agent::AgentFsEvent::Kind::Added: added(event->agent); break;
                case agent::AgentFsEvent::Kind::Updated: updated(event->agent); break;
                case agent::AgentFsEvent::Kind::Removed: removed(event->agent); break;
            }
        }
    }

    void send(std::string type, nlohmann::json data) const {
        if (parts_.hub) parts_.hub->broadcast_event(std::move(type), std::move(data));
    }

    bool is_active(const std::string& id) const { return parts_.active->agents.read()->contains(id); }

    // What the row and the folder have in common beside the content: app
    // values and workflow bindings.
    // The folder is the definition's source: the row learns where it lies
    // (so that saves of its bindings write its agent.json), and its binding
    // rows follow the folder's bindings, none more.
    void store_bindings(const std::string& id, const agent::LoadedAgent& a) const {
        store_agent_app_info(*parts_.store, id, a);
        record_folder(id, a);
        if (a.agent_config) replace_agent_workflow_bindings(*parts_.store, id, a.agent_config->workflows);
    }

    void record_folder(const std::string& id, const agent::LoadedAgent& a) const {
        if (a.folder.empty()) return;
        auto row = db::get_agent(*parts_.store, id);
        if (!row || !*row) return;
        const std::string folder = core::to_utf8_lossy(a.folder.string());
        if ((*row)->qapp_path == folder) return;
        core::warn_if_failed(log(), "failed to record agent folder", db::set_agent_qapp_path(*parts_.store, id, folder));
    }

    // The one activation, over what this task has: the entry rebuilt from
    // the row and the worker (re)started. The clients hear "agent_installed"
    // of it from this task, not "agent_activated".
    void activate(const std::string& id) const {
        auto done = AgentActivation({.store = parts_.store, .active = parts_.active, .workers = parts_.workers})
                        .activate(id, agent::ActivationMode::restore);
        if (!done)
            log().warn("fs watcher: failed to activate agent", {{"id", id}, {"error", done.error().to_string()}});
    }

    void added(const agent::LoadedAgent& a) {
        auto stored = store_added(a);
        if (!stored) return;
        // After the lifecycle lock is let go: the activation takes it itself,
        // and leaves an agent the user switched off meanwhile off.
        if (stored->activate) activate(stored->id);
        log().info("fs watcher: agent added", {{"name", a.def.name}, {"id", stored->id}});
        send("agent_installed",
             nlohmann::json(wire::answers::AgentInstalledFrameData{.agent_id = stored->id, .name = a.def.name}));
    }

    struct StoredAgent {
        std::string id;
        bool activate = false;
    };

    // The added folder's row and bindings, written under the agent's
    // lifecycle lock; nothing when the row holds the folder already or
    // cannot be made. An agent that was loaded, and a new one, are
    // activated after.
    std::optional<StoredAgent> store_added(const agent::LoadedAgent& a) {
        const db::Store& store = *parts_.store;
        if (auto row = find_agent_row(store, a)) {
            const std::string id = row->id;
            auto lock = parts_.active->lifecycle_lock(id);
            std::lock_guard held(*lock);
            const bool restored = removed_.erase(id) > 0;
            if (!restored && row_holds_content(*row, a)) return std::nullopt;
            // Pricing and the on/off switch stay as stored.
            const bool was_active = is_active(id);
            store_agent_content(store, *row, a);
            store_bindings(id, a);
            return StoredAgent{id, was_active && row->is_enabled != 0};
        }
        std::string id = a.agent_id();
        if (id.empty()) id = slugify_name(a.def.name);
        if (id.empty()) {
            log().warn("fs watcher: failed to create agent in DB",
                       {{"name", a.def.name}, {"error", "the agent's name gives no id"}});
            return std::nullopt;
        }
        auto lock = parts_.active->lifecycle_lock(id);
        std::lock_guard held(*lock);
        auto made = db::create_agent(store, id, a.from_user_folder ? "user" : "installed", a.def.name,
                                     a.def.description, a.agent_md_text, a.agent_json_text, std::nullopt, std::nullopt);
        if (!made) {
            log().warn("fs watcher: failed to create agent in DB",
                       {{"name", a.def.name}, {"error", made.error().to_string()}});
            return std::nullopt;
        }
        if (!a.agent_json_text.empty()) start_dependency_task(id, a.agent_json_text);
        store_bindings(id, a);
        return StoredAgent{id, true};
    }

    // What a new agent's definition depends on, installed in the background
    // when the user switched automatic dependency installs on.
    void start_dependency_task(const std::string& id, const std::string& definition) const {
        install_new_agent_dependencies(*parts_.store, parts_.installs, {{id, definition}});
    }

    void updated(const agent::LoadedAgent& a) {
        auto row = find_agent_row(*parts_.store, a);
        if (!row) {
            log().warn("fs watcher: changed agent not in DB, skipping", {{"name", a.def.name}});
            return;
        }
        // An edit writes the row and then the folder under the definition
        // lock. A change read from the folder before such an edit must not
        // put the older content back over its row: it is applied only while
        // the folder still holds it (a later write brings its own change).
        const auto definition_lock = agent_definition_lock(row->id);
        std::lock_guard defining(*definition_lock);
        auto lock = parts_.active->lifecycle_lock(row->id);
        std::lock_guard held(*lock);
        if (!agent::agent_files_as_read(a)) {
            log().debug("fs watcher: agent folder changed since it was read, waiting for its next reload",
                        {{"id", row->id}});
            return;
        }
        if (auto fresh = db::get_agent(*parts_.store, row->id); fresh && *fresh) row = std::move(**fresh);
        if (row_holds_content(*row, a)) return;
        store_agent_content(*parts_.store, *row, a);
        store_bindings(row->id, a);
        bool active = false;
        {
            auto agents = parts_.active->agents.write();
            if (auto it = agents->find(row->id); it != agents->end()) {
                it->second.agent_md = a.agent_md_text;
                it->second.config = a.agent_config;
                active = true;
            }
        }
        if (active && row->is_enabled != 0 && parts_.workers) parts_.workers->restart(row->id);
        log().info("fs watcher: agent content updated", {{"name", row->name}, {"id", row->id}});
        send("agent_updated", nlohmann::json(wire::answers::AgentUpdatedFrameData{
                                  .agent_id = row->id, .name = row->name, .description = row->description}));
    }

    void removed(const agent::LoadedAgent& a) {
        auto row = find_agent_row(*parts_.store, a);
        if (!row) {
            log().info("fs watcher: removed agent not in DB, nothing to do", {{"name", a.def.name}});
            return;
        }
        auto lock = parts_.active->lifecycle_lock(row->id);
        std::lock_guard held(*lock);
        core::warn_if_failed(log(), "failed to persist agent disabled state",
                             db::set_agent_enabled(*parts_.store, row->id, false));
        if (parts_.workers) parts_.workers->remove(row->id);
        parts_.active->agents.write()->erase(row->id);
        removed_.insert(row->id);
        log().info("fs watcher: agent removed from filesystem", {{"name", a.def.name}, {"id", row->id}});
        send("agent_deactivated",
             nlohmann::json(wire::answers::AgentDeactivatedFrameData{.agent_id = row->id, .name = a.def.name}));
    }

    AgentReconcilerParts parts_;
    core::Receiver<agent::AgentFsEvent> changes_;
    core::CancellationToken token_;
    // Rows this task switched off because their folder went: their folder
    // coming back is told even when its content is what the row holds.
    std::set<std::string> removed_;
    std::thread thread_;  // last: started once the rest is made
};

}  // namespace

std::unique_ptr<AgentReconciler> start_agent_reconciler(AgentReconcilerParts parts,
                                                        core::Receiver<agent::AgentFsEvent> changes) {
    return std::make_unique<Reconciler>(std::move(parts), std::move(changes));
}

}  // namespace orvo::server
