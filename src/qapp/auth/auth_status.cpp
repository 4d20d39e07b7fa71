/*
 * Finds out which plugins are signed in by running their status commands and caching the answers
 * in the plugin store. A single check reads the cache first and falls back to a probe, whose exit
 * code, output and error text are turned into signed in, signed out or inconclusive. The list
 * functions pick the plugins that have a status command and run those checks in small parallel
 * batches.
 */
#include "qapp/auth/auth_status.h"

#include <algorithm>
#include <future>
#include <set>

#include "core/text.h"
#include "core/utf8.h"
#include "qapp/plugins/plugin_log.h"
#include "qapp/plugins/plugin_runner.h"
#include "qapp/shell_words.h"

namespace orvo::qapp {
namespace {

// Written in lowercase because the command's output is lowercased before the search.
constexpr std::string_view kSecretStoreMarkers[] = {"keyring", "secret service",  "secret-service",   "d-bus",
                                                    "dbus",    "keychain locked", "no such interface"};
constexpr std::size_t kProbesAtOnce = 4;

}  // namespace

std::optional<bool> probe_plugin_auth_status(const PluginStoreHandle& store, std::string_view slug,
                                             std::optional<std::pair<std::string, std::string>> extra) {
    // Having no store, no manifest, no executable or no status command gives true, so a plugin
    // that cannot be asked is not reported as signed out.
    if (!store) return true;
    auto manifest = find_plugin(*store, slug);
    auto executable = find_plugin_version(*store, slug, "*");
    if (!manifest || !manifest->auth || !executable || !manifest->auth->commands.status) return true;
    auto runner = plugin_runner_new(std::string(slug), *executable, store);
    if (extra) runner = add_runner_env(std::move(runner), std::move(extra->first), std::move(extra->second));
    auto opts = build_plugin_command(runner, split_at_white_space(*manifest->auth->commands.status));
    opts.timeout = kAuthProbeTimeout;
    auto result = core::run_process(opts);
    if (!result) return std::nullopt;
    if (result->timed_out) {
        plugin_log().warn("auth status probe timed out — treating as inconclusive",
                          {{"plugin", std::string(slug)}, {"timeout_secs", kAuthProbeTimeout.count()}});
        return std::nullopt;
    }
    // Without an exit code the command did not end by itself, so its output is not taken as an
    // answer.
    if (!result->exit_code) return std::nullopt;
    if (*result->exit_code == 0) return parse_auth_status_output(result->stdout_text);
    // Both streams are searched together, since a failing command may explain itself on either
    // one.
    const std::string text =
        core::lowercase_unicode(core::to_utf8_lossy(result->stdout_text) + core::to_utf8_lossy(result->stderr_text));
    // A locked or absent secret store keeps the command from reading its credentials, which does
    // not show that they are gone.
    for (auto marker : kSecretStoreMarkers)
        if (text.find(marker) != std::string::npos) return std::nullopt;
    return false;
}

bool check_plugin_auth(const PluginStoreHandle& store, const std::string& slug) {
    if (!store) return true;
    if (auto cached = store->cached_auth(slug, std::chrono::steady_clock::now())) return *cached;
    const auto answer = probe_plugin_auth_status(store, slug);
    // An inconclusive probe is stored as false with an expiry, a conclusive one without.
    PluginStore::AuthAnswer stored{answer.value_or(false), std::nullopt};
    // The clock is read after the probe, so a probe that took its full 45 s still leaves 60 s in
    // which callers get the cached false instead of starting another.
    if (!answer) stored.until = std::chrono::steady_clock::now() + kInconclusiveAuthCacheTime;
    store->set_auth_answer(slug, stored);
    return stored.signed_in;
}

std::vector<PluginNeedingAuth> plugins_with_status_command(const PluginStoreHandle& store) {
    std::vector<PluginNeedingAuth> out;
    if (!store) return out;
    std::set<std::string> seen;
    for (const auto& entry : list_plugins(*store)) {
        // The first entry of a slug decides; a repeated slug would otherwise be probed and shown
        // twice.
        if (!seen.insert(entry.slug).second) continue;
        auto manifest = find_plugin(*store, entry.slug);
        if (!manifest || !manifest->auth || !manifest->auth->commands.status) continue;
        out.push_back({entry.slug, manifest->auth->label, manifest->auth->description});
    }
    return out;
}

std::vector<bool> check_plugins_auth(const PluginStoreHandle& store, const std::vector<PluginNeedingAuth>& plugins,
                                     const std::atomic<bool>& stop) {
    std::vector<bool> answers;
    // Ten plugins run as 0-3, 4-7 and 8-9. A batch starts after the one before it has ended, so
    // one slow probe holds up the next batch.
    for (std::size_t start = 0; start < plugins.size() && !stop.load(); start += kProbesAtOnce) {
        const std::size_t end = std::min(plugins.size(), start + kProbesAtOnce);
        std::vector<std::future<bool>> checks;
        for (std::size_t i = start; i < end; ++i)
            checks.push_back(std::async(std::launch::async, [&store, &stop, slug = plugins[i].slug] {
                // A probe not yet under way when the stop comes is not begun.
                return !stop.load() && check_plugin_auth(store, slug);
            }));
        // Collecting in start order keeps answer i with plugin i, and waiting here keeps the
        // references to `store` and `stop` valid for the running checks.
        for (auto& c : checks) answers.push_back(c.get());
    }
    return answers;
}

std::vector<PluginNeedingAuth> plugins_needing_auth(const PluginStoreHandle& store) {
    const auto candidates = plugins_with_status_command(store);
    // A flag that stays false lets every batch run, so there is one answer for each candidate and
    // the indexes below match.
    const std::atomic<bool> never{false};
    const auto answers = check_plugins_auth(store, candidates, never);
    std::vector<PluginNeedingAuth> out;
    for (std::size_t i = 0; i < answers.size(); ++i)
        if (!answers[i]) out.push_back(candidates[i]);
    return out;
}

}  // namespace orvo::qapp
