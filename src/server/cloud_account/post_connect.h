#pragma once
// The follow-up of each gateway connect, run detached: the personal Kinn
// reconciled with the local agents, then the bot's name pushed.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/rwlock.h"

namespace orvo::db {
class Store;
}
namespace orvo::comm {
class CommPluginManager;
}

namespace orvo::server {

struct PostConnectParts {
    std::shared_ptr<db::Store> store;
    std::string api_base_url;
    std::shared_ptr<core::RwLock<std::optional<std::string>>> personal_kinn_id;  // may be null
    // Agent id -> the name its loaded definition declares; none: no map.
    std::function<std::unordered_map<std::string, std::string>()> definition_names;
    // The transport the histories of new Kinn chats go out on; may be null.
    std::shared_ptr<comm::CommPluginManager> comm;
};

// Reconciliation with its chat phase ("agent reconciliation failed" on
// failure), then the
// identity sync in any case.
void post_connect(const PostConnectParts& parts);

}  // namespace orvo::server
