#include "agent/agent_worker/agent_workers.h"

#include <cstdlib>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "agent/agent_worker/channel_binding_env.h"
#include "agent/agent_worker/channel_bridge.h"
#include "agent/agent_worker/channel_shared.h"
#include "agent/agent_worker/trigger_config.h"
#include "agent/agent_worker/trigger_tasks.h"
#include "core/json_record.h"
#include "core/log.h"
#include "db/agent_queries.h"
#include "db/agent_workflow_queries.h"
#include "db/artifact_queries.h"
#include "qapp/agent/binding_rows.h"
#include "qapp/agent/binding_workflow.h"
#include "qapp/plugins/plugin_runner.h"
#include "qapp/plugins/plugin_store.h"
#include "tools/os/shell_words.h"
#include "workflow/schedule_triggers.h"

namespace orvo::agent::worker {

namespace {

using nlohmann::json;

const core::Logger& log() {
    static const core::Logger l("orvo_agent::agent_worker");
    return l;
}

// The inline definition of a row with activities; none without.
std::optional<std::string> row_definition(const db::AgentWorkflowRow& row) {
    if (!row.activities || !row.activities->is_array() || row.activities->empty()) return std::nullopt;
    qapp::agent::WorkflowBinding binding;
    auto activities = core::read_json_value<std::vector<qapp::agent::AgentActivity>>(*row.activities);
    if (!activities) {
        log().warn("binding activities do not read, skipping them",
                   {{"agent", row.agent_id}, {"binding", row.binding_name}, {"error", activities.error().text()}});
        return std::nullopt;
    }
    binding.activities = std::move(*activities);
    if (row.connections && row.connections->is_array()) {
        if (auto c = core::read_json_value<std::vector<qapp::agent::WorkflowConnection>>(*row.connections)) {
            binding.connections = std::move(*c);
        }
    }
    return qapp::agent::binding_to_workflow_json(binding, row.binding_name);
}

json row_inputs(const db::AgentWorkflowRow& row) {
    if (!row.inputs) return json::object();
    json v = json::parse(*row.inputs, nullptr, false);
    return v.is_discarded() || v.is_null() ? json::object() : v;
}

std::filesystem::path home_folder(const WorkerServices& services) {
    if (!services.home.empty()) return services.home;
    const char* h = std::getenv("HOME");
    return h ? std::filesystem::path(h) : std::filesystem::path();
}

}  // namespace

// One agent's running worker: its token and its tasks. Dropping it cancels
// the token and joins the tasks.
class AgentWorker {
public:
    AgentWorker(const WorkerServices& services, std::string agent_id, ChannelChatFn chat)
        : services_(services), agent_id_(std::move(agent_id)), chat_(std::move(chat)) {}
    ~AgentWorker() { stop(); }
    AgentWorker(const AgentWorker&) = delete;
    AgentWorker& operator=(const AgentWorker&) = delete;

    void start();
    void stop();
    std::size_t bindings() const { return bindings_; }
    // True when it has channel bindings it could not start for want of a chat slot.
    bool waits_for_chat() const { return channels_waiting_ > 0; }

private:
    void start_channels(const std::string& agent_name);
    void stop_channels();
    void register_binding(const db::AgentWorkflowRow& row, const std::string& agent_name);
    void register_watch(const db::AgentWorkflowRow& row, BindingContext ctx);
    void skip_binding(const db::AgentWorkflowRow& row, std::string_view why, const std::string& detail) const {
        log().warn(why, {{"agent", agent_id_}, {"binding", row.binding_name}, {"detail", detail}});
    }
    template <class F>
    void spawn(F fn) {
        tasks_.emplace_back(std::move(fn));
    }

    const WorkerServices& services_;
    std::string agent_id_;
    core::CancellationToken token_;
    std::vector<std::thread> tasks_;
    ChannelChatFn chat_;
    std::unique_ptr<AgentChannels> channels_;
    std::vector<std::string> shared_channels_;  // the plugins of the shared processes it joined
    std::size_t channels_waiting_ = 0;
    std::size_t bindings_ = 0;
    bool stopped_ = false;
};

void AgentWorker::start() {
    auto rows = db::list_agent_workflows(*services_.store, agent_id_);
    if (!rows) {
        log().warn("failed to list agent workflows", {{"agent", agent_id_}, {"error", rows.error().to_string()}});
        return;
    }
    std::string agent_name = agent_id_;
    if (auto a = db::get_agent(*services_.store, agent_id_); a && *a && !(**a).name.empty()) agent_name = (**a).name;
    bindings_ = rows->size();
    workflow::register_agent_schedule_trigger(agent_id_, *rows, *services_.store);
    for (const auto& row : *rows) register_binding(row, agent_name);
    start_channels(agent_name);
    log().info("agent worker started", {{"agent", agent_id_}, {"bindings", bindings_}});
}

void AgentWorker::register_binding(const db::AgentWorkflowRow& row, const std::string& agent_name) {
    const auto skip = [&](std::string_view why, std::string detail = {}) { skip_binding(row, why, detail); };
    if (row.is_active == 0) {
        log().debug("skipping inactive binding", {{"agent", agent_id_}, {"binding", row.binding_name}});
        return;
    }
    BindingContext ctx{agent_id_, row.binding_name, row_definition(row), row_inputs(row),
                       qapp::agent::qualified_emit_name(agent_name, row.emit)};
    const std::string& type = row.trigger_type;
    if (type == "schedule" || type == "manual") return;  // the scheduler and the user start these
    if (type == "heartbeat") {
        auto spec = parse_heartbeat_config(row.trigger_config);
        if (!spec) return skip("invalid heartbeat config, skipping binding", spec.error());
        if (!ctx.definition) return skip("heartbeat binding has no inline activities, skipping");
        auto clock = services_.clock ? services_.clock : system_worker_clock();
        spawn([this, clock, ctx = std::move(ctx), spec = *spec, token = token_] {
            run_heartbeat_task(services_, *clock, ctx, spec, token);
        });
        return;
    }
    if (type == "event") {
        const auto sources = event_binding_sources(row.trigger_config);
        if (sources.empty()) return skip("event binding has no sources, skipping");
        if (!services_.subscribe_event) return skip("event subscriptions not available, skipping binding");
        for (const auto& pattern : sources) {
            services_.subscribe_event(
                EventBindingSubscription{pattern, agent_id_, row.binding_name, ctx.definition, ctx.emit_name, ctx.inputs});
        }
        return;
    }
    if (type == "watch") return register_watch(row, std::move(ctx));
    if (type == "folder") {
        auto config = read_folder_config(row.trigger_config);
        if (!config) return skip("invalid folder config, skipping binding", config.error());
        if (!ctx.definition) return skip("folder binding has no inline activities, skipping");
        auto path = fill_folder_path(config->path, *ctx.inputs);
        if (!path) return skip(kUnresolvedFolderPath, path.error().detail);
        auto folder = resolve_watch_folder(*path, home_folder(services_));
        if (!folder) return skip("folder binding path refused, skipping binding", folder.error());
        FolderLaunch launch{*folder, config->extensions, config->recursive, config->debounce_secs};
        auto clock = services_.clock ? services_.clock : system_worker_clock();
        spawn([this, clock, ctx = std::move(ctx), launch = std::move(launch), token = token_] {
            run_folder_task(services_, *clock, ctx, launch, token);
        });
        return;
    }
    skip("unknown trigger type, skipping binding", type);
}

void AgentWorker::register_watch(const db::AgentWorkflowRow& row, BindingContext ctx) {
    const auto skip = [&](std::string_view why, std::string detail = {}) { skip_binding(row, why, detail); };
    auto config = read_watch_config(row.trigger_config);
    if (!config) return skip("invalid watch config, skipping binding", config.error());
    if (!services_.plugins) return skip("no plugin store, skipping watch binding");
    if (!qapp::is_plain_plugin_name(config->plugin)) return skip("invalid watch plugin name, skipping binding");
    auto manifest = qapp::find_plugin(*services_.plugins, config->plugin);
    if (!manifest) return skip("watch plugin not installed, skipping binding", config->plugin);
    auto executable = qapp::find_plugin_version(*services_.plugins, config->plugin, "*");
    if (!executable) return skip("watch plugin has no executable, skipping binding", config->plugin);
    WatchLaunch launch;
    launch.slug = config->plugin;
    launch.executable = *executable;
    launch.restart_delay_secs = config->restart_delay_secs;
    std::string command = config->command;
    if (config->event) {
        const qapp::PluginEventDef* def = nullptr;
        if (manifest->events) {
            for (const auto& e : *manifest->events) {
                if (e.name == *config->event) def = &e;
            }
        }
        if (!def) return skip("watch event not declared by the plugin, skipping binding", *config->event);
        launch.event = def->name;
        launch.multiplexed = def->multiplexed;
        if (command.empty()) command = def->command;
    }
    if (!ctx.definition && !launch.event) return skip("watch binding has neither activities nor an event, skipping");
    auto args = watch_command_words(command, *ctx.inputs);
    if (!args) {
        const bool unresolved = args.error().kind == InputFillError::Kind::unresolved;
        return skip(unresolved ? kUnresolvedWatchCommand : "invalid watch command, skipping binding",
                    args.error().detail);
    }
    launch.args = std::move(*args);
    auto clock = services_.clock ? services_.clock : system_worker_clock();
    spawn([this, clock, ctx = std::move(ctx), launch = std::move(launch), token = token_] {
        run_watch_task(services_, *clock, ctx, launch, token);
    });
}

void AgentWorker::start_channels(const std::string& agent_name) {
    auto bindings = db::list_channel_bindings(*services_.store, agent_id_);
    if (!bindings) {
        log().warn("failed to list channel bindings", {{"agent", agent_id_}, {"error", bindings.error().to_string()}});
        return;
    }
    std::vector<AgentChannel> own;
    for (const auto& b : *bindings) {
        if (!b.is_enabled) continue;
        const core::LogFields fields = {{"agent", agent_id_}, {"channel", b.plugin_slug}};
        if (!chat_) {
            ++channels_waiting_;
            log().debug("channel chat not ready, channel binding waits", fields);
            continue;
        }
        if (!services_.plugins || !qapp::is_plain_plugin_name(b.plugin_slug)) {
            log().warn("channel plugin not usable, skipping binding", fields);
            continue;
        }
        auto manifest = qapp::find_plugin(*services_.plugins, b.plugin_slug);
        if (!manifest || !manifest->channel) {
            log().warn("channel plugin not installed or without a channel, skipping binding", fields);
            continue;
        }
        auto executable = qapp::find_plugin_version(*services_.plugins, b.plugin_slug, "*");
        auto args = tools::os::split_shell_words(manifest->channel->command);
        if (!executable || !args) {
            log().warn("channel plugin has no executable or command, skipping binding", fields);
            continue;
        }
        const auto delay = std::chrono::seconds(manifest->channel->restart_delay_secs);
        auto runner = qapp::plugin_runner_new(b.plugin_slug, *executable, services_.plugins);
        if (manifest->channel->shared) {
            // One process for every agent: its own settings are the plugin's,
            // never one agent's.
            if (!services_.channels.shared) {
                log().warn("no shared channel registry, skipping binding", fields);
                continue;
            }
            services_.channels.shared->register_agent(
                b.plugin_slug, ChannelTarget{agent_id_, agent_name, chat_},
                SharedChannelLaunch{std::move(runner), std::move(*args), delay, services_.channels.notify,
                                    services_.channels.timings});
            shared_channels_.push_back(b.plugin_slug);
            log().info("channel binding joined the shared channel", fields);
            continue;
        }
        auto env = channel_binding_env(b.config);
        for (const auto& refused : env.refused)
            log().warn("channel binding setting refused", {{"agent", agent_id_}, {"channel", b.plugin_slug}, {"detail", refused}});
        const bool per_agent_creds = !env.pairs.empty();
        for (auto& [name, value] : env.pairs) runner = qapp::add_runner_env(std::move(runner), name, std::move(value));
        log().info("channel binding registered",
                   {{"agent", agent_id_}, {"channel", b.plugin_slug}, {"per_agent_creds", per_agent_creds}});
        own.push_back(AgentChannel{b.plugin_slug, std::move(runner), std::move(*args), delay});
    }
    if (own.empty()) return;
    AgentChannelsConfig config;
    config.agent_id = agent_id_;
    config.agent_name = agent_name;
    config.channels = std::move(own);
    config.chat = chat_;
    config.notify = services_.channels.notify;
    config.registry = services_.channels.registry;
    config.timings = services_.channels.timings;
    channels_ = start_agent_channels(std::move(config));
}

void AgentWorker::stop_channels() {
    if (channels_) channels_->stop();
    channels_.reset();
    for (const auto& plugin : shared_channels_) services_.channels.shared->stop_agent(plugin, agent_id_);
    shared_channels_.clear();
}

void AgentWorker::stop() {
    if (stopped_) return;
    stopped_ = true;
    token_.cancel();
    for (auto& t : tasks_) {
        if (t.joinable()) t.join();
    }
    tasks_.clear();
    if (services_.unsubscribe_events) services_.unsubscribe_events(agent_id_);
    if (services_.cancel_agent_runs) services_.cancel_agent_runs(agent_id_);
    // After the runs' cancel: a bridge waits for the answers in progress.
    stop_channels();
    log().info("agent worker stopped", {{"agent", agent_id_}});
}

AgentWorkers::AgentWorkers(WorkerServices services) : services_(std::move(services)) {}

AgentWorkers::~AgentWorkers() { stop_all(); }

std::shared_ptr<std::mutex> AgentWorkers::agent_lock(const std::string& agent_id) {
    std::lock_guard lock(mu_);
    auto& l = locks_[agent_id];
    if (!l) l = std::make_shared<std::mutex>();
    return l;
}

std::unique_ptr<AgentWorker> AgentWorkers::take(const std::string& agent_id) {
    std::lock_guard lock(mu_);
    auto it = workers_.find(agent_id);
    if (it == workers_.end()) return nullptr;
    auto worker = std::move(it->second);
    workers_.erase(it);
    return worker;
}

void AgentWorkers::restart(const std::string& agent_id) {
    auto serial = agent_lock(agent_id);
    std::lock_guard agent_guard(*serial);
    take(agent_id).reset();  // stopped with no table lock held
    for (;;) {
        const auto chat = channel_chat();
        auto fresh = std::make_unique<AgentWorker>(services_, agent_id, chat);
        fresh->start();
        std::unique_lock lock(mu_);
        // The chat slot was filled while it started without: start it again
        // with it (set_channel_chat could not see this one yet).
        if (!chat && chat_ && fresh->waits_for_chat()) {
            lock.unlock();
            fresh.reset();
            continue;
        }
        workers_[agent_id] = std::move(fresh);
        return;
    }
}

void AgentWorkers::remove(const std::string& agent_id) {
    auto serial = agent_lock(agent_id);
    std::lock_guard agent_guard(*serial);
    take(agent_id).reset();
    // A restart keeps the rows (and the owner's switch on them); a removal
    // takes them away.
    workflow::unregister_agent_triggers(agent_id, *services_.store);
}

void AgentWorkers::stop_all() {
    std::map<std::string, std::unique_ptr<AgentWorker>> all;
    {
        std::lock_guard lock(mu_);
        all.swap(workers_);
    }
    all.clear();
}

ChannelChatFn AgentWorkers::channel_chat() const {
    std::lock_guard lock(mu_);
    return chat_;
}

void AgentWorkers::stop_shared_bridge(const std::string& plugin) {
    if (services_.channels.shared) services_.channels.shared->stop_shared_bridge(plugin);
}

bool AgentWorkers::set_channel_chat(ChannelChatFn chat) {
    if (!chat) return false;
    std::vector<std::string> waiting;
    {
        std::lock_guard lock(mu_);
        if (chat_) return false;
        chat_ = std::move(chat);
        for (const auto& [id, w] : workers_)
            if (w->waits_for_chat()) waiting.push_back(id);
    }
    for (const auto& id : waiting) {
        log().info("restarting agent worker to enable channel bindings", {{"agent", id}});
        restart(id);
    }
    return true;
}

bool AgentWorkers::has_worker(const std::string& agent_id) const {
    std::lock_guard lock(mu_);
    return workers_.contains(agent_id);
}

std::optional<std::size_t> AgentWorkers::binding_count(const std::string& agent_id) const {
    std::lock_guard lock(mu_);
    auto it = workers_.find(agent_id);
    if (it == workers_.end()) return std::nullopt;
    return it->second->bindings();
}

}  // namespace orvo::agent::worker
