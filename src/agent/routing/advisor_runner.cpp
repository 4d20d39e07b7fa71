/*
 * Connects the advisors' deliberation to the loader's table and the provider list. Each call takes
 * a new snapshot of the providers and asks through its first entry. Creation refuses an empty
 * list, yet every call tests again because the list can change in between.
 */
#include "agent/routing/advisor_runner.h"

#include <utility>

#include "agent/routing/advisor_loader.h"
#include "agent/routing/advisors.h"
#include "agent/run_request.h"
#include "core/log.h"

namespace orvo::agent {

namespace {

const core::Logger& log() {
    static const core::Logger logger("orvo_agent::advisors::runner");
    return logger;
}

}  // namespace

AdvisorRunner::AdvisorRunner(std::shared_ptr<const routing::AdvisorLoader> loader,
                             std::shared_ptr<const ProviderList> providers)
    : loader_(std::move(loader)), providers_(std::move(providers)) {}

std::expected<std::string, std::string> AdvisorRunner::run_advisors(std::string_view task,
                                                                    const core::CancellationToken& cancel) const {
    // One snapshot serves both the emptiness test and front(), so a change of the list between
    // them cannot matter.
    const auto providers = providers_->snapshot();
    if (providers.empty()) {
        log().warn("no model provider for the advisors");
        // An empty answer, not an error.
        return std::string();
    }
    return routing::run_advisors(loader_->table(), providers.front(), task, cancel);
}

std::shared_ptr<AdvisorRunner> make_advisor_runner(std::shared_ptr<const routing::AdvisorLoader> loader,
                                                   std::shared_ptr<const ProviderList> providers) {
    // The handles are tested before size() is reached.
    if (!loader || !providers || providers->size() == 0) return nullptr;
    return std::make_shared<AdvisorRunner>(std::move(loader), std::move(providers));
}

}  // namespace orvo::agent
