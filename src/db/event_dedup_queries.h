#pragma once
// Fingerprints of events acted on recently (`event_dedup`), so that the
// same event met again within the window is skipped, also across restarts.
// Time comes from the database clock.
#include <cstdint>
#include <string_view>

#include "db/store.h"
#include "types/error.h"

namespace orvo::db {

inline constexpr std::int64_t k_event_dedup_window_secs = 600;

// True when the fingerprint was recorded less than the window ago.
types::Result<bool> event_seen_recently(const Store& store, std::string_view fingerprint);
// Records (or refreshes) the fingerprint with the time of now.
types::Result<void> record_event(const Store& store, std::string_view fingerprint, std::string_view source);
// Removes rows older than the window; the number removed.
types::Result<std::uint64_t> purge_event_dedup(const Store& store);

}  // namespace orvo::db
