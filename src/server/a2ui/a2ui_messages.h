#pragma once
// The A2UI v0.9 messages the surfaces send, each with one part besides
// "version", and the data of the hub events that carry them.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tools/domain.h"

namespace orvo::server::a2ui {

inline constexpr std::string_view kBasicCatalogId = tools::kA2uiBasicCatalogUrl;

nlohmann::json create_surface_message(std::string_view surface_id, std::string_view catalog_id,
                                      const nlohmann::json* theme);
nlohmann::json update_components_message(std::string_view surface_id, nlohmann::json components);
nlohmann::json update_data_message(std::string_view surface_id, const std::optional<std::string>& path,
                                   nlohmann::json value);
nlohmann::json delete_surface_message(std::string_view surface_id);

// {"message": message, "surface_id": id}: an "a2ui_message" event's data and
// one replay entry.
nlohmann::json surface_event(std::string_view surface_id, nlohmann::json message);
// {"actionName","status","surfaceId"}: an "a2ui_action_status" event's data.
nlohmann::json action_status(std::string_view surface_id, std::string_view action_name, std::string_view status);

// Compact JSON text, invalid UTF-8 replaced.
std::string dump_compact(const nlohmann::json& value);

}  // namespace orvo::server::a2ui
