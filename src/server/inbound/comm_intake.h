#pragma once
// The intake of every message the active cloud transport delivers: account
// and install notices first, then echoes dropped (a message a person
// injected, or one this bot sent itself), then conversation messages routed
// by topic to the direct-message, widget, agent-space and channel handling,
// each of which ends in an agent run whose answer goes back to the
// conversation. Any other topic is published on the event bus ("orvoai.{}")
// and to the clients ("comm_message") and not answered.
#include <cstddef>

#include "comm/comm_plugin.h"

namespace orvo::server {

struct InboundServices;

// Handles one message to the end on the calling thread; failures are logged.
void handle_comm_message(const InboundServices& s, comm::CommMessage message);

// How many messages are handled at once, and how many more may wait.
inline constexpr std::size_t kInboundWorkers = 16;
inline constexpr std::size_t kInboundQueueCapacity = 256;

// The comm manager's handler: each message waits in a bounded queue for
// one of its workers, which handles it with its own copy of the services,
// so the transport's reader never waits; a message that finds the queue
// full is refused (logged) and never handled.
comm::MessageHandler inbound_message_handler(InboundServices services);

// Registers that handler with the services' comm manager (none: nothing).
void register_inbound_handler(InboundServices services);

}  // namespace orvo::server
