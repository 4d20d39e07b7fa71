/*
 * Restores a plugin's sign-in after a failed command and reruns that command at most once.
 * handle_plugin_auth_failure tries in turn a status probe, a refresh followed by a second probe,
 * and then either a flag and notification for unattended runs or the plugin's login process.
 * During a login one thread per output stream looks for the address to show, while the calling
 * thread watches the process and the deadline. The probes, the refresh and the login share one
 * optional environment pair that selects the account. Progress reaches clients through
 * state.events.
 */
#include "tools/plugin_tool/plugin_auth.h"

#include <atomic>
#include <csignal>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/log_result.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "db/artifact_queries.h"
#include "db/notification_queries.h"
#include "db/profile_queries.h"
#include "qapp/auth/auth_status.h"
#include "qapp/auth/auth_url.h"
#include "qapp/plugins/plugin_manifest.h"
#include "qapp/plugins/plugin_process.h"
#include "qapp/plugins/plugin_runner.h"
#include "qapp/plugins/plugin_store.h"
#include "qapp/shell_words.h"
#include "tools/tool_context.h"
#include "wire/answers.h"

namespace orvo::tools::plugin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ProfileEnv = std::optional<std::pair<std::string, std::string>>;
const core::Logger log("orvo_tools::plugin_tool");

constexpr auto kRefreshLimit = 30s;
constexpr auto kUrlGrace = 1s;
constexpr auto kExitGrace = 2s;

void emit(const PluginToolState& state, const std::string& type, nlohmann::json data) {
    if (state.events) state.events(type, std::move(data));
}

void open_plugin_auth_url(const std::string& plugin, const std::string& url, const PluginToolState& state) {
    log.info("opening plugin OAuth URL for re-authentication", {{"plugin", plugin}, {"url", url}});
    emit(state, "plugin_auth_url", {{"plugin", plugin}, {"url", url}});
}

// One output stream of the sign-in process: the first address it shows is
// handed to the clients. Its chunks are logged as lengths only (they may
// carry one-time codes).
void read_login_stream(core::OwnedFd fd, const std::string& plugin, const PluginToolState& state,
                       std::string_view stream, std::stop_token stop) {
    // Text is kept from the start of the stream, because an address can be split over chunks;
    // extraction runs on the whole text again after each chunk until an address is found.
    std::string text;
    bool opened = false;
    std::optional<Clock::time_point> quiet_since;
    for (;;) {
        if (stop.stop_requested()) return;
        std::string chunk;
        const long got = core::read_some(fd.get(), chunk, 100ms);
        // No data came within the 100 ms slice. An address at the very end of the text may still
        // be growing, so it is taken only after a full second of silence: if the first silent poll
        // ends at 0.1 s, the address goes out at about 1.1 s.
        if (got == -2) {
            if (!opened && qapp::has_pending_auth_url(text)) {
                if (!quiet_since) quiet_since = Clock::now();
                if (Clock::now() - *quiet_since >= kUrlGrace) {
                    if (auto url = qapp::extract_auth_url(text, true)) open_plugin_auth_url(plugin, *url, state);
                    opened = true;
                }
            }
            continue;
        }
        if (got <= 0) return;
        quiet_since.reset();
        const std::string piece = core::to_utf8_lossy(chunk);
        log.debug(stream == "stdout" ? "auth login stdout" : "auth login stderr",
                  {{"plugin", plugin}, {"chunk_bytes", static_cast<long long>(piece.size())}});
        text += piece;
        if (!opened) {
            if (auto url = qapp::extract_auth_url(text, false)) {
                open_plugin_auth_url(plugin, *url, state);
                opened = true;
            }
        }
    }
}

// An empty result means there was no verdict, which the caller treats like signed out. Only a
// probe without an account pair updates the store's answer, as a verdict on one profile says
// nothing about the plugin's default sign-in; a missing verdict is stored there as false.
std::optional<bool> probe(const PluginToolState& state, const std::string& plugin, const ProfileEnv& pair) {
    auto verdict = qapp::probe_plugin_auth_status(state.plugins, plugin, pair);
    if (!pair) state.plugins->set_auth_answer(plugin, {verdict.value_or(false) && *verdict, std::nullopt});
    return verdict;
}

void run_silent_refresh(const PluginToolState& state, const std::string& plugin, const std::filesystem::path& exe,
                        const qapp::PluginAuth& auth, const ProfileEnv& pair) {
    if (!auth.commands.refresh) return;
    auto runner = qapp::plugin_runner_new(plugin, exe, state.plugins);
    if (pair) runner.extra_env.push_back(*pair);
    auto opts = qapp::build_plugin_command(runner, qapp::split_at_white_space(*auth.commands.refresh));
    opts.timeout = kRefreshLimit;
    (void)core::run_process(opts);  // the second probe decides
}

// Returns true only when the login process exits with success; a failed spawn, a wait error, the
// deadline or another exit status gives false. The calling thread alternates between short waits
// and the checks below, and the reader threads are joined by their destructors on each return
// after they start.
bool run_auth_login(const PluginToolState& state, const std::string& plugin, const std::filesystem::path& exe,
                    const qapp::PluginAuth& auth, const ProfileEnv& pair) {
    auto runner = qapp::plugin_runner_new(plugin, exe, state.plugins);
    // The account being healed signs in, not the plugin's default one.
    if (pair) runner.extra_env.push_back(*pair);
    auto spawned = qapp::spawn_plugin_process(runner, qapp::split_plugin_command(auth.commands.login));
    if (!spawned) {
        log.warn("failed to spawn auth login", {{"plugin", plugin}, {"error", spawned.error().message()}});
        return false;
    }
    auto& child = spawned->child;
    // Closing stdin gives a login that tries to read input an end of file, instead of a wait for
    // an answer nobody can type.
    child.take_stdin().reset();
    // Declared before the threads, so it outlives them: both hold a reference to it and count down
    // as their stream ends.
    std::atomic<int> readers_left{2};
    auto reader = [&](core::OwnedFd fd, std::string_view stream) {
        return std::jthread([&, fd = std::move(fd), stream](std::stop_token st) mutable {
            read_login_stream(std::move(fd), plugin, state, stream, st);
            --readers_left;
        });
    };
    std::jthread out = reader(child.take_stdout(), "stdout");
    std::jthread err = reader(child.take_stderr(), "stderr");

    const auto deadline = Clock::now() + state.login_wait;
    std::optional<core::ExitStatus> status;
    std::optional<Clock::time_point> exited_at;
    for (;;) {
        if (!status) {
            auto w = child.wait(50ms);
            if (!w) {
                log.warn("plugin auth login process error", {{"plugin", plugin}, {"error", w.error().message()}});
                out.request_stop();
                err.request_stop();
                return false;
            }
            if (*w) {
                status = **w;
                exited_at = Clock::now();
            }
        } else {
            std::this_thread::sleep_for(20ms);
        }
        // Both streams must be finished too, as the last output can still be unread when the
        // process has exited.
        if (status && readers_left == 0) break;
        // A sign-in that succeeded but left a child holding its output
        // open: the readers get a short grace, then it counts.
        if (status && status->success() && Clock::now() - *exited_at >= kExitGrace) break;
        if (Clock::now() >= deadline) {
            log.warn("plugin auth login timed out after 120s", {{"plugin", plugin}});
            if (!status) {
                // The whole process group is killed so that helpers started by the login in that
                // group go too; the wait then reaps the child. Once an exit status is in hand
                // there is no child left to signal.
                child.signal_group(SIGKILL);
                (void)child.wait();
            }
            out.request_stop();
            err.request_stop();
            return false;
        }
    }
    // Needed after the grace break, when a reader may still be polling an open stream. Asking both
    // first lets them stop side by side, each after about one 100 ms read, instead of one after
    // the other.
    out.request_stop();
    err.request_stop();
    if (status->success()) {
        log.info("plugin re-authentication succeeded", {{"plugin", plugin}});
        return true;
    }
    log.warn("plugin re-authentication failed",
             {{"plugin", plugin}, {"code", status->exit_code ? std::to_string(*status->exit_code) : "none"}});
    return false;
}

// Stores a warning that links to the agent's account settings, then announces it with the same
// texts. The event follows only a successful insert, so clients are not told of a notification
// that was not stored. A failure to get the local user leaves user_id empty rather than ending the
// attempt.
void create_reauth_notification(const PluginToolState& state, const db::PluginAccountProfile& profile) {
    auto user = db::ensure_local_user(*state.store);
    const std::string user_id = user ? *user : std::string();
    const std::string id = core::new_uuid_v4();
    const std::string title = "Reconnect " + profile.account_label;
    const std::string body = profile.account_label + "'s connection to " + profile.plugin_slug +
                             " expired. Reconnect it in the agent's Connected Accounts.";
    const std::string action = "/" + profile.agent_id + "/settings/accounts";
    db::Notification n{.id = id,
                       .user_id = user_id,
                       .type = "warning",
                       .title = title,
                       .body = body,
                       .action_url = action,
                       .icon = std::nullopt,
                       .agent_id = profile.agent_id};
    auto stored = db::create_notification(*state.store, n);
    if (!stored) {
        log.warn("failed to create plugin reauth notification", {{"error", stored.error().to_string()}});
        return;
    }
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    emit(state, "notification_created",
         {{"id", id}, {"type", "warning"}, {"title", title}, {"body", body}, {"actionUrl", action},
          {"readAt", nullptr}, {"createdAt", now < 0 ? 0 : now}});
}

ToolResult reauth_text(const std::string& plugin, bool unattended) {
    ToolResult r = tool_result_error(
        unattended ? "I couldn't reach **" + plugin +
                         "** — its authentication expired and automatic renewal didn't work. Please reconnect this "
                         "account in the agent's Connected Accounts (Settings), then ask me again."
                   : "I couldn't reach **" + plugin +
                         "** — it isn't authenticated and automatic re-authentication didn't work. Please reconnect "
                         "this account in the agent's Connected Accounts (Settings), then ask me again.");
    r.blocked = true;
    return r;
}

}  // namespace

ToolResult handle_plugin_auth_failure(ToolResult failed, const PluginInput& input, const std::filesystem::path& exe,
                                      const qapp::PluginAuth& auth,
                                      const std::optional<db::PluginAccountProfile>& profile,
                                      const PluginToolState& state, const ToolContext& ctx,
                                      const std::function<ToolResult()>& retry) {
    const std::string& plugin = input.resource;
    ProfileEnv pair;
    // Needs both an account and a plugin that names an environment variable for its profile
    // directory. Otherwise the pair stays empty, and the probes, refresh and login run without an
    // account selected.
    if (profile && auth.profile_dir_env) pair.emplace(*auth.profile_dir_env, profile->config_dir);

    // Only a definite yes stops the healing: the sign-in works, so the failure had another cause
    // and goes back unchanged. A no, or no verdict, goes on; a plugin without a status command is
    // not asked here.
    if (auth.commands.status && probe(state, plugin, pair) == std::optional<bool>(true)) return failed;
    log.info("auth failure detected", {{"plugin", plugin}});
    if (auth.commands.refresh) {
        run_silent_refresh(state, plugin, exe, auth, pair);
        if (probe(state, plugin, pair) == std::optional<bool>(true)) {
            log.info("silent token refresh healed auth, retrying command", {{"plugin", plugin}});
            return retry();
        }
    }
    // Without pending asks in the context there is no way to involve a user, so such a run is
    // handled as unattended too.
    const bool unattended = ctx.unattended || !ctx.pending_asks;
    if (unattended) {
        log.warn("auth expired in unattended run; silent refresh failed", {{"plugin", plugin}});
        // The flag is set on each such failure, but the notification is created only while
        // reauth_notified is unset, so an account that keeps failing does not notify each time.
        if (profile && state.store) {
            if (auto r = db::set_plugin_account_needs_reauth(*state.store, profile->id, true); !r)
                log.warn("failed to set plugin reauth flag", {{"error", r.error().to_string()}});
            if (!profile->reauth_notified) {
                create_reauth_notification(state, *profile);
                core::warn_if_failed(log, "failed to mark plugin reauth notified",
                                     db::mark_plugin_account_reauth_notified(*state.store, profile->id));
            }
        }
        emit(state, "plugin_auth_error", {{"plugin", plugin}, {"error", "Authentication expired and silent refresh failed"}});
        return reauth_text(plugin, true);
    }
    // Sent before the login starts, so clients hear of the request before any plugin_auth_url
    // event from the readers.
    emit(state, "plugin_reauth_request",
         nlohmann::json(wire::answers::PluginReauthRequestFrameData{.plugin = plugin, .label = auth.label}));
    if (run_auth_login(state, plugin, exe, auth, pair)) {
        log.info("re-authentication succeeded, retrying command", {{"plugin", plugin}});
        wire::answers::PluginAuthCompleteFrameData complete{.plugin = plugin};
        if (profile) complete.account = profile->account_label;
        emit(state, "plugin_auth_complete", nlohmann::json(complete));
        return retry();
    }
    log.warn("re-authentication failed", {{"plugin", plugin}});
    emit(state, "plugin_auth_error", {{"plugin", plugin}, {"error", "Re-authentication failed or timed out"}});
    return reauth_text(plugin, false);
}

}  // namespace orvo::tools::plugin
