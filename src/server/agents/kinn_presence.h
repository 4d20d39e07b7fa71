#pragma once
// An agent's entry in the bot's personal Kinn as the agent switches follow
// it: an exposed agent shows there once activated or exposed, and leaves
// when it is deactivated, unexposed or removed. Each change is one cloud
// exchange in the background (the program's install tasks once start-up has
// made them, else a task of its own), so no answer waits for the cloud; a
// failure is only logged.
//
//   KinnPresence kinn{store, config.OrvoAI.ApiURL, state.personal_kinn_id, state.install_services_slot};
//   show_in_kinn(kinn, agent_id);        // activation: only when the user exposed it
//   withdraw_from_kinn(kinn, name, why); // deactivation, removal
#include <memory>
#include <optional>
#include <string>

#include "core/rwlock.h"

namespace orvo::db {
class Store;
}
namespace orvo::tools {
class InstallServicesSlot;
}

namespace orvo::server {

struct KinnPresence {
    std::shared_ptr<db::Store> store;
    std::string api_base_url;  // the OrvoAI API
    std::shared_ptr<core::RwLock<std::optional<std::string>>> personal_kinn_id;  // may be null
    std::shared_ptr<const tools::InstallServicesSlot> tasks;                     // may be null
};

// Registers the agent when its row says the user exposed it; warns "failed
// to register agent in kinn" when that fails.
void show_in_kinn(const KinnPresence& kinn, std::string agent_id);

// The agent's exposure was switched: registered or withdrawn; warns "failed
// to sync agent kinn exposure" with `exposed` when that fails.
void sync_kinn_exposure(const KinnPresence& kinn, std::string agent_id, std::string name, bool exposed);

// Takes the agent called `name` out of the Kinn (nothing when it has no
// entry there); warns "failed to deregister agent from kinn" when that fails.
void withdraw_from_kinn(const KinnPresence& kinn, std::string name);

// The personal Kinn id the store remembers (the "orvoai" plugin setting
// "personal_kinn_id"), behind the lock every area shares; none when it is
// not stored, or when it cannot be read (warned "failed to read personal
// Kinn id" with `error`).
std::shared_ptr<core::RwLock<std::optional<std::string>>> start_personal_kinn(const db::Store& store);

// Whether the row of `agent_id` is exposed or still holds a Kinn entry's id
// (what withdrawing is for); false without a row.
bool may_be_in_kinn(const db::Store& store, const std::string& agent_id);

}  // namespace orvo::server
