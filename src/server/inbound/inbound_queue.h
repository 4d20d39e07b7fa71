#pragma once
// The bounded queue inbound cloud messages wait in, with workers of its
// own: the transport's reader never waits, at most `workers` messages are
// handled at once, and a message that finds `capacity` others waiting is
// refused (and logged) rather than given one more thread.
//
//   InboundQueue queue(256, 16, [](comm::CommMessage m) { ... });
//   if (!queue.offer(std::move(m))) ...;  // refused: the queue is full
#include <cstddef>
#include <functional>

#include "comm/comm_plugin.h"
#include "core/channel.h"

namespace orvo::server {

class InboundQueue {
public:
    using Handle = std::function<void(comm::CommMessage)>;

    // Starts the workers, each calling `handle` for one message at a time.
    InboundQueue(std::size_t capacity, std::size_t workers, Handle handle);
    // Closes the queue: the workers handle what waits in it and end (they
    // are never joined, so the last holder may be one of them).
    ~InboundQueue();
    InboundQueue(const InboundQueue&) = delete;
    InboundQueue& operator=(const InboundQueue&) = delete;

    // False when the message is refused: the queue is full (a warning
    // names its topic and conversation) or closed.
    bool offer(comm::CommMessage message) const;

private:
    core::Sender<comm::CommMessage> tx_;
};

}  // namespace orvo::server
