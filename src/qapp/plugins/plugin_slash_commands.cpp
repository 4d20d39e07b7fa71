#include "qapp/plugins/plugin_slash_commands.h"

#include <chrono>
#include <set>

#include "core/text.h"
#include "core/utf8.h"
#include "qapp/plugins/plugin_log.h"
#include "qapp/plugins/plugin_runner.h"

namespace orvo::qapp {
namespace {

constexpr std::chrono::seconds kSlashCommandTimeout{30};

struct Match {
    std::string plugin;
    PluginCommandDef command;
};

std::optional<Match> find_command(const PluginStore& store, std::string_view word) {
    std::set<std::string> seen;
    for (const auto& entry : list_plugins(store)) {
        if (!seen.insert(entry.slug).second) continue;
        auto manifest = find_plugin(store, entry.slug);
        if (!manifest || !manifest->capabilities) continue;
        for (const auto& c : manifest->capabilities->commands) {
            if (c.slash && (c.name == word || "/" + c.name == word)) return Match{entry.slug, c};
        }
    }
    return std::nullopt;
}

std::string trimmed(const std::string& bytes) { return std::string(core::trim_unicode(core::to_utf8_lossy(bytes))); }

}  // namespace

std::optional<std::string> run_plugin_slash_command(const PluginStoreHandle& store, std::string_view prompt,
                                                    std::string_view session_id) {
    if (!store) return std::nullopt;
    const auto space = prompt.find_first_of(" \t\r\n");
    const std::string_view word = prompt.substr(0, space);
    const std::string args =
        space == std::string_view::npos ? std::string() : std::string(core::trim_unicode(prompt.substr(space)));
    auto match = find_command(*store, word);
    if (!match) return std::nullopt;

    auto executable = find_plugin_version(*store, match->plugin, "*");
    if (!executable) {
        plugin_log().warn("plugin binary not found", {{"plugin", match->plugin}, {"command", word}});
        return "Plugin '" + match->plugin + "' binary not found";
    }
    plugin_log().info("executing plugin slash command",
                      {{"plugin", match->plugin}, {"command", word}, {"args", args}, {"session_id", session_id}});
    const std::string line = args.empty() ? match->command.command : match->command.command + " " + args;
    auto runner = plugin_runner_new(match->plugin, *executable, store);
    // As for hooks: the plugin's own permissions narrow its environment and
    // cap its time.
    runner.enforce_permissions = true;
    auto opts = build_plugin_command_line(runner, line);
    opts.timeout = effective_plugin_timeout(runner, kSlashCommandTimeout);
    auto result = core::run_process(opts);
    if (!result) {
        plugin_log().warn("slash command spawn failed",
                          {{"plugin", match->plugin}, {"error", result.error().message()}});
        return "Failed to run plugin command: " + result.error().message();
    }
    if (result->timed_out) return std::string("Command timed out after 30s");
    if (!result->exited_ok()) {
        std::string text = trimmed(result->stderr_text);
        if (text.empty()) text = trimmed(result->stdout_text);
        return "Command failed: " + text;
    }
    std::string out = trimmed(result->stdout_text);
    return out.empty() ? std::string("Command completed.") : out;
}

}  // namespace orvo::qapp
