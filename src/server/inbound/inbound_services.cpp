#include "server/inbound/inbound_services.h"

#include "config/data_dir.h"
#include "qapp/cloud_trust.h"
#include "server/app_state.h"
#include "server/attachments/inbound_attachments.h"

namespace orvo::server {

InboundServices inbound_services(const AppState& state) {
    InboundServices s;
    s.store = state.store;
    s.hub = state.hub;
    s.tool_events = state.tool_events;
    s.comm = state.comm_plugins;
    s.runs = run_starter(state);
    s.run_registry = state.run_registry;
    s.sessions = state.sessions;
    s.pending_approvals = state.pending_approvals;
    s.comm_pending_approvals = state.comm_pending_approvals;
    s.comm_pending_asks = state.comm_pending_asks;
    s.pending_asks = state.pending_answers;
    s.active_agents = state.agents.active;
    s.personal_kinn_id = state.personal_kinn_id;
    s.inbound = state.inbound;
    s.sidecar_tools = state.sidecar_tools;
    s.installs = state.install_services_slot;
    s.revocations = std::make_shared<qapp::RevocationCache>(state.config.OrvoAI.ApiURL, std::chrono::minutes(5));
    if (auto dir = config::resolve_data_dir()) s.uploads_dir = *dir / "files" / "uploads";
    s.cloud_api_url = state.config.OrvoAI.ApiURL;
    s.ravik_url = state.config.OrvoAI.RavikURL;
    s.bot_id = [] { return config::read_bot_id(); };
    return s;
}

}  // namespace orvo::server

namespace orvo::server {

AttachmentServices inbound_attachment_services(const InboundServices& s) {
    return AttachmentServices{s.store, s.uploads_dir, s.cloud_api_url, s.ravik_url, {}};
}

}  // namespace orvo::server
