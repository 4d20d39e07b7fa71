/*
 * Runs one gateway connection as four cooperating loops over a shared link. The read loop decodes
 * binary messages, passes deliveries to the handler and sends JOIN answers on to the directory
 * task, which files them. The write loop drains the outbound queue and sends pings, while the
 * guard loop closes the socket under a write that overruns. Whichever of the read and write loops
 * ends first gets its link_lost call through, which cancels the link for the others. The write
 * loop must run to its end, because only there is the guard told to finish.
 */
#include "comm/gateway/gateway_link.h"

#include "comm/gateway/gateway_frame.h"
#include "comm/gateway/gateway_inflate.h"
#include "comm/gateway/gateway_payloads.h"
#include "core/log.h"
#include "net/ws_client.h"

namespace orvo::comm {
namespace {

using std::chrono::steady_clock;

const core::Logger& log() {
    static const core::Logger l("orvo_comm::orvoai");
    return l;
}

// Runs one write under the link's guard: the socket is closed when the
// write takes longer than `limit`, or at cancellation unless `survives_cancel`.
template <class Op>
auto guarded_write(GatewayLink& link, std::chrono::milliseconds limit, bool survives_cancel, Op op) {
    {
        std::lock_guard lk(link.guard_mu);
        link.write_deadline = steady_clock::now() + limit;
        link.write_survives_cancel = survives_cancel;
    }
    // The guard may be waiting with no deadline, so it must be woken to see this one.
    link.guard_cv.notify_all();
    auto r = op();
    {
        std::lock_guard lk(link.guard_mu);
        // No wake-up is needed here: a guard still waiting for the old deadline finds none when it
        // wakes and goes back to waiting.
        link.write_deadline.reset();
    }
    return r;
}

void deliver(GatewayShared& shared, const GatewayFrame& frame, std::string_view payload) {
    // Works on the id from the frame header, before the payload is parsed, so a repeat costs no
    // parsing.
    if (shared.dedup.seen_recently(frame.message_id)) {
        log().debug("duplicate message, skipping");
        return;
    }
    auto delivery = parse_delivery(frame, payload);
    if (!delivery) return;
    CommMessage& m = delivery->message;
    {
        std::shared_lock lk(shared.dir_mu);
        m.topic = shared.dir.embed_conversations.contains(m.conversation_id) ? "embed" : delivery->stream;
    }
    // The handler is copied so that the lock is free while it runs; a long call then does not
    // block a thread that sets another one.
    MessageHandler handler;
    {
        std::shared_lock lk(shared.handler_mu);
        handler = shared.handler;
    }
    if (!handler) {
        log().warn("message dropped: no handler set", {{"stream", delivery->stream}});
        return;
    }
    try {
        (*handler)(std::move(m));
    } catch (const std::exception& e) {
        log().warn("message handler failed", {{"error", e.what()}});
    }
}

}  // namespace

void link_lost(GatewayShared& shared, GatewayLink& link) {
    if (link.ended.exchange(true)) return;
    {
        std::lock_guard lk(shared.state_mu);
        // A link that ends late must not clear the flag of a newer link, which carries another
        // generation.
        if (shared.generation == link.generation) shared.connected = false;
    }
    link.cancel.cancel();
    shared.disconnect_notify.notify_one();
}

void handle_gateway_frame(GatewayShared& shared, std::string_view bytes, const core::Sender<DirectoryUpdate>* updates,
                          const core::CancellationToken& cancel) {
    auto frame = decode_frame(bytes);
    if (!frame) {
        log().debug("bad frame", {{"error", frame.error().to_string()}});
        return;
    }
    // Declared out here because `payload` may view it until the switch is done.
    std::string inflated;
    std::string_view payload = frame->payload;
    if (frame->flags & kFlagCompressed) {
        auto out = inflate_payload(payload);
        if (!out) {
            log().debug("decompress failed", {{"error", out.error()}});
            return;
        }
        inflated = std::move(*out);
        payload = inflated;
    }
    switch (frame->frame_type) {
        case kFrameDelivery:
            deliver(shared, *frame, payload);
            return;
        case kFrameJoin: {
            auto update = join_result_update(payload);
            if (update && updates) updates->send_until(std::move(*update), cancel);
            return;
        }
        case kFrameReplay:
            log().debug("replay frame received");
            return;
        default:
            log().debug("unhandled frame type", {{"frame_type", static_cast<int>(frame->frame_type)}});
            return;
    }
}

void gateway_read_loop(std::shared_ptr<GatewayShared> shared, std::shared_ptr<GatewayLink> link,
                       core::Sender<DirectoryUpdate> updates) {
    const auto silence = shared->timings.read_silence;
    while (true) {
        // Any frame, a pong included, restarts the limit.
        auto deadline = link->ws->last_received() + silence;
        auto now = steady_clock::now();
        if (now >= deadline) {
            log().warn("orvoai read timeout (120s), treating as disconnect");
            break;
        }
        // duration_cast cuts off fractions, so the extra millisecond turns a remainder of 0.4 ms
        // into a wait of 1 ms instead of 0, which would spin until the deadline.
        auto msg = link->ws->read(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + std::chrono::milliseconds(1),
            link->cancel);
        if (!msg) {
            const auto kind = msg.error().kind;
            // Not yet a disconnect: the top of the loop looks at last_received again, since a pong
            // may have moved the deadline.
            if (kind == net::WsError::Kind::Timeout) continue;
            if (kind == net::WsError::Kind::Cancelled || kind == net::WsError::Kind::Closed) break;
            if (!link->cancel.is_cancelled()) log().warn("orvoai read error", {{"error", msg.error().message}});
            break;
        }
        if (link->cancel.is_cancelled()) break;
        if (msg->binary) handle_gateway_frame(*shared, msg->data, &updates, link->cancel);
    }
    link_lost(*shared, *link);
    log().info("orvoai read loop exited");
}

void gateway_write_loop(std::shared_ptr<GatewayShared> shared, std::shared_ptr<GatewayLink> link,
                        core::Receiver<std::string> queue) {
    const auto& t = shared->timings;
    auto next_tick = steady_clock::now() + t.ping_period;
    auto last_wall = shared->wall_now();
    while (true) {
        auto now = steady_clock::now();
        if (now < next_tick) {
            auto entry =
                queue.recv_until(link->cancel, std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - now) +
                                                   std::chrono::milliseconds(1));
            if (entry) {
                auto sent = guarded_write(*link, t.send_timeout, false, [&] { return link->ws->send_binary(*entry); });
                if (!sent) {
                    log().warn("orvoai write error", {{"error", sent.error().message}});
                    break;
                }
                // Back to the tick test first, so a full queue cannot hold off the pings.
                continue;
            }
            if (entry.error() == core::RecvError::Cancelled) break;
            if (entry.error() == core::RecvError::Closed) {
                log().debug("orvoai send channel closed, exiting write loop");
                break;
            }
            if (steady_clock::now() < next_tick) continue;
        }
        // A tick: the schedule moves on by one period (late ticks come one
        // after another until it has caught up).
        next_tick += t.ping_period;
        const auto wall = shared->wall_now();
        // Wall time between two ticks, which also counts time the machine was suspended; a clock
        // set back counts as zero. With ticks at 10:00:00 and 10:05:00 it is 300 seconds, and a
        // sleep_drift below that ends the link.
        auto elapsed = wall > last_wall ? wall - last_wall : std::chrono::system_clock::duration::zero();
        last_wall = wall;
        if (elapsed > t.sleep_drift) {
            log().warn("orvoai write loop detected sleep drift, exiting",
                       {{"elapsed_secs", std::chrono::duration_cast<std::chrono::seconds>(elapsed).count()}});
            break;
        }
        auto pinged = guarded_write(*link, t.send_timeout, false, [&] { return link->ws->ping(); });
        if (!pinged) {
            log().debug("orvoai ping error", {{"error", pinged.error().message}});
            break;
        }
    }
    // The link may be cancelled by now, so the close must survive cancellation, or the guard would
    // abort it at once; close_grace still limits it.
    guarded_write(*link, t.close_grace, true, [&] { return link->ws->close(0); });
    if (auto left = queue.size(); left > 0) log().warn("discarded queued frames", {{"count", left}});
    queue.close();
    link_lost(*shared, *link);
    link->ws->abort();
    {
        std::lock_guard lk(link->guard_mu);
        // Set after the final guarded write, since the guard returns only on this flag.
        link->guard_done = true;
    }
    link->guard_cv.notify_all();
    log().debug("orvoai write loop exited");
}

void gateway_directory_task(std::shared_ptr<GatewayShared> shared, core::CancellationToken cancel,
                            core::Receiver<DirectoryUpdate> updates) {
    while (true) {
        auto update = updates.recv_until(cancel);
        if (!update) {
            // A closed queue leaves the task idle until the link ends.
            if (update.error() == core::RecvError::Closed) cancel.wait();
            return;
        }
        // Locked after the wait, so readers of the directory are held up only while one update is
        // filed.
        std::unique_lock lk(shared->dir_mu);
        apply_update(shared->dir, std::move(*update));
    }
}

void gateway_write_guard(std::shared_ptr<GatewayLink> link) {
    // The callback takes guard_mu so that a cancellation cannot slip in between the guard's check
    // and its wait. The raw pointer holds because the `link` parameter outlives `wake`.
    auto wake = link->cancel.on_cancel([l = link.get()] {
        std::lock_guard lk(l->guard_mu);
        l->guard_cv.notify_all();
    });
    std::unique_lock lk(link->guard_mu);
    while (!link->guard_done) {
        if (!link->write_deadline) {
            link->guard_cv.wait(lk);
            continue;
        }
        const bool cancelled = link->cancel.is_cancelled() && !link->write_survives_cancel;
        if (cancelled || steady_clock::now() >= *link->write_deadline) {
            // A closing write that runs out is abandoned without a word.
            if (!cancelled && !link->write_survives_cancel) log().warn("orvoai write timed out, closing the link");
            // Cleared so that one overrun aborts the socket once; the loop then waits for the next
            // write or the end.
            link->write_deadline.reset();
            link->ws->abort();
            continue;
        }
        link->guard_cv.wait_until(lk, *link->write_deadline);
    }
}

}  // namespace orvo::comm
