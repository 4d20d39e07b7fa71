#pragma once
// The advisors' deliberation as the `agent` tool reaches it: the advisor
// registry's table, asked through the first provider of the runner's own
// provider list (shared, so a provider reload reaches it too).
//
//   auto advisors = make_advisor_runner(loader, providers);  // null when no provider
//   auto block = advisors->run_advisors("Ship today?", ctx.cancel);
#include <memory>
#include <string>
#include <string_view>

#include "tools/advisor_deliberation.h"

namespace orvo::agent::routing {
class AdvisorLoader;
}

namespace orvo::agent {

class ProviderList;

class AdvisorRunner final : public tools::AdvisorDeliberation {
public:
    AdvisorRunner(std::shared_ptr<const routing::AdvisorLoader> loader, std::shared_ptr<const ProviderList> providers);
    // "" also when the provider list has become empty since start-up.
    std::expected<std::string, std::string> run_advisors(std::string_view task,
                                                         const core::CancellationToken& cancel) const override;

private:
    std::shared_ptr<const routing::AdvisorLoader> loader_;
    std::shared_ptr<const ProviderList> providers_;
};

// The runner, or null when either handle is missing or the list holds no
// provider now.
std::shared_ptr<AdvisorRunner> make_advisor_runner(std::shared_ptr<const routing::AdvisorLoader> loader,
                                                   std::shared_ptr<const ProviderList> providers);

}  // namespace orvo::agent
