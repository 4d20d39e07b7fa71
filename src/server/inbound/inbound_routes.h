#pragma once
// The routes of cloud conversation messages and notices, each handling one
// message to the end (see comm_intake.h for the order they are tried in).
namespace orvo::comm {
struct CommMessage;
}

namespace orvo::server {

struct InboundServices;

// Topics "dm" and "chat"; a conversation of an agent space goes to that handling.
void handle_direct_message(const InboundServices& s, const comm::CommMessage& m);
// Topic "embed": the embedded chat widget.
void handle_embed_message(const InboundServices& s, const comm::CommMessage& m);
// Topic "agent_space".
void handle_agent_space_message(const InboundServices& s, const comm::CommMessage& m);
// A direct message whose conversation belongs to an agent space; false when it does not.
bool reroute_to_agent_space(const InboundServices& s, const comm::CommMessage& m);
// Topic "channel".
void handle_channel_message(const InboundServices& s, const comm::CommMessage& m);
// Topic "account".
void handle_account_notice(const InboundServices& s, const comm::CommMessage& m);
// Topic "installs"; false when the content is not an install event.
bool handle_install_notice(const InboundServices& s, const comm::CommMessage& m);

}  // namespace orvo::server
