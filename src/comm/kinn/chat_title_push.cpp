#include "comm/kinn/chat_title_push.h"

#include "comm/cloud/bot_api.h"
#include "comm/cloud/cloud_client.h"
#include "core/log.h"
#include "db/agent_queries.h"

namespace orvo::comm {

std::string_view agent_of_session_key(std::string_view session_key) {
    constexpr std::string_view prefix = "agent:";
    if (!session_key.starts_with(prefix)) return {};
    std::string_view rest = session_key.substr(prefix.size());
    return rest.substr(0, rest.find(':'));
}

void push_chat_title(const db::Store& store, const std::string& api_base_url, std::string_view session_key,
                     const std::string& chat_id, const std::string& title) {
    static const core::Logger log("orvoai_identity");
    const std::string_view agent_id = agent_of_session_key(session_key);
    if (agent_id.empty()) return;
    auto agent = db::get_agent(store, agent_id);
    if (!agent || !*agent || !(*agent)->kinn_agent_id || (*agent)->kinn_agent_id->empty()) return;
    const std::string kinn_agent_id = *(*agent)->kinn_agent_id;
    auto client = cloud_client_from_settings(store, api_base_url);
    if (!client) return;
    auto pushed = sync_agent_chats(**client, kinn_agent_id, {{chat_id, title, std::nullopt}});
    if (!pushed) {
        log.warn("kinn chat title push failed", {{"chat_id", chat_id}, {"error", pushed.error()}});
        return;
    }
    log.info("kinn chat title pushed", {{"chat_id", chat_id}, {"kinn_agent_id", kinn_agent_id}});
}

}  // namespace orvo::comm
