#pragma once
// The "orvoai" comm plugin: one WebSocket link to the OrvoAI communications
// gateway. connect() authenticates with a CONNECT frame, then three tasks
// run the link (a reader that delivers messages and files JOIN answers, a
// writer that drains the outbound queue and pings, and the directory task)
// until disconnect() or until the link drops by itself, which wakes
// wait_disconnected(). Sends only queue a frame: success means queued.
//
//   auto gw = std::make_shared<comm::OrvoAIPlugin>();
//   manager.register_plugin(gw);
//   gw->connect({{"gateway", "wss://comms.example/ws"}, {"bot_id", id}, {"token", t}});
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "comm/comm_plugin.h"
#include "comm/gateway/ulid.h"
#include "core/runtime.h"

namespace orvo::comm {

class CloudClient;

// The plugin's time limits; tests shorten them.
struct GatewayTimings {
    std::chrono::milliseconds auth_timeout{10'000};
    std::chrono::milliseconds read_silence{120'000};
    std::chrono::milliseconds ping_period{30'000};
    std::chrono::milliseconds sleep_drift{60'000};
    std::chrono::milliseconds send_timeout{30'000};
    std::chrono::milliseconds queue_wait{10'000};
    std::chrono::milliseconds close_grace{2'000};
    std::chrono::milliseconds channel_poll{100};
    int channel_polls = 30;
    // The wall clock the writer compares with its ping schedule (a machine
    // that slept shows a gap); system_clock::now when empty.
    std::function<std::chrono::system_clock::time_point()> wall_clock;
};

struct GatewayShared;
struct GatewayLink;

class OrvoAIPlugin final : public CommPlugin {
public:
    explicit OrvoAIPlugin(GatewayTimings timings = {});
    ~OrvoAIPlugin() override;

    std::string_view name() const override { return "orvoai"; }
    std::string_view version() const override { return "4.0.0"; }
    CommResult<void> connect(ConnectionSettings settings) override;
    CommResult<void> disconnect() override;
    bool is_connected() const override;
    CommResult<void> send(CommMessage message) override;
    CommResult<void> subscribe(std::string_view topic) override;
    CommResult<void> unsubscribe(std::string_view topic) override;
    CommResult<Attachment> upload_attachment(std::string_view filename, std::string_view mime_type,
                                             std::string bytes) override;
    CommResult<void> register_agent(std::string_view agent_id, std::size_t skill_count) override;
    CommResult<void> deregister_agent(std::string_view agent_id) override;
    void set_message_handler(MessageHandler handler) override;

    // Over the REST client of the last successful connect (a later
    // disconnect keeps it); "not connected" before the first. The cloud's
    // failures come back as their texts. Two ensures of one channel at once
    // run one after the other, so they make one channel.
    CommResult<std::vector<ChannelSummary>> list_channels() override;
    CommResult<std::vector<KinnSummary>> list_kinns() override;
    CommResult<KinnSummary> get_kinn(std::string_view kinn_id) override;
    CommResult<std::vector<ChannelMessage>> list_channel_messages(std::string_view channel_id,
                                                                  std::uint64_t max_count) override;
    CommResult<std::vector<KinnAgent>> list_kinn_agents(std::string_view kinn_id) override;
    CommResult<std::vector<MemberSummary>> list_channel_members(std::string_view channel_id) override;
    CommResult<std::string> create_kinn_channel(std::string_view name, std::optional<std::string> description) override;

    std::optional<std::string> take_rotated_token() override;
    std::optional<std::string> agent_slug_for_conversation(std::string_view conversation_id) override;
    std::optional<std::string> agent_id_for_conversation(std::string_view conversation_id) override;
    std::optional<std::pair<std::string, std::string>> chat_for_conversation(std::string_view conversation_id) override;
    std::optional<std::string> conversation_for_agent_chat(std::string_view agent_slug,
                                                           std::string_view chat_id) override;
    std::optional<std::string> kinn_id_for_conversation(std::string_view conversation_id) override;
    std::optional<std::string> general_conversation_for_agent(std::string_view agent_slug) override;

    void wait_disconnected(const core::CancellationToken& cancel) override;
    CommResult<void> send_typing(std::string_view conversation_id, bool typing,
                                 std::optional<std::string> status) override;

    // The REST client of the last successful connect; none before.
    std::shared_ptr<CloudClient> cloud_client() const;

private:
    CommResult<void> connect_locked(ConnectionSettings settings);
    // Ends the current link (no disconnect notice); true when one was up.
    bool end_link();
    // Queues one encoded frame on the current link.
    CommResult<void> enqueue(std::string frame);
    CommResult<std::string> encode_message(std::string_view conversation_id, std::string_view stream,
                                           std::string_view content, std::uint8_t flags);
    std::optional<std::string> channel_conversation(const std::string& key) const;
    // The REST client, or "not connected".
    CommResult<std::shared_ptr<CloudClient>> rest_client() const;
    // Joins and reaps the tasks of links that have ended.
    void reap_tasks(bool all);

    std::shared_ptr<GatewayShared> shared_;
    UlidGenerator ulids_;

    std::mutex connect_mu_;  // one connect at a time
    mutable std::shared_mutex link_mu_;
    std::shared_ptr<GatewayLink> link_;
    std::shared_ptr<CloudClient> client_;
    std::string bot_id_;
    std::optional<std::string> rotated_token_;
    std::mutex ensure_mu_;  // one channel ensure at a time

    std::mutex tasks_mu_;
    std::vector<core::JoinHandle<void>> tasks_;
};

}  // namespace orvo::comm
