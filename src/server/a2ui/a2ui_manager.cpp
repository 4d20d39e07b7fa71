/*
 * Holds the surfaces in a map keyed by surface id and takes a change through the map, then the row
 * in the store, then the broadcast to clients. The change methods build their message, then hold
 * write_order_ to the end, while surfaces_mu_ covers just the map step, so readers do not wait for
 * the store. A failed row write is logged and the change still stands. restore_surfaces fills the
 * map from the store, surface_messages_for_agent turns it back into messages, and navigate_view
 * strings the other methods together. Marks for running actions are kept apart, under actions_mu_.
 */
#include "server/a2ui/a2ui_manager.h"

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "db/notification_queries.h"
#include "server/a2ui/a2ui_catalog.h"
#include "server/a2ui/a2ui_messages.h"
#include "server/a2ui/a2ui_normalise.h"
#include "server/runs/event_hub.h"

namespace orvo::server::a2ui {

using nlohmann::json;
using tools::SurfaceResult;

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server::a2ui");
    return l;
}

std::string not_found(std::string_view id) { return "surface '" + std::string(id) + "' not found"; }

// A stored component list: an array, or the older {"updateComponents":
// {"components":[…]}} shape; none for anything else.
core::OptionalJson stored_components(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    json v = json::parse(*text, nullptr, false);
    // With exceptions turned off, bad text parses to a discarded value, which is neither array nor
    // object and so falls through to none.
    if (v.is_array()) return v;
    if (v.is_object()) {
        auto uc = v.find("updateComponents");
        if (uc != v.end() && uc->is_object()) {
            auto c = uc->find("components");
            if (c != uc->end() && c->is_array()) return *c;
        }
    }
    return std::nullopt;
}

// A stored data model: the value, or the older {"updateDataModel":
// {"value":…}} shape's value; none when it does not parse.
core::OptionalJson stored_data_model(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    json v = json::parse(*text, nullptr, false);
    // A model may be any JSON value, so a failed parse has to be told apart here; scalars and
    // arrays reach the last return unchanged.
    if (v.is_discarded()) return std::nullopt;
    if (v.is_object()) {
        auto ud = v.find("updateDataModel");
        if (ud != v.end()) {
            // {"updateDataModel":{"value":{"n":1}}} gives {"n":1}; a wrapper without "value" gives
            // none instead of being taken for the model itself.
            if (ud->is_object() && ud->contains("value")) return (*ud)["value"];
            return std::nullopt;
        }
    }
    return v;
}

// Turns a failed row write into a warning, so the caller goes on to its broadcast.
void warn_on_failure(const types::Result<void>& r, std::string_view what, std::string_view id) {
    if (!r) log().warn(std::string(what) + " " + std::string(id) + ": " + r.error().to_string());
}

}  // namespace

// The same pair gives the same id each time ("a1" and "main" give "agent:a1:main"), so creating a
// view again replaces its surface, and navigate_view can work out the id of the view it leaves.
std::string surface_id_for(std::string_view agent_id, std::string_view view_id) {
    return "agent:" + std::string(agent_id) + ":" + std::string(view_id);
}

A2uiSurfaceManager::A2uiSurfaceManager(std::shared_ptr<EventHub> hub, std::shared_ptr<db::Store> store,
                                       std::shared_ptr<const CatalogRegistry> catalogs)
    : hub_(std::move(hub)), store_(std::move(store)), catalogs_(std::move(catalogs)) {}

// Callers hold write_order_ here, so events reach the hub in the order of the map changes. Without
// a hub the log line is all that happens.
void A2uiSurfaceManager::broadcast(const std::string& surface_id, json message) const {
    log().info("broadcasting a2ui_message to clients", {{"surface_id", surface_id}});
    if (hub_) hub_->broadcast_event("a2ui_message", surface_event(surface_id, std::move(message)));
}

// An id that is already live is overwritten by a surface without components or data model, so a
// caller has to send those again afterwards.
SurfaceResult<std::string> A2uiSurfaceManager::create_surface(const std::string& agent_id,
                                                             const std::string& view_id,
                                                             const std::string& surface_type,
                                                             const std::string& catalog_id, const json* theme) {
    std::string id = surface_id_for(agent_id, view_id);
    json message = create_surface_message(id, catalog_id, theme);
    std::optional<std::string> theme_text;
    if (theme) theme_text = dump_compact(*theme);
    // Taken before surfaces_mu_, as in the other writers; taking the two in opposite orders could
    // deadlock.
    std::lock_guard order(write_order_);
    {
        std::unique_lock lock(surfaces_mu_);
        Surface s{agent_id, view_id, surface_type, catalog_id, std::nullopt, std::nullopt, std::nullopt};
        if (theme) s.theme = *theme;
        surfaces_.insert_or_assign(id, std::move(s));
    }
    if (store_) {
        // The row is handed a view of theme_text, which is therefore declared outside this block
        // and outlives the call.
        auto r = db::upsert_surface(*store_, {id, agent_id, view_id, surface_type, catalog_id,
                                              theme_text ? std::optional<std::string_view>(*theme_text)
                                                         : std::nullopt});
        warn_on_failure(r, "failed to persist a2ui surface", id);
    }
    broadcast(id, std::move(message));
    log().debug("created a2ui surface: " + id);
    return id;
}

// Normalising has to come first: it puts button labels under "_auto_label", which
// apply_auto_labels then turns into Text components. The new list replaces the earlier one whole,
// and the map, the row and the message all get the same normalised list.
SurfaceResult<void> A2uiSurfaceManager::update_components(const std::string& surface_id,
                                                         std::vector<json> components) {
    json list = apply_auto_labels(normalize_components(std::move(components)));
    json message = update_components_message(surface_id, list);
    std::string text = dump_compact(list);
    std::lock_guard order(write_order_);
    {
        std::unique_lock lock(surfaces_mu_);
        auto it = surfaces_.find(surface_id);
        if (it == surfaces_.end()) return std::unexpected(not_found(surface_id));
        it->second.components = std::move(list);
    }
    if (store_) warn_on_failure(db::set_surface_components(*store_, surface_id, text),
                                "failed to persist a2ui components for", surface_id);
    broadcast(surface_id, std::move(message));
    return {};
}

// The message carries just the value and its path, while the map and the row get the whole model
// after the change. Setting 2 at "/n" in {"n":1,"m":5} sends 2 with "/n" and stores {"n":2,"m":5}.
SurfaceResult<void> A2uiSurfaceManager::update_data(const std::string& surface_id, std::optional<std::string> path,
                                                   json value) {
    // The text "[1,2]" becomes an array here, while "42" and "hello" stay text.
    if (value.is_string()) {
        json parsed;
        if (parse_json_text(value.get_ref<const std::string&>(), parsed)) value = std::move(parsed);
    }
    json message = update_data_message(surface_id, path, value);
    std::string text;
    std::lock_guard order(write_order_);
    {
        std::unique_lock lock(surfaces_mu_);
        auto it = surfaces_.find(surface_id);
        if (it == surfaces_.end()) return std::unexpected(not_found(surface_id));
        // The work is done on a copy, so a refused path leaves the stored model as it was. A
        // surface without a model starts from an empty object: 1 at "/a/b" gives {"a":{"b":1}}.
        json model = it->second.data_model ? *it->second.data_model : json::object();
        if (!path) {
            model = std::move(value);
        } else if (!set_data_at_path(model, *path, std::move(value))) {
            return std::unexpected("path '" + *path + "' does not fit the data model");
        }
        // The row text is taken before the model is moved into the map.
        text = dump_compact(model);
        it->second.data_model = std::move(model);
    }
    if (store_) warn_on_failure(db::set_surface_data_model(*store_, surface_id, text),
                                "failed to persist a2ui data model for", surface_id);
    broadcast(surface_id, std::move(message));
    return {};
}

// Erasing an id the map does not hold does nothing, so this reports success for an unknown id too.
SurfaceResult<void> A2uiSurfaceManager::delete_surface(const std::string& surface_id) {
    json message = delete_surface_message(surface_id);
    std::lock_guard order(write_order_);
    {
        std::unique_lock lock(surfaces_mu_);
        surfaces_.erase(surface_id);
    }
    if (store_) warn_on_failure(db::deactivate_surface(*store_, surface_id), "failed to deactivate a2ui surface",
                                surface_id);
    broadcast(surface_id, std::move(message));
    log().debug("deleted a2ui surface: " + surface_id);
    return {};
}

// Copies the matches under a shared lock, in order of surface id; an agent without surfaces gets
// an empty list.
std::vector<tools::SurfaceSummary> A2uiSurfaceManager::list_surfaces(const std::string& agent_id) const {
    std::vector<tools::SurfaceSummary> out;
    std::shared_lock lock(surfaces_mu_);
    for (const auto& [id, s] : surfaces_)
        if (s.agent_id == agent_id) out.push_back({id, s.view_id, s.surface_type});
    return out;
}

bool A2uiSurfaceManager::is_live(const std::string& surface_id) const {
    std::shared_lock lock(surfaces_mu_);
    return surfaces_.contains(surface_id);
}

// The target view is checked before anything changes. The steps after that take the locks
// themselves, so another writer can come in between them; write_order_ must not be held here,
// because std::mutex cannot be locked twice by one thread.
SurfaceResult<std::string> A2uiSurfaceManager::navigate_view(const std::string& agent_id,
                                                            const std::string& from_view,
                                                            const std::string& to_view, const json* params,
                                                            const json& views) {
    auto view = views.is_object() ? views.find(to_view) : views.end();
    if (!views.is_object() || view == views.end())
        return std::unexpected("validation error: view '" + to_view + "' not found in views.json");
    auto components = view->is_object() ? view->find("components") : view->end();
    if (!view->is_object() || components == view->end() || !components->is_array())
        return std::unexpected("validation error: view '" + to_view + "' has no components array");
    // A missing or non-text surface type falls back to "panel" and is not an error.
    auto type = view->find("surface_type");
    std::string surface_type = type != view->end() && type->is_string() ? type->get<std::string>() : "panel";
    // The new surface is built before the old one goes, so a failure on the
    // way leaves the old one shown.
    auto id = create_surface(agent_id, to_view, surface_type, std::string(kBasicCatalogId), nullptr);
    if (!id) return id;
    if (auto r = update_components(*id, components->get<std::vector<json>>()); !r)
        return std::unexpected(r.error());
    // When given, params take the place of the view's own "data" and are not merged with it. With
    // neither, no data message is sent and the new surface has no model.
    const json* data = params;
    if (!data)
        if (auto d = view->find("data"); d != view->end()) data = &*d;
    if (data)
        if (auto r = update_data(*id, std::nullopt, *data); !r) return std::unexpected(r.error());
    // When both views are the same, the new surface already sits under the old id, and a delete
    // would remove it.
    if (from_view != to_view) (void)delete_surface(surface_id_for(agent_id, from_view));
    log().info("navigated view", {{"agent_id", agent_id}, {"from", from_view}, {"to", to_view}});
    return id;
}

// Fills the map without broadcasting. The rows are read before the locks are taken, so a change
// made in between would be overwritten by its older row; this has to run before the other methods
// are in use.
void A2uiSurfaceManager::restore_surfaces() {
    if (!store_) return;
    auto rows = db::list_active_surfaces(*store_);
    if (!rows) {
        log().warn("failed to restore a2ui surfaces: " + rows.error().to_string());
        return;
    }
    std::lock_guard order(write_order_);
    std::unique_lock lock(surfaces_mu_);
    for (const auto& row : *rows) {
        // Text that cannot be read costs the surface that one field, not the whole surface, and a
        // row without a catalog id gets the basic one.
        Surface s{row.agent_id, row.view_id, row.surface_type,
                  row.catalog_id.value_or(std::string(kBasicCatalogId)),
                  std::nullopt, stored_components(row.components), stored_data_model(row.data_model)};
        if (row.theme) {
            json theme = json::parse(*row.theme, nullptr, false);
            if (!theme.is_discarded()) s.theme = std::move(theme);
        }
        surfaces_.insert_or_assign(row.id, std::move(s));
    }
    log().debug("restored " + std::to_string(surfaces_.size()) + " a2ui surfaces from db");
}

// The shared lock is held while the list is built, so the messages of a surface describe a single
// state. createSurface goes first because the other two refer to the surface it makes.
std::vector<wire::answers::AgentSurfacesAnswerMessagesItem> A2uiSurfaceManager::surface_messages_for_agent(
    const std::string& agent_id) const {
    std::vector<wire::answers::AgentSurfacesAnswerMessagesItem> out;
    std::shared_lock lock(surfaces_mu_);
    for (const auto& [id, s] : surfaces_) {
        if (s.agent_id != agent_id) continue;
        auto add = [&](json message) { out.push_back({.message = std::move(message), .surface_id = id}); };
        add(create_surface_message(id, s.catalog_id, s.theme ? &*s.theme : nullptr));
        // The value is an array here, since update_components and stored_components let nothing
        // else in. Normalising is repeated because a restored row is loaded as it was stored,
        // possibly with simplified kinds.
        if (s.components)
            add(update_components_message(
                id, json(apply_auto_labels(normalize_components(s.components->get<std::vector<json>>())))));
        if (s.data_model) add(update_data_message(id, std::nullopt, *s.data_model));
    }
    return out;
}

// A true answer has to be followed by finish_action, or the mark stays and later calls for the
// same action get false.
bool A2uiSurfaceManager::begin_action(const std::string& surface_id, const std::string& action_name) {
    bool fresh = false;
    {
        std::lock_guard lock(actions_mu_);
        // The insert is also the test, so of two calls at the same moment just one gets true.
        fresh = actions_in_flight_.insert(surface_id + ":" + action_name).second;
    }
    if (fresh && hub_) hub_->broadcast_event("a2ui_action_status", action_status(surface_id, action_name, "processing"));
    return fresh;
}

// The "complete" event goes out even when there was no mark to clear.
void A2uiSurfaceManager::finish_action(const std::string& surface_id, const std::string& action_name) {
    {
        std::lock_guard lock(actions_mu_);
        actions_in_flight_.erase(surface_id + ":" + action_name);
    }
    if (hub_) hub_->broadcast_event("a2ui_action_status", action_status(surface_id, action_name, "complete"));
}

}  // namespace orvo::server::a2ui
