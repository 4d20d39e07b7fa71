#include "server/channels/channel_chat.h"

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "agent/session_manager.h"
#include "core/log.h"
#include "server/runs/run_registry.h"

namespace orvo::server {

namespace {

using namespace std::chrono_literals;

const core::Logger& log() {
    static const core::Logger l("orvo_server::channel_chat");
    return l;
}

constexpr auto kEndPoll = 50ms;

std::vector<db::ChatMessage> session_messages(agent::SessionManager& sessions, const std::string& session_key) {
    auto id = sessions.session_id_for_key(session_key);
    if (!id) return {};
    auto rows = agent::get_session_messages(sessions, *id);
    return rows ? std::move(*rows) : std::vector<db::ChatMessage>{};
}

}  // namespace

ChannelChatService::ChannelChatService(RunStarter starter) : starter_(std::move(starter)) {}

void ChannelChatService::cancel_agent(const std::string& agent_id) {
    std::lock_guard lock(mu_);
    auto [from, to] = running_.equal_range(agent_id);
    for (auto it = from; it != to; ++it) it->second.cancel();
}

std::shared_ptr<std::mutex> ChannelChatService::session_lock(const std::string& session_key) {
    std::lock_guard lock(mu_);
    std::erase_if(sessions_, [](const auto& e) { return e.second.expired(); });
    auto& weak = sessions_[session_key];
    auto held = weak.lock();
    if (!held) {
        held = std::make_shared<std::mutex>();
        weak = held;
    }
    return held;
}

std::expected<std::string, agent::ChannelChatFailure> ChannelChatService::run_channel_chat(
    const agent::ChannelChatRequest& request) {
    const auto cannot_start = [](std::string why) {
        return std::unexpected(agent::ChannelChatFailure{"channel dispatch error: " + std::move(why), false});
    };
    if (!starter_.runner || !starter_.main_lane || !starter_.run_registry || !starter_.sessions)
        return cannot_start("the chat runner is not available");
    if (request.agent_id.empty() || request.session_key.empty()) return cannot_start("the message names no agent");

    auto serial = session_lock(request.session_key);
    std::lock_guard session_guard(*serial);
    const std::size_t before = session_messages(*starter_.sessions, request.session_key).size();

    auto req = agent_chat_request(starter_.store.get(), request.agent_id, request.session_key, request.plugin);
    req.prompt = request.text;
    req.origin = tools::Origin::Comm;
    core::CancellationToken cancel;
    req.cancel = cancel;
    std::multimap<std::string, core::CancellationToken>::iterator listed;
    {
        std::lock_guard lock(mu_);
        listed = running_.emplace(request.agent_id, cancel);
    }
    starter_.start(std::move(req));
    // The run is listed from its start to its end.
    while (starter_.run_registry->has_session_run(request.session_key)) std::this_thread::sleep_for(kEndPoll);
    {
        std::lock_guard lock(mu_);
        running_.erase(listed);
    }

    const auto messages = session_messages(*starter_.sessions, request.session_key);
    for (std::size_t i = messages.size(); i > before; --i) {
        const auto& m = messages[i - 1];
        if (m.role == "assistant") return m.content;
    }
    log().debug("channel run ended without an answer", {{"agent", request.agent_id}});
    return std::string();
}

}  // namespace orvo::server
