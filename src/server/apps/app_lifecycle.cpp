#include "server/apps/app_lifecycle.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "agent/definitions/skill_dependencies.h"
#include "core/fs.h"
#include "core/utf8.h"
#include "db/agent_queries.h"
#include "qapp/agent/agent_config.h"
#include "server/apps/apps_log.h"
#include "server/apps/sidecar_channel.h"
#include "server/runs/event_hub.h"
#include "tools/registry.h"
#include "tools/sidecar_tool/sidecar_tool.h"
#include "tools/skills/loader.h"
#include "wire/answers.h"

namespace orvo::server::apps {
namespace fs = std::filesystem;

namespace {

const core::Logger& log() { return apps_log(); }

std::optional<fs::path> parent_of(const fs::path& p) {
    if (!p.has_parent_path() || p.parent_path() == p) return std::nullopt;
    return p.parent_path();
}

// The tools the app's agent.json declares; none when there is no such file
// or it cannot be read (the reason is logged).
std::vector<qapp::agent::AgentToolDef> declared_tools(const AppRuntime& app) {
    const fs::path file = app.dir() / "agent.json";
    std::error_code ec;
    if (!fs::exists(file, ec)) return {};
    auto text = core::read_file(file);
    if (!text) {
        log().warn("cannot read agent.json", {{"agent", app.id()}, {"error", text.error().message()}});
        return {};
    }
    auto config = qapp::agent::parse_agent_config(*text);
    if (!config) {
        log().warn("cannot parse agent.json", {{"agent", app.id()}, {"error", config.error().display()}});
        return {};
    }
    return std::move(config->tools);
}

}  // namespace

std::optional<fs::path> app_dir_for_agent(const db::AgentRow& row) {
    if (row.app_ui_path) return parent_of(fs::path(*row.app_ui_path));
    if (row.app_binary_path) {
        auto parent = parent_of(fs::path(*row.app_binary_path));
        if (parent && parent->filename() == "bin") return parent_of(*parent);
        return parent;
    }
    return std::nullopt;
}

bool is_app_row(const db::AgentRow& row) { return row.is_app && *row.is_app != 0; }

AppLifecycle::AppLifecycle(AppLifecycleParts parts) : parts_(std::move(parts)) {
    if (!parts_.registry) parts_.registry = std::make_shared<AppRegistry>();
    supervisor_ = std::make_unique<AppSupervisor>(
        parts_.supervision, parts_.hub,
        [this](const std::shared_ptr<AppRuntime>& app, RestartReason reason) { return restart(app, reason); });
}

AppLifecycle::~AppLifecycle() { stop_all_apps(); }

std::shared_ptr<std::mutex> AppLifecycle::lifecycle_mutex(std::string_view agent_id) {
    std::lock_guard lock(mutexes_mutex_);
    auto it = mutexes_.find(agent_id);
    if (it == mutexes_.end()) it = mutexes_.emplace(std::string(agent_id), std::make_shared<std::mutex>()).first;
    return it->second;
}

std::expected<std::shared_ptr<AppRuntime>, std::string> AppLifecycle::start_app(std::string_view agent_id,
                                                                                const fs::path& dir) {
    auto mutex = lifecycle_mutex(agent_id);
    std::lock_guard lock(*mutex);
    // A start that waited here behind another finds that one's record.
    if (auto running = parts_.registry->find(agent_id)) return running;
    return launch(agent_id, dir);
}

std::expected<std::shared_ptr<AppRuntime>, std::string> AppLifecycle::launch(std::string_view agent_id,
                                                                             const fs::path& dir) {
    qapp::kill_stale_tool_processes(dir);
    auto launched = qapp::launch_tool(dir, {.port = parts_.port, .data_dir = parts_.data_dir});
    if (!launched) return std::unexpected("launch app sidecar: " + launched.error().display());
    auto app = std::make_shared<AppRuntime>(std::string(agent_id), dir, parts_.port);
    app->set_credentials(launched->token, launched->manifest.permissions);
    const fs::path socket = launched->socket_path;
    app->set_socket_path(socket);
    app->put_process(std::move(*launched));
    if (parts_.hub)
        parts_.hub->broadcast_event(
            "app_started", nlohmann::json(wire::answers::AppStartedFrameData{
                               .agent_id = std::string(agent_id), .sock_path = core::to_utf8_lossy(socket.string())}));
    register_app_tools(*app);
    std::error_code ec;
    if (parts_.skills && fs::is_directory(dir / "skills", ec)) app->set_skill_names(parts_.skills->load_app_skills(dir));
    parts_.registry->insert(app);
    supervisor_->watch(app);
    return app;
}

std::expected<void, std::string> AppLifecycle::restart(const std::shared_ptr<AppRuntime>& app, RestartReason reason) {
    auto mutex = lifecycle_mutex(app->id());
    std::lock_guard lock(*mutex);
    // A stop that came first wins: nothing is started or registered for it.
    if (app->cancel().is_cancelled() || parts_.registry->find(app->id()) != app) return std::unexpected("app stopped");
    if (auto old = app->take_process()) qapp::stop_tool(std::move(*old));
    if (reason == RestartReason::BinaryChanged && parts_.tools) parts_.tools->unregister_agent_tools(app->id());
    qapp::kill_stale_tool_processes(app->dir());
    auto launched = qapp::launch_tool(app->dir(), {.port = parts_.port, .data_dir = parts_.data_dir});
    if (!launched) return std::unexpected("launch app sidecar: " + launched.error().display());
    app->set_credentials(launched->token, launched->manifest.permissions);
    app->set_socket_path(launched->socket_path);
    app->put_process(std::move(*launched));
    // A crash keeps the tools (their client names the same socket); a new
    // binary may declare others.
    if (reason == RestartReason::BinaryChanged) register_app_tools(*app);
    return {};
}

void AppLifecycle::register_app_tools(const AppRuntime& app) {
    if (!parts_.tools) return;
    auto defs = declared_tools(app);
    if (defs.empty()) return;
    auto client = std::make_shared<const ChannelSidecarClient>(app.socket_path());
    const auto owned = parts_.tools->agent_tool_names(app.id());
    std::size_t registered = 0;
    for (const auto& def : defs) {
        if (parts_.tools->find_tool(def.name) && !owned.contains(def.name)) {
            log().warn("sidecar tool name '" + def.name + "' is taken", {{"agent", app.id()}});
            continue;
        }
        parts_.tools->register_agent_tool(app.id(), tools::make_sidecar_tool(def, client));
        ++registered;
    }
    if (registered > 0)
        log().info("registered sidecar tools from agent.json", {{"agent", app.id()}, {"tools", registered}});
}

void AppLifecycle::stop_app(std::string_view agent_id) {
    auto mutex = lifecycle_mutex(agent_id);
    std::lock_guard lock(*mutex);
    auto app = parts_.registry->remove(agent_id);
    if (app) stop_runtime(*app);
}

void AppLifecycle::stop_runtime(AppRuntime& app) {
    app.cancel().cancel();
    supervisor_->forget(app.id());
    if (auto process = app.take_process()) qapp::stop_tool(std::move(*process));
    if (parts_.tools) parts_.tools->unregister_agent_tools(app.id());
    if (parts_.skills) {
        auto names = app.skill_names();
        if (!names.empty()) parts_.skills->unload_app_skills(names);
    }
    if (parts_.hub)
        parts_.hub->broadcast_event("app_stopped",
                                    nlohmann::json(wire::answers::AppStoppedFrameData{.agent_id = app.id()}));
}

std::optional<db::AgentRow> AppLifecycle::app_row(std::string_view agent_id) const {
    if (!parts_.store) return std::nullopt;
    auto row = db::get_agent(*parts_.store, agent_id);
    if (!row || !*row || !is_app_row(**row)) return std::nullopt;
    return std::move(**row);
}

void AppLifecycle::relaunch_app(std::string_view agent_id) {
    auto row = app_row(agent_id);
    if (!row) return;
    auto mutex = lifecycle_mutex(agent_id);
    std::lock_guard lock(*mutex);
    auto app = parts_.registry->remove(agent_id);
    if (!app) return;  // an app that was not running stays stopped
    stop_runtime(*app);
    auto dir = app_dir_for_agent(*row);
    if (!dir) {
        log().warn("app has no sidecar dir after update — not relaunched", {{"agent", agent_id}});
        return;
    }
    if (auto started = launch(agent_id, *dir); !started)
        log().warn("failed to relaunch app sidecar after update", {{"agent", agent_id}, {"error", started.error()}});
}

void AppLifecycle::agent_activated(std::string_view agent_id) {
    auto row = app_row(agent_id);
    if (!row) return;
    stop_app(agent_id);
    auto dir = app_dir_for_agent(*row);
    if (!dir) return;
    if (auto started = start_app(agent_id, *dir); !started)
        log().warn("failed to launch app sidecar on activation", {{"agent", agent_id}, {"error", started.error()}});
}

void AppLifecycle::agent_deactivated(std::string_view agent_id) { stop_app(agent_id); }

std::size_t AppLifecycle::start_enabled_apps() {
    if (!parts_.store) return 0;
    // Every row at once: the start-up must not miss an app past a page.
    auto rows = db::list_agents(*parts_.store, std::numeric_limits<std::int64_t>::max());
    if (!rows) return 0;
    std::size_t count = 0;
    for (const auto& row : *rows) {
        if (stopping_) break;
        if (row.is_enabled == 0 || !is_app_row(row)) continue;
        auto dir = app_dir_for_agent(row);
        if (!dir) continue;
        if (auto started = start_app(row.id, *dir); started) {
            ++count;
        } else {
            log().warn("failed to launch app sidecar at startup", {{"agent", row.id}, {"error", started.error()}});
        }
    }
    if (count > 0) {
        log().info("launched app sidecars at startup", {{"count", count}});
        // The apps' skills may be the ones an agent was missing.
        if (parts_.skills && parts_.active_agents)
            agent::check_agent_skill_dependencies(*parts_.active_agents, *parts_.skills);
    }
    return count;
}

void AppLifecycle::start_enabled_apps_in_background() {
    std::lock_guard lock(startup_mutex_);
    if (startup_.joinable() || stopping_) return;
    startup_ = std::thread([this] { start_enabled_apps(); });
}

void AppLifecycle::stop_all_apps() {
    stopping_ = true;
    {
        std::lock_guard lock(startup_mutex_);
        if (startup_.joinable()) startup_.join();
    }
    for (const auto& id : parts_.registry->ids()) stop_app(id);
}

}  // namespace orvo::server::apps
