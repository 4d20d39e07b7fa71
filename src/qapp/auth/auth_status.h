#pragma once
// Whether a plugin is signed in, as its own status command says: the
// command of its manifest's auth "commands" run as one plugin process (45 s
// at most). Answers: true signed in, false not, none inconclusive (the
// check itself failed: no start, a signal, the time-out, or a failure that
// names the system's secret store).
//
//   if (auto signed_in = qapp::check_plugin_auth(*store, slug); !signed_in) ask_user_to_sign_in();
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qapp/plugins/plugin_store.h"

namespace orvo::qapp {

inline constexpr std::chrono::seconds kAuthProbeTimeout{45};
inline constexpr std::chrono::seconds kInconclusiveAuthCacheTime{60};

// The standard output of a status command that exited 0: output that is
// not one JSON object counts as signed in; otherwise the first boolean of
// "authenticated", "isAuthenticated", "logged_in", "loggedIn",
// "token_valid"; else not signed in when "token_error" is a non-empty string
// or "credential_source", "auth_method", "storage" or "status" is "none" in
// any letter case; else signed in.
bool parse_auth_status_output(std::string_view output);

// Runs the plugin's status command. A plugin without a manifest, auth or
// status command counts as signed in without running anything. `extra`
// reaches the command's environment last.
std::optional<bool> probe_plugin_auth_status(const PluginStoreHandle& store, std::string_view slug,
                                             std::optional<std::pair<std::string, std::string>> extra = std::nullopt);

// The store's cached answer for the plugin, probed when there is none: a
// conclusive answer is kept until the next probe, an inconclusive one
// (answered as not signed in) for 60 s only.
bool check_plugin_auth(const PluginStoreHandle& store, const std::string& slug);

struct PluginNeedingAuth {
    std::string slug;
    std::string label;
    std::string description;
};
// Each listed plugin with a status command that is not signed in, in
// listing order; up to 4 are checked at once.
std::vector<PluginNeedingAuth> plugins_needing_auth(const PluginStoreHandle& store);

// The listed plugins that have a status command, in listing order, each once.
std::vector<PluginNeedingAuth> plugins_with_status_command(const PluginStoreHandle& store);
// check_plugin_auth of each, four at once, answers in the same order; once
// `stop` is set no further probe begins (one skipped answers false) and the
// answers end with the batch under way.
std::vector<bool> check_plugins_auth(const PluginStoreHandle& store, const std::vector<PluginNeedingAuth>& plugins,
                                     const std::atomic<bool>& stop);

}  // namespace orvo::qapp
