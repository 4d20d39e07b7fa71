#include "tools/install/deps_approval.h"

#include <set>

#include <nlohmann/json.hpp>

#include "core/log.h"

namespace orvo::tools {
using json = nlohmann::json;

std::expected<std::vector<DepRef>, InstallError> parse_approved_deps(const json& body) {
    if (!body.is_object()) return std::unexpected(InstallError::invalid_input("the body must be a JSON object"));
    auto it = body.find("deps");
    if (it == body.end()) return std::unexpected(InstallError::invalid_input("missing field `deps`"));
    if (!it->is_array()) return std::unexpected(InstallError::invalid_input("\"deps\" must be an array"));
    std::vector<DepRef> deps;
    deps.reserve(it->size());
    for (std::size_t i = 0; i < it->size(); ++i) {
        auto ref = dep_ref_from_json((*it)[i]);
        if (!ref) return std::unexpected(ref.error().after("deps[" + std::to_string(i) + "]: "));
        deps.push_back(std::move(*ref));
    }
    return deps;
}

CascadeResult approve_dependencies(const InstallServices& services, const std::vector<DepRef>& deps) {
    deps_log().info("installing approved dependencies", {{"count", std::to_string(deps.size())}});
    std::set<std::string> seen;
    return start_dependency_cascade(services, deps, seen, DepApproval::approved);
}

}  // namespace orvo::tools
