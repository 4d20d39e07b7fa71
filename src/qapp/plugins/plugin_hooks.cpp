#include "qapp/plugins/plugin_hooks.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "core/process.h"
#include "qapp/hooks/hook_filter_answer.h"
#include "qapp/hooks/hook_log.h"
#include "qapp/plugins/plugin_runner.h"

namespace orvo::qapp {
namespace {

// Room after the dispatch's time-out, so that a hook that overruns it is
// reported by the dispatch as timed out and its process is killed soon after.
constexpr std::chrono::milliseconds kDispatchMargin{100};
constexpr std::uint64_t kMaxHookTimeoutMs = 24ull * 3600 * 1000;

std::string trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(first, last - first + 1));
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

PluginHookHandler::PluginHookHandler(std::string slug, std::filesystem::path executable, std::string command,
                                     std::chrono::milliseconds timeout, std::chrono::milliseconds dispatch_timeout,
                                     PluginStoreHandle store)
    : slug_(std::move(slug)),
      executable_(std::move(executable)),
      command_(std::move(command)),
      timeout_(timeout),
      dispatch_timeout_(dispatch_timeout),
      store_(std::move(store)) {}

std::expected<std::string, QappError> PluginHookHandler::run(std::string payload) const {
    auto runner = plugin_runner_new(slug_, executable_, store_);
    runner.enforce_permissions = true;
    auto opts = build_plugin_command_line(runner, command_);
    opts.timeout = std::min(effective_plugin_timeout(runner, timeout_), dispatch_timeout_ + kDispatchMargin);
    opts.stdin_data = std::move(payload);
    const std::string who = "plugin '" + slug_ + "' hook ";
    auto result = core::run_process(opts);
    if (!result) return std::unexpected(QappError::runtime(who + "spawn failed: " + result.error().message()));
    if (result->timed_out) return std::unexpected(QappError::runtime(who + "timed out"));
    if (!result->exited_ok()) {
        std::string output = trimmed(result->stderr_text);
        if (output.empty()) output = trimmed(result->stdout_text);
        return std::unexpected(QappError::runtime(who + "exited " + exit_text(*result) + ": " + output));
    }
    return std::move(result->stdout_text);
}

std::expected<FilterOutcome, QappError> PluginHookHandler::filter(std::string_view, std::string payload) {
    auto out = run(std::move(payload));
    if (!out) return std::unexpected(std::move(out.error()));
    return read_filter_answer(std::move(*out));
}

std::expected<void, QappError> PluginHookHandler::action(std::string_view, std::string payload) {
    auto out = run(std::move(payload));
    if (!out) return std::unexpected(std::move(out.error()));
    return {};
}

std::size_t register_plugin_hooks(const PluginManifest& manifest, std::string_view plugin,
                                  const std::filesystem::path& executable, HookRegistry& registry,
                                  const PluginStoreHandle& store) {
    const std::string name(plugin);
    registry.unregister_app(name);
    if (!manifest.capabilities || manifest.capabilities->hooks.empty()) return 0;
    if (manifest.slug != name)
        hook_log().warn("plugin slug differs from its folder name; hooks keyed by the folder",
                        {{"plugin", name}, {"slug", manifest.slug}});
    std::size_t count = 0;
    for (const auto& def : manifest.capabilities->hooks) {
        if (!is_hook_point(def.hook)) {
            hook_log().warn("skipping unknown hook", {{"plugin", name}, {"hook", def.hook}});
            continue;
        }
        const HookKind kind = hook_kind_from_type(def.hook_type);
        if (kind == HookKind::Action && equals_ignoring_case(def.hook_type, "filter"))
            hook_log().warn("hook type is not exactly \"filter\"; registered as an action",
                            {{"plugin", name}, {"hook", def.hook}, {"hook_type", def.hook_type}});
        if (std::chrono::milliseconds(std::min(def.timeout_ms, kMaxHookTimeoutMs)) > registry.dispatch_timeout())
            hook_log().warn("hook time-out exceeds the dispatch time-out and is cut to it",
                            {{"plugin", name},
                             {"hook", def.hook},
                             {"timeout_ms", std::to_string(def.timeout_ms)},
                             {"dispatch_timeout_ms", std::to_string(registry.dispatch_timeout().count())}});
        auto handler = std::make_shared<PluginHookHandler>(
            name, executable, def.command,
            std::chrono::milliseconds(static_cast<std::int64_t>(std::min(def.timeout_ms, kMaxHookTimeoutMs))),
            registry.dispatch_timeout(), store);
        if (!registry.register_hook(def.hook, name, std::move(handler), def.priority, kind)) continue;
        hook_log().info("registered plugin hook", {{"plugin", name},
                                                   {"hook", def.hook},
                                                   {"hook_type", kind == HookKind::Filter ? "Filter" : "Action"},
                                                   {"priority", std::to_string(def.priority)}});
        ++count;
    }
    return count;
}

}  // namespace orvo::qapp
