/*
 * Describes InstallEvent's fields once in a static record, which the JSON reader uses to parse a
 * message; both overloads end in the same read.
 */
#include "qapp/install_event.h"

#include <nlohmann/json.hpp>

namespace orvo::qapp {

const core::JsonRecord<InstallEvent>& json_record(core::JsonTag<InstallEvent>) {
    using R = InstallEvent;
    // The order matters: it gives the positions in the array form, type first and payload last.
    static const core::JsonRecord<R> record("InstallEvent", {
        core::json_required("type", &R::type),
        core::json_required("tool_id", &R::tool_id),
        core::json_field("payload", &R::payload),
    });
    return record;
}

core::JsonResult<InstallEvent> parse_install_event(std::string_view content) {
    return core::read_json<InstallEvent>(content);
}

core::JsonResult<InstallEvent> parse_install_event(std::span<const std::uint8_t> content) {
    return parse_install_event(std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
}

}  // namespace orvo::qapp
