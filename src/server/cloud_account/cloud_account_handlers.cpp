#include "server/cloud_account/cloud_account_handlers.h"

#include <algorithm>
#include <memory>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "platform/open_url.h"
#include "server/cloud_account/account_service.h"
#include "server/cloud_account/billing_service.h"
#include "server/cloud_account/orvoai_log.h"
#include "server/cloud_account/share_service.h"
#include "server/cloud_account/sign_in.h"
#include "server/http/api_routes.h"
#include "server/http/handler_glue.h"
#include "server/http/page_query.h"
#include "wire/answers.h"
#include "wire/requests.h"

namespace orvo::server {

namespace {

// Longer than any connect code the cloud hands out.
constexpr std::size_t kMaxConnectCodeBytes = 64;

using nlohmann::json;
using Parts = std::shared_ptr<const CloudAccountParts>;

net::Response body_refusal(std::string_view reason) {
    return rejection(422, "Failed to deserialize the JSON body into the target type: " + std::string(reason));
}

// A required text member of the body.
Extracted<std::string> required_text(const json& body, std::string_view key) {
    if (!body.is_object() || !body.contains(key))
        return std::unexpected(body_refusal("missing field `" + std::string(key) + "`"));
    if (!body[key].is_string()) return std::unexpected(body_refusal(std::string(key) + ": expected a string"));
    return body[key].get<std::string>();
}

net::Response oauth_start(const CloudAccountParts& parts, net::Request& req) {
    namespace param = wire::orvoai_oauth_start_query;
    auto fields = extract_query_fields(req.query, {param::ravik});
    if (!fields) return std::move(fields.error());
    if (!config::is_flag_enabled(parts.orvoai.Enabled))
        return error_json_response(400, "OrvoAI integration is disabled");
    const bool ravik = fields->contains(param::ravik) && fields->find(param::ravik)->second == "true";
    if (auto unreachable = sign_in_page_unreachable(parts.orvoai.ApiURL)) {
        orvoai_log().warn("OrvoAI sign-in not started", {{"error", *unreachable}});
        return error_json_response(502, *unreachable);
    }
    auto start = start_sign_in(pending_sign_ins(), parts.orvoai.ApiURL, parts.port, ravik);
    orvoai_log().info("Opening OrvoAI OAuth URL in system browser");
    bool opened = true;
    if (auto r = platform::open_url(start.authorize_url); !r) {
        orvoai_log().warn("Failed to open browser: " + r.error().message());
        opened = false;
    }
    return json_response(json(wire::answers::OrvoaiOauthStartAnswer{
        .authorize_url = start.authorize_url, .opened = opened, .state = start.state}));
}

net::Response oauth_status(const CloudAccountParts&, net::Request& req) {
    namespace param = wire::orvoai_oauth_status_query;
    auto fields = extract_query_fields(req.query, {param::state});
    if (!fields) return std::move(fields.error());
    auto it = fields->find(param::state);
    if (it == fields->end() || it->second.empty()) return error_json_response(400, "state parameter required");
    return json_response(sign_in_status(pending_sign_ins(), it->second));
}

net::Response connect(const CloudAccountParts& parts, net::Request& req) {
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    auto code = required_text(*body, wire::orvoai_connect::code);
    if (!code) return std::move(code.error());
    // A code is a short line of visible characters ("ORVO-XXXX-XXXX"):
    // anything else is the caller's fault, never sent on.
    const bool visible = std::ranges::all_of(*code, [](unsigned char c) { return c > 0x20 && c < 0x7f; });
    if (code->size() > kMaxConnectCodeBytes || !visible)
        return core_error_response(types::CoreError::validation("invalid connect code"));
    auto bot = connect_with_code(parts, *code);
    if (!bot) return core_error_response(types::CoreError::internal(bot.error()));
    return json_response(json(wire::answers::OrvoaiConnectAnswer{.bot_id = *bot, .connected = true}));
}

net::Response checkout_like(const CloudAccountParts& parts, net::Request& req, bool subscribe) {
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    auto request = read_checkout_request(*body);
    if (!request) return body_refusal(request.error());
    return result_response(subscribe ? billing_subscribe(parts, *request) : billing_checkout(parts, *request));
}

net::Response cancel(const CloudAccountParts& parts, net::Request& req) {
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    auto id = required_text(*body, wire::billing_cancel::subscription_id);
    if (!id) return std::move(id.error());
    return result_response(billing_cancel(parts, *id));
}

net::Response share(const CloudAccountParts& parts, net::Request& req) {
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    auto artifact = required_text(*body, wire::share_document::artifact);
    if (!artifact) return std::move(artifact.error());
    ShareRequest request{*artifact, {}, {}, {}};
    namespace in = wire::share_document;
    for (auto [key, field] : {std::pair{in::text, &request.text}, std::pair{in::channel_id, &request.channel_id},
                              std::pair{in::to_bot_id, &request.to_bot_id}}) {
        if (!body->contains(key)) continue;
        auto value = required_text(*body, key);
        if (!value) return std::move(value.error());
        *field = std::move(*value);
    }
    auto shared = share_artifact(parts, request);
    if (!shared) return result_response(CloudAnswer(std::unexpected(std::move(shared.error()))));
    return json_response(json(wire::answers::ShareDocumentAnswer{.shared = true}));
}

net::Response reconnect(const CloudAccountParts& parts, net::Request&) {
    orvoai_log().info("orvoai: force reconnect requested (sleep/wake)");
    auto out = reconnect_link(parts);
    if (out.contains("error")) orvoai_log().warn("orvoai: force reconnect failed", {{"error", out["error"].get<std::string>()}});
    return json_response(out);
}

template <class F>
void route(ApiHandlers& api, std::string_view name, const Parts& parts, F f) {
    api.set(name, [parts, f](net::Request& req) { return f(*parts, req); });
}

template <class F>
void simple(ApiHandlers& api, std::string_view name, const Parts& parts, F f) {
    api.set(name, [parts, f](net::Request&) { return result_response(f(*parts)); });
}

}  // namespace

void register_cloud_account_handlers(CloudAccountParts parts_in, ApiHandlers& api) {
    const auto parts = std::make_shared<const CloudAccountParts>(std::move(parts_in));
    route(api, "orvoai_oauth_start", parts, oauth_start);
    route(api, "orvoai_oauth_status", parts, oauth_status);
    route(api, "orvoai_account", parts, [](const CloudAccountParts& p, net::Request&) {
        return json_response(account_summary(p));
    });
    route(api, "orvoai_unlink_account", parts, [](const CloudAccountParts& p, net::Request&) {
        disconnect_account(p);
        return json_response(json(wire::answers::OrvoaiUnlinkAccountAnswer{.message = "Disconnected from OrvoAI"}));
    });
    route(api, "orvoai_status", parts,
          [](const CloudAccountParts& p, net::Request&) { return json_response(link_status(p)); });
    route(api, "orvoai_open", parts, [](const CloudAccountParts& p, net::Request&) {
        (void)platform::open_url(web_base_url(p.orvoai.ApiURL));
        return json_response(json(wire::answers::OrvoaiOpenAnswer{.ok = true}));
    });
    route(api, "ravik_usage", parts, [](const CloudAccountParts& p, net::Request&) {
        return json_response(json(wire::answers::RavikUsageAnswer(cached_ravik_usage(p))));
    });
    route(api, "refresh_ravik_usage", parts, [](const CloudAccountParts& p, net::Request&) {
        auto usage = refresh_ravik_usage(p);
        if (!usage) return core_error_response(usage.error());
        return json_response(json(wire::answers::RefreshRavikUsageAnswer(*usage)));
    });
    route(api, "orvoai_connect", parts, connect);
    route(api, "orvoai_reconnect", parts, reconnect);
    route(api, "share_targets", parts,
          [](const CloudAccountParts& p, net::Request&) { return json_response(share_targets(p)); });
    route(api, "share_document", parts, share);
    simple(api, "billing_subscription", parts, billing_subscription);
    simple(api, "billing_prices", parts, billing_prices);
    route(api, "billing_checkout", parts,
          [](const CloudAccountParts& p, net::Request& req) { return checkout_like(p, req, false); });
    route(api, "billing_subscribe", parts,
          [](const CloudAccountParts& p, net::Request& req) { return checkout_like(p, req, true); });
    simple(api, "billing_portal", parts, billing_portal);
    simple(api, "billing_setup_intent", parts, billing_setup_intent);
    route(api, "billing_cancel", parts, cancel);
    simple(api, "billing_invoices", parts, billing_invoices);
    simple(api, "billing_payment_methods", parts, billing_payment_methods);
    simple(api, "referral_code", parts, referral_code);
}

std::string orvoai_sign_in_page(const SignInParts& parts, const SignInCallback& query) {
    return complete_sign_in(pending_sign_ins(), parts, query);
}

}  // namespace orvo::server
