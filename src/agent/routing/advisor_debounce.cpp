/*
 * Picks out changes that touch an advisor file by each path's last component alone; a name that is
 * not valid UTF-8 never matches.
 */
#include "agent/routing/advisor_debounce.h"

#include "agent/routing/advisor_file.h"
#include "core/utf8.h"

namespace orvo::agent::routing {

bool names_advisor_file(std::span<const std::filesystem::path> paths) {
    for (const auto& p : paths) {
        const std::string name = p.filename().string();
        if (core::is_valid_utf8(name) && is_advisor_file_name(name)) return true;
    }
    return false;
}

}  // namespace orvo::agent::routing
