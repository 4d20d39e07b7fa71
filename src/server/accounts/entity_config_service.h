#pragma once
// An entity's configuration as the /entity-config routes read, change and
// reset it, answered as the effective configuration (agent/definitions/entity_config.h).
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "agent/definitions/entity_config.h"
#include "db/store.h"
#include "types/error.h"

namespace orvo::server {

// Validation unless the type is "main", "agent" or "channel".
types::Result<void> check_entity_type(std::string_view entity_type);

// Validation naming the first member of a change whose value has the wrong
// shape. Null is always accepted (it returns the field to its default).
types::Result<void> check_entity_config_change(const nlohmann::json& change);

class EntityConfigService {
public:
    explicit EntityConfigService(const db::Store& store) : store_(&store) {}

    // The effective configuration; a failed settings or row query fails.
    types::Result<agent::EffectiveEntityConfig> read(std::string_view entity_type, std::string_view entity_id) const;
    // Checks type and change, writes the change (one transaction) and
    // answers the configuration as it now is.
    types::Result<agent::EffectiveEntityConfig> change(std::string_view entity_type, std::string_view entity_id,
                                                       const nlohmann::json& change) const;
    // Removes the row; the main companion's row comes back empty but pinned.
    types::Result<void> reset(std::string_view entity_type, std::string_view entity_id) const;

private:
    const db::Store* store_;
};

}  // namespace orvo::server
