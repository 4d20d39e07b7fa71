#include "server/integrations/oauth_handlers.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "config/data_dir.h"
#include "core/text.h"
#include "mcp/oauth_flow.h"
#include "net/url.h"
#include "server/http/handler_glue.h"
#include "server/integrations/oauth_web.h"
#include "wire/answers.h"

namespace orvo::server {

namespace {

using nlohmann::json;

// The host name under which the cloud tunnel serves this installation: the
// host of the configured tunnel URL.
std::string configured_tunnel_host(const std::string& tunnel_url) {
    auto parts = net::parse_url(tunnel_url);
    if (!parts) return {};
    return core::ascii_lowercase(parts->host);
}

net::Response not_started() { return core_error_response(types::CoreError::internal("MCP client not started")); }

mcp::RedirectUriSource redirect_for(const IntegrationRoutes& state, const net::Request& req) {
    std::optional<std::string_view> host = req.headers.get("host");
    std::optional<std::string> host_text = host ? std::optional<std::string>(std::string(*host)) : std::nullopt;
    return [host_text, port = state.port, tunnel = configured_tunnel_host(state.tunnel_url)]() {
        return oauth_redirect_uri(host_text, port, config::read_bot_id(), tunnel);
    };
}

template <class Answer>
net::Response auth_url_answer(const types::Result<std::string>& url) {
    if (!url) return core_error_response(url.error());
    return json_response(json(Answer{.auth_url = *url}));
}

net::Response oauth_url(const IntegrationRoutes& state, const net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    if (!state.integrations) return not_started();
    return auth_url_answer<wire::answers::IntegrationOauthUrlAnswer>(
        mcp::McpOAuthFlows(state.integrations).authorization_url(*id, redirect_for(state, req)));
}

net::Response reauthenticate(const IntegrationRoutes& state, const net::Request& req) {
    auto id = extract_path_param(req);
    if (!id) return std::move(id.error());
    if (!state.integrations) return not_started();
    return auth_url_answer<wire::answers::ReauthenticateIntegrationAnswer>(
        mcp::McpOAuthFlows(state.integrations).reauthenticate(*id, redirect_for(state, req)));
}

net::Response page(const mcp::CallbackOutcome& outcome) {
    return net::Response::text(200, oauth_result_page(outcome.success, outcome.success ? "All set" : "Couldn't connect",
                                                      outcome.message),
                               "text/html; charset=utf-8");
}

net::Response callback(const IntegrationRoutes& state, const net::Request& req) {
    auto query = parse_oauth_callback_query(req.query);
    if (!query) return rejection(400, query.error());
    if (!state.integrations) return page({false, "MCP client not started"});
    return page(mcp::McpOAuthFlows(state.integrations).finish(*query, redirect_for(state, req)));
}

}  // namespace

void register_integration_oauth_handlers(const IntegrationRoutes& parts, ApiHandlers& api) {
    // Every handler below shares this one copy of the parts.
    const auto shared = std::make_shared<const IntegrationRoutes>(parts);
    api.set("integration_oauth_url", [state = shared](net::Request& req) { return oauth_url(*state, req); });
    api.set("reauthenticate_integration", [state = shared](net::Request& req) { return reauthenticate(*state, req); });
    api.set("integration_oauth_callback", [state = shared](net::Request& req) { return callback(*state, req); });
}

}  // namespace orvo::server
