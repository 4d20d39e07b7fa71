#pragma once
// The record of a cloud message on the "installs" topic: what happened to
// which marketplace artifact. Only the record and its reader live here; the
// receivers decide what an event makes the system do.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/json_record.h"

namespace orvo::qapp {

struct InstallEvent {
    std::string type;     // "tool_installed", "tool_updated", "tool_revoked", "tool_uninstalled", or other
    std::string tool_id;  // the marketplace id of the artifact
    core::JsonValue payload;  // null when absent
    bool operator==(const InstallEvent&) const = default;
};

const core::JsonRecord<InstallEvent>& json_record(core::JsonTag<InstallEvent>);

// The whole content of the message as one document: {"type","tool_id",
// "payload"?} in any order, or [type, tool_id, payload?].
core::JsonResult<InstallEvent> parse_install_event(std::span<const std::uint8_t> content);
core::JsonResult<InstallEvent> parse_install_event(std::string_view content);

}  // namespace orvo::qapp
