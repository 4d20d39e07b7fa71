#pragma once
// The agent tool's view of the run registry (tools/agent_tool/run_registry_access.h).
//
//   auto access = std::make_shared<RunRegistryAccessService>(state.runs);
#include <memory>

#include "tools/agent_tool/run_registry_access.h"

namespace orvo::server {

class RunRegistry;

class RunRegistryAccessService final : public tools::RunRegistryAccess {
public:
    explicit RunRegistryAccessService(std::shared_ptr<RunRegistry> runs) : runs_(std::move(runs)) {}
    std::vector<tools::AgentRunView> list_runs(const std::string& requester) const override;
    std::expected<bool, std::string> cancel_run(const std::string& run_id, const std::string& requester) const override;

private:
    std::shared_ptr<RunRegistry> runs_;
};

}  // namespace orvo::server
