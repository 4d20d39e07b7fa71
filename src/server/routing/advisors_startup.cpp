/*
 * Prepares the advisors once at start-up. The registry, the folder watch and the runner are built
 * on one shared loader, so what a reload changes there is what the runner sees.
 */
#include "server/routing/advisors_startup.h"

#include <filesystem>
#include <system_error>

#include "agent/advisor_runner.h"
#include "agent/routing/advisor_loader.h"
#include "agent/routing/advisor_watcher.h"
#include "core/log.h"

namespace orvo::server {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_agent::advisors::loader");
    return l;
}

}  // namespace

types::Result<void> advisors_step(StartupContext& ctx) {
    AppState& s = ctx.state;
    const std::filesystem::path dir = ctx.data_dir / "advisors";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // A folder that cannot be made costs only a warning: start-up goes on, and the step still
    // reports success.
    if (ec) log().warn("failed to create advisors dir", {{"error", ec.message()}, {"dir", dir.string()}});
    auto loader = std::make_shared<agent::routing::AdvisorLoader>(dir, s.store);
    agent::routing::load_advisor_registry(*loader);
    s.advisor_watcher = agent::routing::AdvisorWatcher::start(loader);
    s.advisor_loader = loader;
    s.advisor_runner = agent::make_advisor_runner(loader, s.providers);
    return {};
}

}  // namespace orvo::server
