/*
 * Puts the advisor parts together at server start: the folder is made first, the loader is filled,
 * and then the watcher and the runner are built on that same loader.
 */
#include "agent/routing/advisors_startup.h"

#include <system_error>

#include "agent/routing/advisor_loader.h"
#include "agent/routing/advisor_runner.h"
#include "agent/routing/advisor_watcher.h"
#include "core/log.h"

namespace orvo::agent::routing {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_agent::advisors::loader");
    return l;
}

}  // namespace

Advisors start_advisors(const std::filesystem::path& data_dir, std::shared_ptr<db::Store> store,
                        std::shared_ptr<ProviderList> providers) {
    const std::filesystem::path dir = data_dir / "advisors";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // The error_code form reports a failed creation instead of throwing, and the start goes on
    // after the warning.
    if (ec) log().warn("failed to create advisors dir", {{"error", ec.message()}, {"dir", dir.string()}});
    Advisors advisors;
    advisors.loader = std::make_shared<AdvisorLoader>(dir, std::move(store));
    load_advisor_registry(*advisors.loader);
    advisors.watcher = AdvisorWatcher::start(advisors.loader);
    advisors.runner = make_advisor_runner(advisors.loader, std::move(providers));
    return advisors;
}

}  // namespace orvo::agent::routing
