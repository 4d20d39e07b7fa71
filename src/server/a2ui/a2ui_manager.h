#pragma once
// The live agent-to-UI surfaces: kept in memory, written to the
// a2ui_surfaces table and sent to every client as A2UI v0.9 messages
// ("a2ui_message" hub events) as each change happens; restored from the
// table at start-up.
//
// The writes of the manager run one at a time from the map change through
// the row write to the broadcast, so the table and the clients end on the
// state the map ends on. Readers (list, replay) take only the map's lock.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/json_value.h"
#include "tools/a2ui_tool/a2ui_backend.h"
#include "wire/answers.h"

namespace orvo::db {
class Store;
}

namespace orvo::server {

class EventHub;

namespace a2ui {

struct RegisteredCatalog;
using CatalogRegistry = std::map<std::string, RegisteredCatalog, std::less<>>;

// "agent:" agent id ":" view id.
std::string surface_id_for(std::string_view agent_id, std::string_view view_id);

class A2uiSurfaceManager final : public tools::A2uiSurfaceBackend {
public:
    // `catalogs` is held for the process's life; surfaces name their catalog
    // by its id alone.
    A2uiSurfaceManager(std::shared_ptr<EventHub> hub, std::shared_ptr<db::Store> store,
                       std::shared_ptr<const CatalogRegistry> catalogs = nullptr);

    tools::SurfaceResult<std::string> create_surface(const std::string& agent_id, const std::string& view_id,
                                                     const std::string& surface_type, const std::string& catalog_id,
                                                     const nlohmann::json* theme) override;
    // Fails "surface '{}' not found" (nothing written or sent) unless live.
    tools::SurfaceResult<void> update_components(const std::string& surface_id,
                                                 std::vector<nlohmann::json> components) override;
    // A text value that holds a JSON object or array is stored as that value.
    // Fails "surface '{}' not found" unless live, and "path '{}' does not fit
    // the data model" when the pointer meets an array it cannot index.
    tools::SurfaceResult<void> update_data(const std::string& surface_id, std::optional<std::string> path,
                                           nlohmann::json value) override;
    // A surface that is not live is still deactivated in the table and its
    // deletion still sent.
    tools::SurfaceResult<void> delete_surface(const std::string& surface_id) override;
    std::vector<tools::SurfaceSummary> list_surfaces(const std::string& agent_id) const override;
    tools::SurfaceResult<std::string> navigate_view(const std::string& agent_id, const std::string& from_view,
                                                    const std::string& to_view, const nlohmann::json* params,
                                                    const nlohmann::json& views) override;

    // Loads the active rows; a failure is logged and leaves no surface.
    void restore_surfaces();
    bool is_live(const std::string& surface_id) const;

    // The replay entries (surface id and message) of every live surface of
    // the agent: createSurface (with its catalog and theme), then
    // updateComponents and updateDataModel (no path) when it has them.
    std::vector<wire::answers::AgentSurfacesAnswerMessagesItem> surface_messages_for_agent(
        const std::string& agent_id) const;

    // Marks a client action in progress under "surface id:action name": true
    // and a "processing" status event when it was not; false and no event
    // when it already was.
    bool begin_action(const std::string& surface_id, const std::string& action_name);
    // Clears the mark and sends the "complete" status event.
    void finish_action(const std::string& surface_id, const std::string& action_name);

private:
    struct Surface {
        std::string agent_id;
        std::string view_id;
        std::string surface_type;
        std::string catalog_id;
        core::OptionalJson theme;
        core::OptionalJson components;
        core::OptionalJson data_model;
    };

    void broadcast(const std::string& surface_id, nlohmann::json message) const;

    std::shared_ptr<EventHub> hub_;
    std::shared_ptr<db::Store> store_;
    std::shared_ptr<const CatalogRegistry> catalogs_;
    std::mutex write_order_;
    mutable std::shared_mutex surfaces_mu_;
    std::map<std::string, Surface, std::less<>> surfaces_;
    std::mutex actions_mu_;
    std::set<std::string> actions_in_flight_;
};

}  // namespace a2ui
}  // namespace orvo::server
