#include "agent/agent_worker/plugin_spawn.h"

#include <mutex>

#include "core/log.h"
#include "qapp/child_guard.h"
#include "qapp/plugins/plugin_store.h"

namespace orvo::agent {

namespace {

namespace fs = std::filesystem;

const core::Logger& log() {
    static const core::Logger l("orvo_agent::agent_worker");
    return l;
}

std::mutex& spawn_permit() {
    static std::mutex permit;
    return permit;
}

bool inside(const fs::path& folder, const fs::path& path) {
    if (folder.empty()) return false;
    std::error_code ec;
    const auto root = fs::weakly_canonical(folder, ec);
    if (ec) return false;
    const auto rel = path.lexically_relative(root);
    return !rel.empty() && rel != "." && *rel.begin() != ".." && !rel.is_absolute();
}

}  // namespace

bool inside_plugin_folders(const qapp::PluginStore& store, const fs::path& executable) {
    std::error_code ec;
    const auto path = fs::weakly_canonical(executable, ec);
    if (ec || path.empty()) return false;
    return inside(store.user_dir, path) || inside(store.installed_dir, path);
}

std::expected<qapp::PluginProcess, std::error_code> spawn_plugin_child(const qapp::PluginRunner& runner,
                                                                       std::vector<std::string> args) {
    std::lock_guard permit(spawn_permit());
    if (runner.store && inside_plugin_folders(*runner.store, runner.executable)) {
        if (const auto ended = qapp::reap_existing_for(runner.executable); ended > 0)
            log().info("ended stale plugin processes before the start",
                       {{"plugin", runner.slug}, {"count", static_cast<long long>(ended)}});
    }
    return qapp::spawn_plugin_process(runner, std::move(args));
}

}  // namespace orvo::agent
