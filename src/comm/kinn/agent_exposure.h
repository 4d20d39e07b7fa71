#pragma once
// Showing one local agent in the bot's personal Kinn, or taking it out,
// when the user switches its exposure.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/rwlock.h"

namespace orvo::db {
class Store;
}

namespace orvo::comm {

class CloudClient;

struct ExposureTarget {
    std::shared_ptr<db::Store> store;
    std::string bot_id;
    std::shared_ptr<core::RwLock<std::optional<std::string>>> personal_kinn_id;  // may be null
    std::optional<std::string> definition_name;  // the agent's loaded definition's name, when known
};

// On: registers {"botId","name","slug","description"} under the effective
// name the reconciliation would use and stores the registration's id. Off:
// removes the first of our entries with the agent's slug. "no personal
// kinn" when the bot belongs to none; the agent's or the cloud's reason.
std::expected<void, std::string> apply_agent_exposure(const CloudClient& client, const ExposureTarget& target,
                                                      std::string_view agent_id, bool exposed);

// Takes the agent called `name` out of the personal Kinn: removes the first
// of our entries with its slug and gives that entry's id, or none when no
// entry has it. For an agent whose row may be gone already.
std::expected<std::optional<std::string>, std::string> withdraw_agent(const CloudClient& client,
                                                                      const ExposureTarget& target,
                                                                      std::string_view name);

}  // namespace orvo::comm
