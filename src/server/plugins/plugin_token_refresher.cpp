#include "server/plugins/plugin_token_refresher.h"

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/log_result.h"
#include "core/process.h"
#include "core/text.h"
#include "core/thread_name.h"
#include "core/uuid.h"
#include "db/agent_queries.h"
#include "db/artifact_queries.h"
#include "db/notification_queries.h"
#include "db/profile_queries.h"
#include "db/query_calls.h"
#include "qapp/auth/auth_status.h"
#include "qapp/plugins/plugin_runner.h"
#include "qapp/plugins/plugin_store.h"
#include "server/plugins/plugin_accounts.h"
#include "server/runs/event_hub.h"
#include "server/workflows/workflow_notifications.h"

namespace orvo::server {

namespace {

const core::Logger& refresher_log() {
    static const core::Logger l("orvo_server::handlers::integrations");
    return l;
}

types::Result<std::vector<db::PluginAccountProfile>> all_profiles(const db::Store& store) {
    auto conn = db::get_conn(store);
    if (!conn) return std::unexpected(std::move(conn.error()));
    return db::lift((*conn)->query_all(
        "SELECT id, agent_id, plugin_slug, account_label, config_dir, is_primary, needs_reauth, reauth_notified "
        "FROM plugin_account_profiles ORDER BY agent_id ASC, plugin_slug ASC, account_label ASC",
        {}, [](const db::Row& row) -> db::DbResult<db::PluginAccountProfile> {
            db::RowReader r(row);
            db::PluginAccountProfile p;
            p.id = r.string(0);
            p.agent_id = r.string(1);
            p.plugin_slug = r.string(2);
            p.account_label = r.string(3);
            p.config_dir = r.string(4);
            p.is_primary = r.i64(5) != 0;
            p.needs_reauth = r.i64(6) != 0;
            p.reauth_notified = r.i64(7) != 0;
            return r.finish(std::move(p));
        }));
}

// The refresh command with the plugin's own environment and the account's
// profile folder; its outcome is not read.
void run_refresh(const std::shared_ptr<qapp::PluginStore>& plugins, const std::string& slug,
                 const std::filesystem::path& exe, const std::string& command, const std::string& profile_env,
                 const std::string& profile_dir) {
    auto runner = qapp::add_runner_env(qapp::plugin_runner_new(slug, exe, plugins), profile_env, profile_dir);
    std::vector<std::string> args;
    for (auto word : core::split_unicode_whitespace(command)) args.emplace_back(word);
    auto opts = qapp::build_plugin_command(runner, std::move(args));
    opts.timeout = kPluginRefreshCommandTimeout;
    (void)core::run_process(opts);
}

// False only when the store says the agent is gone (a failed read keeps
// the profile for the next pass).
bool agent_exists(const db::Store& store, const std::string& agent_id) {
    auto agent = db::get_agent(store, agent_id);
    return !agent || agent->has_value();
}

// Profiles have no tie to their agent's row, so an agent's removal leaves
// them behind: the row and the account's folder go here instead.
void remove_orphaned_profile(const PluginTokenRefresher::Parts& parts, const db::PluginAccountProfile& p) {
    refresher_log().info("plugin token refresher: removing the account of a deleted agent",
                         {{"plugin", p.plugin_slug}, {"account", p.account_label}, {"agent", p.agent_id}});
    core::warn_if_failed(refresher_log(), "failed to remove the account of a deleted agent",
                         disconnect_plugin_account(*parts.store, parts.plugins->data_dir, nullptr, p.agent_id,
                                                   p.plugin_slug, p.account_label));
}

void notify_reauth(const PluginTokenRefresher::Parts& parts, const db::PluginAccountProfile& p) {
    static const core::Logger log("orvo_tools::plugin_tool");
    std::string user = parts.local_user_id;
    if (user.empty()) user = db::ensure_local_user(*parts.store).value_or("");
    const std::string id = core::new_uuid_v4();
    const std::string title = "Reconnect " + p.account_label;
    const std::string body = p.account_label + "'s connection to " + p.plugin_slug +
                             " expired. Reconnect it in the agent's Connected Accounts.";
    const std::string action = "/" + p.agent_id + "/settings/accounts";
    const db::Notification n{id, user, "warning", title, body, action, std::nullopt, p.agent_id};
    auto written = db::create_notification(*parts.store, n);
    if (!written) {
        log.warn("failed to create plugin reauth notification", {{"error", written.error().to_string()}});
        return;
    }
    if (parts.hub) parts.hub->broadcast_event("notification_created", notification_created_data(n, written->created_at));
}

}  // namespace

PluginTokenRefresher::PluginTokenRefresher(Parts parts, std::chrono::milliseconds period)
    : parts_(std::move(parts)), period_(period) {}

PluginTokenRefresher::~PluginTokenRefresher() { stop(); }

void PluginTokenRefresher::start() {
    std::lock_guard lk(mu_);
    if (thread_.joinable() || stopping_) return;
    thread_ = std::thread([this] {
        core::name_this_thread("plugin tokens");
        loop();
    });
}

void PluginTokenRefresher::stop() {
    {
        std::lock_guard lk(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void PluginTokenRefresher::wake() {
    {
        std::lock_guard lk(mu_);
        woken_ = true;
    }
    cv_.notify_all();
}

void PluginTokenRefresher::loop() {
    using clock = std::chrono::steady_clock;
    auto next_tick = clock::now();
    std::unique_lock lk(mu_);
    while (!stopping_) {
        cv_.wait_until(lk, next_tick, [&] { return stopping_ || woken_; });
        if (stopping_) break;
        const auto now = clock::now();
        if (now >= next_tick) {
            next_tick = now + period_;
        } else {
            woken_ = false;
            refresher_log().info("plugin token refresher: wake kick, refreshing immediately");
        }
        lk.unlock();
        run_pass();
        lk.lock();
    }
}

void PluginTokenRefresher::run_pass() {
    auto profiles = all_profiles(*parts_.store);
    if (!profiles) {
        refresher_log().warn("plugin token refresher: failed to list account profiles",
                             {{"error", profiles.error().to_string()}});
        return;
    }
    for (const auto& p : *profiles) {
        {
            std::lock_guard lk(mu_);
            if (stopping_) return;
        }
        if (!agent_exists(*parts_.store, p.agent_id)) {
            remove_orphaned_profile(parts_, p);
            continue;
        }
        auto manifest = qapp::find_plugin(*parts_.plugins, p.plugin_slug);
        if (!manifest || !manifest->auth || !manifest->auth->commands.status || !manifest->auth->profile_dir_env) {
            continue;
        }
        const std::string& profile_env = *manifest->auth->profile_dir_env;
        if (const auto& refresh = manifest->auth->commands.refresh) {
            if (auto exe = qapp::find_plugin_version(*parts_.plugins, p.plugin_slug, "*")) {
                run_refresh(parts_.plugins, p.plugin_slug, *exe, *refresh, profile_env, p.config_dir);
            }
        }
        const auto signed_in =
            qapp::probe_plugin_auth_status(parts_.plugins, p.plugin_slug, std::pair{profile_env, p.config_dir});
        if (!signed_in) continue;
        if (!*signed_in) {
            if (auto done = db::set_plugin_account_needs_reauth(*parts_.store, p.id, true); !done) {
                refresher_log().warn("failed to set plugin reauth flag", {{"error", done.error().to_string()}});
            }
            if (!p.reauth_notified) {
                notify_reauth(parts_, p);
                core::warn_if_failed(refresher_log(), "failed to mark the reconnect notification sent",
                                     db::mark_plugin_account_reauth_notified(*parts_.store, p.id));
            }
            refresher_log().warn("plugin account needs reconnect", {{"plugin", p.plugin_slug}, {"account", p.account_label}});
        } else if (p.needs_reauth) {
            if (auto done = db::set_plugin_account_needs_reauth(*parts_.store, p.id, false); done) {
                refresher_log().info("plugin account token recovered",
                                     {{"plugin", p.plugin_slug}, {"account", p.account_label}});
            } else {
                refresher_log().warn("failed to clear plugin reauth flag", {{"error", done.error().to_string()}});
            }
        }
    }
}

}  // namespace orvo::server
