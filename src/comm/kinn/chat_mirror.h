#pragma once
// The chats of the agents a reconciliation registered, kept in step with
// the bot's personal Kinn: each agent's local chats are synced with the
// cloud, chats the cloud deleted are removed here, and a chat whose Kinn
// conversation is new gets its recent history sent into it once per
// process.
//
//   comm::sync_reconciled_chats(*client, {.store = store, .comm = manager}, pairs);
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace orvo::db {
class Store;
}

namespace orvo::comm {

class CloudClient;
class CommPluginManager;

// The chats whose history was sent into their Kinn conversation, or is
// being sent. A claim that fails to send everything is given back, so the
// next reconciliation tries again; two runs never send one chat at once.
class MirroredChats {
public:
    // False when the chat is already held.
    bool claim(const std::string& chat_id);
    void release(const std::string& chat_id);

private:
    std::mutex mu_;
    std::unordered_set<std::string> held_;
};

// The marks every reconciliation of this process shares.
const std::shared_ptr<MirroredChats>& process_mirrored_chats();

// How many turns of a new chat are sent, and the pause after each send.
inline constexpr std::int64_t kMirroredTurns = 50;
inline constexpr std::chrono::milliseconds kMirrorGap{60};

struct ChatMirrorParts {
    std::shared_ptr<db::Store> store;
    std::shared_ptr<CommPluginManager> comm;  // none: no history can be sent
    std::shared_ptr<MirroredChats> mirrored;  // none: the process-wide marks
    std::chrono::milliseconds gap = kMirrorGap;
};

// For each (local agent id, registration id) in order: the agent's chats
// (session names starting exactly "agent:{id}:") go to PUT
// /api/v1/agents/{registration}/chats/sync with their last activity; of
// the answer, only chats that were sent are acted on. A chat answered
// deleted is removed with its messages; one answered created, or whose
// conversation is still empty (head 0), gets its last 50 user and
// assistant turns, oldest first, as "agent_space" messages into that
// conversation, one every 60 ms. Never fails: each problem is logged and
// the next chat or agent follows.
void sync_reconciled_chats(const CloudClient& client, const ChatMirrorParts& parts,
                           const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace orvo::comm
