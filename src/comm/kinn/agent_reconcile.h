#pragma once
// Bringing the bot's personal Kinn in line with the local agents exposed in
// Kinns: our registrations of agents no longer exposed go, exposed agents
// the Kinn lacks (or lists under another name) are registered, and each of
// our registrations is written to its local agent row. Entries another bot
// registered are never touched.
//
//   auto pairs = comm::reconcile_agents(*client, {.store = store, .bot_id = bot, .definition_names = names});
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "comm/cloud/kinn_records.h"
#include "comm/kinn/chat_mirror.h"
#include "core/rwlock.h"

namespace orvo::db {
class Store;
}

namespace orvo::comm {

class CloudClient;

// A local agent exposed in Kinns under its effective name.
struct ExposedAgent {
    std::string id;
    std::string name;
    std::string slug;
    std::string description;
};

// A slug that stands for the bot itself: "bot_" and no further '_'.
bool is_bot_identity_slug(std::string_view slug);

// Our entry for the bot itself: its slug is bot_slug(bot id), or it is one
// of ours with a bot identity slug.
bool is_own_bot_identity(const KinnAgentInfo& entry, std::string_view bot_id);

struct ReconcilePlan {
    std::vector<const KinnAgentInfo*> removals;      // in listing order
    std::vector<const ExposedAgent*> registrations;  // in exposed order
};

// What one run removes and registers, from the first listing.
ReconcilePlan plan_reconcile(const std::vector<KinnAgentInfo>& listed, const std::vector<ExposedAgent>& exposed,
                             std::string_view bot_id);

struct StabilisePlan {
    // (local agent id, registration id) for each of our registrations of
    // the second listing that matches a local agent ("assistant" for the
    // bot itself; the later exposed agent when two share a slug).
    std::vector<std::pair<std::string, std::string>> pairs;
    std::vector<const KinnAgentInfo*> unmatched;  // ours, without a local agent
};
StabilisePlan plan_stabilised(const std::vector<KinnAgentInfo>& listed, const std::vector<ExposedAgent>& exposed,
                              std::string_view bot_id);

// The personal Kinn: `stored` while still listed, else the first; none for
// an empty list.
std::optional<std::string> choose_personal_kinn(const std::vector<Kinn>& kinns,
                                                const std::optional<std::string>& stored);

// The exposed agents of the local rows (the primary agent never is), named
// by their loaded definition when it has a name; a row whose stored name
// drifted from it is renamed. Newest install first, all of them.
std::expected<std::vector<ExposedAgent>, std::string> read_exposed_agents(
    const db::Store& store, std::string_view bot_id,
    const std::unordered_map<std::string, std::string>& definition_names);

struct ReconcileInputs {
    std::shared_ptr<db::Store> store;
    std::string bot_id;
    std::unordered_map<std::string, std::string> definition_names;               // agent id -> definition name
    std::shared_ptr<core::RwLock<std::optional<std::string>>> personal_kinn_id;  // may be null
    // The chat phase (chat_mirror.h): the transport the histories go out
    // on, the marks of mirrored chats (none: the process-wide ones) and the
    // pause after each message.
    std::shared_ptr<CommPluginManager> comm;
    std::shared_ptr<MirroredChats> mirrored;
    std::chrono::milliseconds mirror_gap = kMirrorGap;
};

// One run, ending with the chats of the stabilised agents synced
// (sync_reconciled_chats); gives the stabilised pairs. Fails only with
// "list kinns: {}", "list agents: {}" or "list local agents: {}" (before
// any change in the Kinn).
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> reconcile_agents(
    const CloudClient& client, const ReconcileInputs& inputs);

}  // namespace orvo::comm
