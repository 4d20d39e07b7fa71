/*
 * Feeds messages from one bounded channel to a fixed number of detached threads, which pass them
 * to a handler. The constructor starts the threads and keeps the sending end, through which offer
 * adds a message without waiting. The destructor closes that end, so the receive loops run out and
 * the threads finish by themselves.
 */
#include "server/inbound/inbound_queue.h"

#include <thread>
#include <utility>

#include "core/log.h"
#include "core/thread_name.h"

namespace orvo::server {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server");
    return l;
}

core::Sender<comm::CommMessage> start(std::size_t capacity, std::size_t workers, InboundQueue::Handle handle) {
    auto [tx, rx] = core::channel<comm::CommMessage>(capacity);
    for (std::size_t i = 0; i < workers; ++i) {
        // Each thread owns a copy of the receiver and the handler, so it can outlive the queue
        // object.
        std::thread([rx, handle] {
            core::name_this_thread("inbound");
            while (auto m = rx.recv()) handle(std::move(*m));
        }).detach();
    }
    return std::move(tx);
}

}  // namespace

InboundQueue::InboundQueue(std::size_t capacity, std::size_t workers, Handle handle)
    : tx_(start(capacity, workers, std::move(handle))) {}

InboundQueue::~InboundQueue() { tx_.close(); }

bool InboundQueue::offer(comm::CommMessage message) const {
    // Copied before the message is moved away, as the warning below needs them.
    const std::string topic = message.topic;
    const std::string conversation = message.conversation_id;
    switch (tx_.try_send(std::move(message))) {
        case core::TrySendResult::Ok: return true;
        case core::TrySendResult::Full:
            log().warn("inbound message refused: too many messages are waiting",
                       {{"topic", topic}, {"conv_id", conversation}});
            return false;
        case core::TrySendResult::Closed: return false;
    }
    return false;
}

}  // namespace orvo::server
