#include "server/plugins/plugin_commands.h"

#include <variant>
#include <vector>

#include "core/process.h"
#include "core/text.h"
#include "core/utf8.h"
#include "qapp/plugins/plugin_runner.h"
#include "qapp/plugins/plugin_store.h"
#include "qapp/setup_wizard.h"
#include "qapp/shell_words.h"
#include "server/plugins/plugins_log.h"

namespace orvo::server {

namespace {

using types::CoreError;

std::string_view without_leading_slashes(std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    return path;
}

std::optional<std::filesystem::path> plugin_executable(const qapp::PluginStore& plugins, std::string_view slug) {
    return qapp::find_plugin_version(plugins, slug, "*");
}

}  // namespace

types::Result<std::string> call_plugin_route(const std::shared_ptr<qapp::PluginStore>& plugins,
                                             std::string_view slug, const PluginRouteCall& call) {
    auto manifest = qapp::find_plugin(*plugins, slug);
    if (!manifest || !manifest->capabilities) return std::unexpected(CoreError::not_found());
    const qapp::PluginRouteDef* route = nullptr;
    for (const auto& r : manifest->capabilities->routes) {
        if (without_leading_slashes(r.path) == call.path && core::equals_ignore_ascii_case(r.method, call.method)) {
            route = &r;
            break;
        }
    }
    if (!route) return std::unexpected(CoreError::not_found());
    auto exe = plugin_executable(*plugins, slug);
    if (!exe) return std::unexpected(CoreError::internal("plugin binary not found"));

    auto runner = qapp::plugin_runner_new(std::string(slug), *exe, plugins);
    runner.enforce_permissions = true;
    auto opts = qapp::build_plugin_command_line(runner, route->command);
    opts.stdin_data = call.body;
    opts.timeout = qapp::effective_plugin_timeout(runner, kRouteTimeout);
    auto ran = core::run_process(opts);
    if (!ran) return std::unexpected(CoreError::internal("spawn: " + ran.error().message()));
    if (ran->timed_out) return std::unexpected(CoreError::internal("route handler timed out"));
    if (!ran->exited_ok()) {
        const std::string err = core::to_utf8_lossy(ran->stderr_text);
        return std::unexpected(CoreError::internal("route handler failed: " + std::string(core::trim_unicode(err))));
    }
    return core::to_utf8_lossy(ran->stdout_text);
}

std::string fill_setup_placeholders(std::string_view text, const std::map<std::string, std::string>& values) {
    std::string out;
    while (true) {
        const auto open = text.find("{{");
        if (open == std::string_view::npos) break;
        const auto close = text.find("}}", open + 2);
        if (close == std::string_view::npos) break;
        out.append(text.substr(0, open));
        const std::string key(text.substr(open + 2, close - open - 2));
        if (auto it = values.find(key); it != values.end()) {
            out += it->second;
            text.remove_prefix(close + 2);
        } else {
            // Not a known key: its opening braces stay, and the scan goes on after them.
            out.append("{{");
            text.remove_prefix(open + 2);
        }
    }
    out.append(text);
    return out;
}

types::Result<SetupStepOutcome> run_plugin_setup_step(const std::shared_ptr<qapp::PluginStore>& plugins,
                                                      std::string_view slug, std::uint64_t step_index,
                                                      const std::map<std::string, std::string>& values) {
    auto exe = plugin_executable(*plugins, slug);
    if (!exe) return std::unexpected(CoreError::not_found());
    auto manifest = qapp::find_plugin(*plugins, slug);
    if (!manifest) return std::unexpected(CoreError::not_found());
    if (!manifest->setup) {
        return std::unexpected(CoreError::internal("plugin '" + std::string(slug) + "' has no setup wizard declared"));
    }
    const auto& steps = manifest->setup->steps;
    if (step_index >= steps.size()) {
        return std::unexpected(CoreError::internal("step index " + std::to_string(step_index) + " out of range (have " +
                                                   std::to_string(steps.size()) + " steps)"));
    }
    const auto* step = std::get_if<qapp::SetupGenerateStep>(&steps[step_index]);
    if (!step) {
        return std::unexpected(CoreError::internal("step " + std::to_string(step_index) + " is not a Generate step"));
    }
    std::vector<std::string> args = qapp::split_plugin_command(step->command);
    for (const auto& a : step->args) args.push_back(fill_setup_placeholders(a, values));
    plugins_log().info("running plugin setup-generate", {{"plugin", slug}, {"command", step->command}});

    auto runner = qapp::plugin_runner_new(std::string(slug), *exe, plugins);
    auto opts = qapp::build_plugin_command(runner, std::move(args));
    opts.timeout = kSetupStepTimeout;
    auto ran = core::run_process(opts);
    if (!ran) {
        return std::unexpected(CoreError::internal("setup command failed: failed to start: " + ran.error().message()));
    }
    if (ran->timed_out) {
        return std::unexpected(CoreError::internal("setup command failed: timed out after " +
                                                   std::to_string(kSetupStepTimeout.count()) + "s"));
    }
    SetupStepOutcome out;
    if (ran->exited_ok()) {
        out.ok = true;
        out.output = core::to_utf8_lossy(ran->stdout_text);
        out.output_format = step->output_format;
        return out;
    }
    out.stderr_text = core::to_utf8_lossy(ran->stderr_text);
    out.exit_code = ran->exit_code.value_or(-1);
    return out;
}

}  // namespace orvo::server
