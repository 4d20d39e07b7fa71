#include "server/inbound/cloud_notices.h"

#include <nlohmann/json.hpp>

#include "comm/cloud/cloud_client.h"
#include "comm/comm_plugin.h"
#include "core/log.h"
#include "core/log_result.h"
#include "db/provider_queries.h"
#include "net/http_client.h"
#include "net/http_types.h"
#include "qapp/apps/sidecar_tool_registry.h"
#include "qapp/install_event.h"
#include "qapp/package/cloud_trust.h"
#include "server/chat/chat_install_code.h"
#include "server/inbound/inbound_routes.h"
#include "server/inbound/inbound_services.h"
#include "server/inbound/inbound_state.h"
#include "server/runs/event_hub.h"
#include "tools/install/install_services_slot.h"
#include "wire/answers.h"

namespace orvo::server {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server");
    return l;
}

// Whether the cloud answers this bot's Kinn list with the token.
bool cloud_accepts_token(const InboundServices& s, const std::string& token) {
    const auto bot = s.bot_id ? s.bot_id() : std::nullopt;
    if (!bot || s.cloud_api_url.empty()) return false;
    const std::string url = s.cloud_api_url + "/api/v1/bots/" + net::percent_encode(*bot) + "/kinns";
    if (comm::cloud_token_refusal(url)) return false;
    auto res = comm::cloud_http_client()->send(net::HttpRequest::get(url).header("authorization", "Bearer " + token));
    return res && res->ok();
}

void store_token(const InboundServices& s, const std::string& token) {
    if (!s.store) return;
    auto profiles = db::list_active_auth_profiles(*s.store, "orvoai");
    if (!profiles || profiles->empty()) return;
    const auto& p = profiles->front();
    // A profile whose sealed metadata cannot be opened would lose it on rewrite.
    if (p.metadata_unreadable) return;
    db::AuthProfileFields f;
    f.id = p.id;
    f.name = p.name;
    f.provider = p.provider;
    f.api_key = token;
    if (p.model) f.model = *p.model;
    if (p.base_url) f.base_url = *p.base_url;
    f.priority = p.priority.value_or(0);
    if (p.auth_type) f.auth_type = *p.auth_type;
    if (p.metadata) f.metadata = *p.metadata;
    core::warn_if_failed(log(), "failed to store the refreshed OrvoAI token", db::update_auth_profile(*s.store, f));
}

}  // namespace

void handle_account_notice(const InboundServices& s, const comm::CommMessage& m) {
    auto notice = parse_account_notice(m.content);
    if (!notice) return;
    if (!cloud_accepts_token(s, notice->token)) {
        log().warn("ignored token refresh that the cloud does not accept");
        return;
    }
    log().info("Account: plan updated via tokenRefresh", {{"plan", notice->plan}});
    store_token(s, notice->token);
    if (s.inbound) s.inbound->set_plan(notice->plan);
    if (s.hub)
        s.hub->broadcast_event("plan_changed",
                               nlohmann::json(wire::answers::PlanChangedFrameData{.plan = notice->plan}));
}

bool handle_install_notice(const InboundServices& s, const comm::CommMessage& m) {
    auto event = qapp::parse_install_event(m.content);
    if (!event) return false;
    qapp::QappStatus status;
    if (event->type == "tool_revoked") {
        auto listed = s.revocations ? s.revocations->is_revoked(event->tool_id) : qapp::QappResult<bool>(false);
        if (!listed || !*listed) {
            log().warn("ignored a revocation the cloud's revocation list does not name", {{"tool", event->tool_id}});
            return true;
        }
    }
    if (auto running = s.installs ? s.installs->get() : nullptr) take_install_event(*running, s.hub, *event);
    if (s.sidecar_tools) status = s.sidecar_tools->handle_install_event(*event);
    if (status) {
        if (s.hub)
            s.hub->broadcast_event("tool_event", nlohmann::json(wire::answers::ToolEventFrameData{.status = "ok"}));
        return true;
    }
    const std::string error = status.error().display();
    log().warn("install event handling failed: " + error);
    if (s.hub) s.hub->broadcast_event("tool_error", nlohmann::json(wire::answers::ToolErrorFrameData{.error = error}));
    return true;
}

}  // namespace orvo::server
