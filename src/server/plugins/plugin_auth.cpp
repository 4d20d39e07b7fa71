#include "server/plugins/plugin_auth.h"

#include "core/process.h"
#include "core/utf8.h"
#include "qapp/auth/auth_status.h"
#include "qapp/plugins/plugin_runner.h"
#include "qapp/plugins/plugin_store.h"
#include "server/plugins/plugins_log.h"
#include "tools/plugin_call_rules.h"
#include "tools/registry.h"

namespace orvo::server {

namespace {

using types::CoreError;

}  // namespace

types::Result<SignInPlugin> find_sign_in_plugin(const qapp::PluginStore& plugins, std::string_view slug) {
    auto manifest = qapp::find_plugin(plugins, slug);
    auto exe = qapp::find_plugin_version(plugins, slug, "*");
    if (!manifest || !exe || !manifest->auth) return std::unexpected(CoreError::not_found());
    return SignInPlugin{std::move(*exe), std::move(*manifest->auth)};
}

bool check_plugin_auth_status(const std::shared_ptr<qapp::PluginStore>& plugins, std::string_view slug) {
    const auto answer = qapp::probe_plugin_auth_status(plugins, slug);
    qapp::PluginStore::AuthAnswer stored{answer.value_or(false), std::nullopt};
    if (!answer) stored.until = std::chrono::steady_clock::now() + qapp::kInconclusiveAuthCacheTime;
    plugins->set_auth_answer(std::string(slug), stored);
    return stored.signed_in;
}

types::Result<bool> plugin_auth_status(const std::shared_ptr<qapp::PluginStore>& plugins, std::string_view slug) {
    if (auto found = find_sign_in_plugin(*plugins, slug); !found) return std::unexpected(std::move(found.error()));
    return check_plugin_auth_status(plugins, slug);
}

types::Result<void> plugin_logout(const std::shared_ptr<qapp::PluginStore>& plugins, tools::ToolRegistry* tools,
                                  std::string_view slug) {
    auto found = find_sign_in_plugin(*plugins, slug);
    if (!found) return std::unexpected(std::move(found.error()));
    const auto& logout = found->auth.commands.logout;
    if (!logout) return std::unexpected(CoreError::validation("plugin has no auth logout command"));
    auto runner = qapp::plugin_runner_new(std::string(slug), found->executable, plugins);
    auto opts = qapp::build_plugin_command_line(runner, *logout);
    opts.timeout = kLogoutTimeout;
    auto ran = core::run_process(opts);
    if (!ran) return std::unexpected(CoreError::internal(ran.error().message()));
    if (ran->timed_out) {
        return std::unexpected(
            CoreError::internal("logout timed out after " + std::to_string(kLogoutTimeout.count()) + "s"));
    }
    if (!ran->exited_ok()) {
        const std::string err = core::to_utf8_lossy(ran->stderr_text);
        plugins_log().warn("plugin auth logout failed", {{"plugin", slug}, {"error", err}});
        return std::unexpected(CoreError::internal("logout failed: " + err));
    }
    plugins_log().info("plugin auth logout succeeded", {{"plugin", slug}});
    check_plugin_auth_status(plugins, slug);
    if (tools) tools->refresh_definition(tools::plugin_tool_name);
    return {};
}

}  // namespace orvo::server
