/*
 * Converts presence statuses to and from text, and keeps the current and the previous status under
 * each key. Updates lock the table exclusively while lookups share the lock. A lookup returns a
 * copy, so its caller can compare both statuses after the lock is released.
 */
#include "server/socket/socket_presence.h"

#include <mutex>

namespace orvo::server {

std::optional<PresenceStatus> parse_presence_status(std::string_view text) {
    if (text == "focused") return PresenceStatus::Focused;
    if (text == "unfocused") return PresenceStatus::Unfocused;
    if (text == "away") return PresenceStatus::Away;
    return std::nullopt;
}

std::string_view presence_status_text(PresenceStatus status) {
    switch (status) {
        case PresenceStatus::Focused: return "focused";
        case PresenceStatus::Unfocused: return "unfocused";
        case PresenceStatus::Away: return "away";
    }
    return "focused";
}

void PresenceTable::update(const std::string& key, PresenceStatus status) {
    std::unique_lock lk(mu_);
    auto& record = records_[key];  // a new record is focused/focused
    // The old status must be saved before the next line overwrites it.
    record.previous = record.current;
    record.current = status;
}

std::optional<PresenceRecord> PresenceTable::get(const std::string& key) const {
    std::shared_lock lk(mu_);
    auto it = records_.find(key);
    if (it == records_.end()) return std::nullopt;
    return it->second;
}

std::string PresenceTable::presence_state() const {
    auto record = get(std::string(kGlobalPresenceKey));
    // An empty text means that nothing has been reported yet.
    return record ? std::string(presence_status_text(record->current)) : std::string();
}

bool PresenceTable::user_just_returned() const {
    auto record = get(std::string(kGlobalPresenceKey));
    // After "away" then "focused" this is true; a second "focused" makes both statuses focused and
    // it turns false.
    return record && record->current == PresenceStatus::Focused && record->previous != PresenceStatus::Focused;
}

}  // namespace orvo::server
