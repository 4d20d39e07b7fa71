#include "server/plugins/plugin_sign_in.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "config/data_dir.h"
#include "core/log_result.h"
#include "core/process.h"
#include "core/text.h"
#include "core/utf8.h"
#include "db/artifact_queries.h"
#include "net/socket_util.h"
#include "qapp/child_guard.h"
#include "qapp/plugins/plugin_runner.h"
#include "qapp/plugins/plugin_store.h"
#include "qapp/shell_words.h"
#include "server/plugins/auth_url.h"
#include "server/plugins/oauth_relay.h"
#include "server/plugins/plugin_accounts.h"
#include "server/plugins/plugin_auth.h"
#include "server/plugins/plugin_watchers.h"
#include "server/plugins/plugins_log.h"
#include "server/runs/event_hub.h"
#include "tools/plugin_call_rules.h"
#include "tools/registry.h"
#include "wire/answers.h"

namespace orvo::server {

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::size_t kLoggedChunkChars = 200;

void broadcast(const SignInParts& parts, const char* type, json data) {
    if (parts.hub) parts.hub->broadcast_event(type, std::move(data));
}

// The running sign-ins by plugin and account; a new one asks the earlier
// one to stop.
class RunningSignIns {
public:
    std::shared_ptr<std::atomic<bool>> begin(const std::string& key) {
        auto stop = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard lk(mu_);
        if (auto it = running_.find(key); it != running_.end()) it->second->store(true);
        running_[key] = stop;
        return stop;
    }
    void end(const std::string& key, const std::shared_ptr<std::atomic<bool>>& stop) {
        std::lock_guard lk(mu_);
        if (auto it = running_.find(key); it != running_.end() && it->second == stop) running_.erase(it);
    }

private:
    std::mutex mu_;
    std::map<std::string, std::shared_ptr<std::atomic<bool>>> running_;
};

RunningSignIns& running_sign_ins() {
    static RunningSignIns table;
    return table;
}

struct OutputReader {
    const SignInParts& parts;
    const std::string& slug;
    std::atomic<bool>& url_sent;
    const char* label;  // "plugin auth stdout" or "plugin auth stderr"
    const std::atomic<bool>& give_up;  // set once the child is gone and the pipes had their grace

    void send_once(const std::string& url) {
        bool expected = false;
        if (!url_sent.compare_exchange_strong(expected, true)) return;
        plugins_log().debug("broadcasting plugin OAuth URL to frontend", {{"plugin", slug}});
        broadcast(parts, "plugin_auth_url", json(wire::answers::PluginAuthUrlFrameData{.plugin = slug, .url = url}));
    }

    std::string read(core::OwnedFd fd) {
        std::string collected;
        if (!fd) return collected;
        bool stop_looking = false;
        auto quiet_since = std::chrono::steady_clock::now();
        while (!give_up.load()) {
            if (!stop_looking) stop_looking = url_sent.load();
            std::string chunk;
            const long n = core::read_some(fd.get(), chunk, 100ms);
            if (n == -2) {
                const bool pending = !stop_looking && !url_sent.load() && has_pending_auth_url(collected);
                if (pending && std::chrono::steady_clock::now() - quiet_since >= 1s) {
                    if (auto url = extract_auth_url(collected, true)) send_once(*url);
                    stop_looking = true;
                }
                continue;
            }
            if (n <= 0) break;
            quiet_since = std::chrono::steady_clock::now();
            const std::string text = core::to_utf8_lossy(chunk);
            plugins_log().debug(label, {{"plugin", slug}, {"chunk", core::truncate_utf8_chars(text, kLoggedChunkChars)}});
            collected += text;
            if (!stop_looking && !url_sent.load()) {
                if (auto url = extract_auth_url(collected, false)) {
                    send_once(*url);
                    stop_looking = true;
                }
            }
        }
        return collected;
    }
};

void fail(const SignInParts& parts, const std::string& slug, const std::string& error) {
    broadcast(parts, "plugin_auth_error",
              json(wire::answers::PluginAuthErrorFrameData{.error = error, .plugin = slug}));
}

// Records the account; the error text when that failed.
std::optional<std::string> record_account(const SignInParts& parts, const std::string& slug, const AccountContext& a) {
    const std::string id = a.agent_id + ":" + slug + ":" + a.account_label;
    if (auto done = db::add_plugin_account_profile(*parts.store, id, a.agent_id, slug, a.account_label, a.profile_dir);
        !done) {
        plugins_log().warn("failed to record account profile", {{"plugin", slug}, {"error", done.error().to_string()}});
        return done.error().to_string();
    }
    core::warn_if_failed(plugins_log(), "failed to clear the account's reconnect flag",
                         db::set_plugin_account_needs_reauth(*parts.store, id, false));
    if (parts.events) {
        tools::emit_tool_event(*parts.events,
                               tools::ToolEvent{.source = "account.connected",
                                                .origin = "auth:plugin:" + slug,
                                                .payload = json{{"account_label", a.account_label},
                                                                {"agent_id", a.agent_id},
                                                                {"config_dir", a.profile_dir},
                                                                {"plugin", slug}},
                                                .timestamp = tools::tool_event_now()});
    }
    return std::nullopt;
}

// "host[:port]" of an absolute URL; empty when there is none.
std::string url_host(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return {};
    url.remove_prefix(scheme + 3);
    return std::string(url.substr(0, url.find_first_of("/?#")));
}

bool relay_wanted() {
    const char* value = std::getenv("ORVOAI_PUBLIC_OAUTH");
    return value && (std::string_view(value) == "true" || std::string_view(value) == "1");
}

// The relay variables for the login command, or none (logged) for the
// loopback redirect.
std::optional<std::vector<std::pair<std::string, std::string>>> relay_environment(const SignInParts& parts,
                                                                                  const std::string& slug) {
    auto bot_id = config::read_bot_id();
    if (!bot_id || bot_id->empty()) {
        plugins_log().warn("plugin auth: ORVOAI_PUBLIC_OAUTH set but no bot_id configured; falling back to loopback "
                           "redirect",
                           {{"plugin", slug}});
        return std::nullopt;
    }
    auto fall_back = [&](const std::string& error) {
        plugins_log().warn("plugin auth: failed to set up public OAuth relay; falling back to loopback redirect",
                           {{"plugin", slug}, {"error", error}});
        return std::nullopt;
    };
    const std::string host = url_host(parts.cloud_api_url);
    if (host.empty()) return fall_back("no cloud address configured");
    auto port = net::pick_loopback_port();
    if (!port) return fall_back(port.error());
    const std::string nonce = new_relay_nonce();
    PendingOAuthAttempts::instance().add(nonce, *port);
    plugins_log().info("plugin auth: using public OAuth redirect via hub relay", {{"plugin", slug}, {"port", *port}});
    return std::vector<std::pair<std::string, std::string>>{
        {"ORVO_OAUTH_REDIRECT_URI", "https://" + host + "/oauth/plugin/callback"},
        {"ORVO_OAUTH_STATE", encode_relay_state({*bot_id, nonce, *port})},
        {"ORVO_OAUTH_PORT", std::to_string(*port)},
    };
}

void run_plugin_auth_login(SignInParts parts, SignInRequest req, std::shared_ptr<std::atomic<bool>> superseded) {
    const std::string& slug = req.slug;
    auto runner = qapp::plugin_runner_new(slug, req.executable, parts.plugins);
    if (req.account) runner = qapp::add_runner_env(std::move(runner), req.account->profile_dir_env, req.account->profile_dir);
    if (relay_wanted()) {
        if (auto vars = relay_environment(parts, slug)) {
            for (auto& [name, value] : *vars) runner = qapp::add_runner_env(std::move(runner), name, std::move(value));
        }
    }
    auto opts = qapp::build_plugin_command(runner, qapp::split_plugin_command(req.login_command));
    core::SpawnOptions spawn{opts.program, opts.args, opts.env.value_or(std::map<std::string, std::string>{}), opts.cwd};
    auto child = core::spawn_process(spawn);
    if (!child) {
        plugins_log().warn("plugin auth login command failed", {{"plugin", slug}, {"error", child.error().message()}});
        return fail(parts, slug, child.error().message());
    }
    qapp::PluginChildRegistration guard(child->pid());
    // The login reads nothing from us.
    child->take_stdin().reset();

    std::atomic<bool> url_sent{false};
    std::atomic<bool> give_up{false};
    std::string err_text, out_text;
    OutputReader err_reader{parts, slug, url_sent, "plugin auth stderr", give_up};
    OutputReader out_reader{parts, slug, url_sent, "plugin auth stdout", give_up};
    std::atomic<int> readers_done{0};
    std::thread err_thread([&, fd = child->take_stderr()]() mutable {
        err_text = err_reader.read(std::move(fd));
        ++readers_done;
    });
    std::thread out_thread([&, fd = child->take_stdout()]() mutable {
        out_text = out_reader.read(std::move(fd));
        ++readers_done;
    });

    const auto deadline = std::chrono::steady_clock::now() + kLoginTimeout;
    std::optional<std::string> stopped;
    std::expected<std::optional<core::ExitStatus>, std::error_code> status;
    while (true) {
        status = child->wait(200ms);
        if (!status || *status) break;
        if (superseded->load()) stopped = "sign-in replaced by a newer one";
        else if (std::chrono::steady_clock::now() >= deadline) stopped = "sign-in timed out after 600s";
        if (stopped) {
            child->signal_group(SIGKILL);
            status = child->wait();
            break;
        }
    }
    // What is still in the pipes arrives within a moment; a descendant that
    // keeps them open is not waited for.
    const auto grace_end = std::chrono::steady_clock::now() + 2s;
    while (readers_done.load() < 2 && std::chrono::steady_clock::now() < grace_end) std::this_thread::sleep_for(20ms);
    give_up.store(true);
    err_thread.join();
    out_thread.join();

    if (stopped) {
        plugins_log().warn("plugin auth login failed", {{"plugin", slug}, {"error", *stopped}});
        return fail(parts, slug, *stopped);
    }
    if (!status) {
        plugins_log().warn("plugin auth login command failed", {{"plugin", slug}, {"error", status.error().message()}});
        return fail(parts, slug, status.error().message());
    }
    if (!(*status)->success()) {
        std::string error(core::trim_unicode(err_text));
        if (error.empty()) error = std::string(core::trim_unicode(out_text));
        plugins_log().warn("plugin auth login failed", {{"plugin", slug}, {"error", error}});
        return fail(parts, slug, error);
    }
    plugins_log().info("plugin auth login succeeded", {{"plugin", slug}});
    if (req.account) {
        if (auto failed = record_account(parts, slug, *req.account)) {
            return fail(parts, slug, "signed in, but the account could not be recorded: " + *failed);
        }
    }
    wire::answers::PluginAuthCompleteFrameData complete{.plugin = slug};
    if (req.account) complete.account = req.account->account_label;
    broadcast(parts, "plugin_auth_complete", json(complete));
    check_plugin_auth_status(parts.plugins, slug);
    if (parts.tools) parts.tools->refresh_definition(tools::plugin_tool_name);
    restart_plugin_watchers(*parts.store, parts.workers.get(), slug, true);
}

}  // namespace

void start_plugin_auth_login(const SignInParts& parts, SignInRequest request) {
    plugins_log().info("starting plugin auth login",
                       {{"plugin", request.slug},
                        {"account", request.account ? request.account->account_label : std::string("(none)")}});
    broadcast(parts, "plugin_auth_started",
              json(wire::answers::PluginAuthStartedFrameData{.label = request.auth_label, .plugin = request.slug}));
    const std::string key = request.slug + '\n' + (request.account ? request.account->agent_id + '\n' +
                                                                           request.account->account_label
                                                                     : std::string());
    auto stop = running_sign_ins().begin(key);
    std::thread([parts, request = std::move(request), stop, key]() mutable {
        run_plugin_auth_login(std::move(parts), std::move(request), stop);
        running_sign_ins().end(key, stop);
    }).detach();
}

types::Result<void> begin_plugin_sign_in(const SignInParts& parts, const std::string& slug) {
    auto found = find_sign_in_plugin(*parts.plugins, slug);
    if (!found) return std::unexpected(std::move(found.error()));
    start_plugin_auth_login(parts, {slug, found->auth.commands.login, found->executable, found->auth.label, {}});
    return {};
}

types::Result<void> begin_account_sign_in(const SignInParts& parts, const std::string& slug,
                                          const std::string& agent_id, const std::string& account_label) {
    auto found = find_sign_in_plugin(*parts.plugins, slug);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!found->auth.profile_dir_env) {
        return std::unexpected(types::CoreError::internal(
            "plugin '" + slug + "' does not support multiple accounts (no profile_dir_env declared)"));
    }
    auto dir = plugin_profile_dir(parts.plugins->data_dir, agent_id, slug, account_label);
    if (!dir) return std::unexpected(std::move(dir.error()));
    if (auto recorded = db::list_plugin_account_profiles(*parts.store, agent_id, slug)) {
        for (const auto& p : *recorded) {
            if (p.account_label != account_label && std::filesystem::path(p.config_dir) == *dir) {
                return std::unexpected(
                    types::CoreError::validation("account label collides with an existing account"));
            }
        }
    }
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec) return std::unexpected(types::CoreError::internal("failed to create profile dir: " + ec.message()));
    AccountContext account{agent_id, account_label, *found->auth.profile_dir_env, core::to_utf8_lossy(dir->string())};
    start_plugin_auth_login(parts, {slug, found->auth.commands.login, found->executable, found->auth.label,
                                    std::move(account)});
    return {};
}

}  // namespace orvo::server
