#pragma once
// Whether the user is looking at the interface, as the interface reports it
// over /ws. Runs read it to decide how to reach the user.
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "agent/turn/turn_inputs.h"

namespace orvo::server {

enum class PresenceStatus { Focused, Unfocused, Away };

struct PresenceRecord {
    PresenceStatus current = PresenceStatus::Focused;
    PresenceStatus previous = PresenceStatus::Focused;
};

// The key every report of the interface goes to.
inline constexpr std::string_view kGlobalPresenceKey = "_global";

// "focused", "unfocused" or "away"; nothing for any other text.
std::optional<PresenceStatus> parse_presence_status(std::string_view text);
std::string_view presence_status_text(PresenceStatus status);

struct PresenceTable final : agent::PresenceSource {
    // The new status becomes current and the old current becomes previous;
    // a key seen for the first time starts from focused.
    void update(const std::string& key, PresenceStatus status);
    std::optional<PresenceRecord> get(const std::string& key) const;

    // The runs' reading of the interface's report (the "_global" record).
    std::string presence_state() const override;
    bool user_just_returned() const override;

private:
    mutable std::shared_mutex mu_;
    std::map<std::string, PresenceRecord> records_;
};

}  // namespace orvo::server
