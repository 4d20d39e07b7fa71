#pragma once
// What the `a2ui` tool asks of the agent-to-UI surfaces: the six operations
// of the surface manager. Failures come back as their display text.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orvo::tools {

struct SurfaceSummary {
    std::string id;
    std::string view_id;
    std::string surface_type;
};

template <class T>
using SurfaceResult = std::expected<T, std::string>;

class A2uiSurfaceBackend {
public:
    virtual ~A2uiSurfaceBackend() = default;
    // Gives the surface id "agent:{agent_id}:{view_id}".
    virtual SurfaceResult<std::string> create_surface(const std::string& agent_id, const std::string& view_id,
                                                      const std::string& surface_type, const std::string& catalog_id,
                                                      const nlohmann::json* theme) = 0;
    virtual SurfaceResult<void> update_components(const std::string& surface_id,
                                                  std::vector<nlohmann::json> components) = 0;
    virtual SurfaceResult<void> update_data(const std::string& surface_id, std::optional<std::string> path,
                                            nlohmann::json value) = 0;
    virtual SurfaceResult<void> delete_surface(const std::string& surface_id) = 0;
    virtual std::vector<SurfaceSummary> list_surfaces(const std::string& agent_id) const = 0;
    // Gives the id of the surface now shown.
    virtual SurfaceResult<std::string> navigate_view(const std::string& agent_id, const std::string& from_view,
                                                     const std::string& to_view, const nlohmann::json* params,
                                                     const nlohmann::json& views) = 0;
};

}  // namespace orvo::tools
