#pragma once
// The stored advisors as the /agent/advisors routes list and change them.
// Every change reloads the advisor registry, so that the deliberation uses
// the new rows at its next turn.
//
//   AdvisorService advisors({store, loader});
//   auto made = advisors.create(body);   // the advisor's answer record
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "types/error.h"
#include "wire/answers.h"

namespace orvo::db {
class Store;
}
namespace orvo::agent::routing {
class AdvisorLoader;
}

namespace orvo::server {

struct AdvisorServiceParts {
    std::shared_ptr<db::Store> store;
    std::shared_ptr<agent::routing::AdvisorLoader> loader;  // none: nothing to reload
};

class AdvisorService {
public:
    explicit AdvisorService(AdvisorServiceParts parts) : parts_(std::move(parts)) {}

    // Highest priority first.
    types::Result<wire::answers::ListAdvisorsAnswer> list() const;
    types::Result<wire::answers::GetAdvisorAnswer> get(const std::string& name) const;
    // Defaults: role "advisor", priority 50, timeout 30; Validation
    // "name required" without a string name.
    types::Result<wire::answers::CreateAdvisorAnswer> create(const nlohmann::json& body) const;
    // Changes the given members; the switches take booleans or integers.
    // Empty when the row went away meanwhile.
    types::Result<std::optional<wire::answers::Advisor>> update(const std::string& name,
                                                                const nlohmann::json& body) const;
    types::Result<void> remove(const std::string& name) const;

private:
    void reload() const;
    AdvisorServiceParts parts_;
};

}  // namespace orvo::server
