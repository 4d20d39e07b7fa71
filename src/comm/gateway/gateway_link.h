#pragma once
// Internal to the gateway plugin: the state its link tasks share with it,
// one link, and the tasks that run a link.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "comm/comm_plugin.h"
#include "comm/gateway/dedup_window.h"
#include "comm/gateway/gateway_directory.h"
#include "comm/gateway/orvoai_plugin.h"
#include "core/cancellation.h"
#include "core/channel.h"
#include "core/notify.h"

namespace orvo::net {
class WsClient;
}

namespace orvo::comm {

// What outlives one link: the directory, the connected flag with the
// generation of the link it belongs to, the disconnect notice, the handler
// and the de-duplication window (kept across reconnects, so a delivery the
// gateway repeats after a reconnect is still recognised).
struct GatewayShared {
    explicit GatewayShared(GatewayTimings t) : timings(std::move(t)) {}

    GatewayTimings timings;
    mutable std::shared_mutex dir_mu;
    GatewayDirectory dir;

    mutable std::mutex state_mu;
    std::atomic<bool> connected{false};
    std::uint64_t generation = 0;  // of the link `connected` speaks for

    core::Notify disconnect_notify;
    mutable std::shared_mutex handler_mu;
    MessageHandler handler;
    DedupWindow dedup;

    std::chrono::system_clock::time_point wall_now() const {
        return timings.wall_clock ? timings.wall_clock() : std::chrono::system_clock::now();
    }
};

struct GatewayLink {
    std::uint64_t generation = 0;
    std::shared_ptr<net::WsClient> ws;
    core::CancellationToken cancel;
    std::optional<core::Sender<std::string>> outbound;
    // Set once by whoever ends the link first.
    std::atomic<bool> ended{false};

    // A write in progress and when it must have finished; the link's guard
    // closes the socket when it runs over (or at cancellation, unless the
    // write is the closing one).
    std::mutex guard_mu;
    std::condition_variable guard_cv;
    std::optional<std::chrono::steady_clock::time_point> write_deadline;
    bool write_survives_cancel = false;
    bool guard_done = false;
};

// The link ended by itself: marks the plugin disconnected (when the link is
// still the current one), cancels its tasks and raises the disconnect
// notice, once per link.
void link_lost(GatewayShared& shared, GatewayLink& link);

void gateway_read_loop(std::shared_ptr<GatewayShared> shared, std::shared_ptr<GatewayLink> link,
                       core::Sender<DirectoryUpdate> updates);
void gateway_write_loop(std::shared_ptr<GatewayShared> shared, std::shared_ptr<GatewayLink> link,
                        core::Receiver<std::string> queue);
void gateway_directory_task(std::shared_ptr<GatewayShared> shared, core::CancellationToken cancel,
                            core::Receiver<DirectoryUpdate> updates);
// Closes the socket of a write that runs over its time limit.
void gateway_write_guard(std::shared_ptr<GatewayLink> link);

// One delivery or JOIN answer, as the read loop handles a binary message.
void handle_gateway_frame(GatewayShared& shared, std::string_view bytes, const core::Sender<DirectoryUpdate>* updates,
                          const core::CancellationToken& cancel);

}  // namespace orvo::comm
