/*
 * Carries the billing requests of the interface to the cloud and shapes the answers into the
 * records it expects. Calls go through cloud_json_call, which supplies the store and the API
 * address, and a failed call returns its error before any answer is read. Checkout and subscribe
 * share one request type: read_checkout_request checks the types of its members, while the check
 * that a price was chosen waits until the call itself. Checkout and portal may also open a page in
 * the browser, and the subscription call feeds the remembered plan that the account summary shows.
 */
#include "server/cloud_account/billing_service.h"

#include <nlohmann/json.hpp>

#include "comm/cloud/cloud_client.h"
#include "comm/cloud/orvoai_account.h"
#include "platform/open_url.h"
#include "server/cloud_account/cloud_call.h"
#include "server/cloud_account/cloud_records.h"
#include "wire/answers.h"
#include "wire/requests.h"

namespace orvo::server {

namespace {

using nlohmann::json;
using types::CoreError;

// The non-empty ids of the list, or the one id; empty when neither gives one.
std::vector<std::string> chosen_price_ids(const CheckoutRequest& request) {
    std::vector<std::string> ids;
    // A list that is present decides alone, even if its ids are all empty: [""] together with the
    // single id "p1" gives no ids.
    if (!request.price_ids.empty()) {
        for (const auto& id : request.price_ids)
            if (!id.empty()) ids.push_back(id);
    } else if (!request.price_id.empty()) {
        ids.push_back(request.price_id);
    }
    return ids;
}

// Turns an empty choice into a validation error, so neither checkout nor subscribe sends an empty
// list.
types::Result<std::vector<std::string>> required_price_ids(const CheckoutRequest& request) {
    auto ids = chosen_price_ids(request);
    if (ids.empty()) return std::unexpected(CoreError::validation("priceId or priceIds is required"));
    return ids;
}

// Gives an empty text when the answer is no object or the member is missing or not a string, so
// callers need no check of their own.
std::string non_empty_text(const json& answer, const char* key) {
    if (!answer.is_object()) return {};
    auto it = answer.find(key);
    return it != answer.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void open_if_web_page(const json& answer, const char* key) {
    auto url = non_empty_text(answer, key);
    // The address comes from the cloud's answer, so it must pass the check before the system is
    // asked to open it. Whether opening worked is ignored and does not change the caller's answer.
    if (platform::is_openable_url(url)) (void)platform::open_url(url);
}

}  // namespace

// `body` is only borrowed: callers pass the address of a local that lives until the call returns,
// or leave it out for a request without a body.
CloudAnswer cloud_json_call(const CloudAccountParts& parts, std::string_view label, std::string_view method,
                                    std::string_view path, const json* body) {
    return cloud_call(parts.store.get(), parts.orvoai.ApiURL, label, method, path, body);
}

// Stops at the first member of the wrong type and returns its message. Missing members are
// accepted and leave the defaults; empty ids pass here and are dropped later by chosen_price_ids.
std::expected<CheckoutRequest, std::string> read_checkout_request(const json& body) {
    if (!body.is_object()) return std::unexpected(std::string("expected an object"));
    CheckoutRequest out;
    // One body for checkout and subscribe.
    namespace in = wire::billing_checkout;
    // The keys are read by their checkout names for both routes; should the subscribe names ever
    // differ, the build stops here instead of members being silently missed.
    static_assert(in::price_id == wire::billing_subscribe::price_id && in::price_ids == wire::billing_subscribe::price_ids &&
                  in::ui_mode == wire::billing_subscribe::ui_mode);
    if (auto it = body.find(in::price_id); it != body.end()) {
        if (!it->is_string()) return std::unexpected(std::string("priceId: expected a string"));
        out.price_id = it->get<std::string>();
    }
    if (auto it = body.find(in::price_ids); it != body.end()) {
        if (!it->is_array()) return std::unexpected(std::string("priceIds: expected a list of strings"));
        for (const auto& e : *it) {
            if (!e.is_string()) return std::unexpected(std::string("priceIds: expected a list of strings"));
            out.price_ids.push_back(e.get<std::string>());
        }
    }
    // Here null means the same as absent, whereas a null priceId or priceIds is refused as the
    // wrong type.
    if (auto it = body.find(in::ui_mode); it != body.end() && !it->is_null()) {
        if (!it->is_string()) return std::unexpected(std::string("uiMode: expected a string"));
        out.ui_mode = it->get<std::string>();
    }
    return out;
}

CloudAnswer billing_subscription(const CloudAccountParts& parts) {
    auto answer = cloud_json_call(parts, "billing_subscription", "GET", "/api/v1/billing/subscription");
    if (!answer) return std::unexpected(std::move(answer.error()));
    // Stays "free" when the answer has no plan or the plan is not a text.
    std::string plan = "free";
    if (answer->is_object() && answer->contains("plan") && (*answer)["plan"].is_string())
        plan = (*answer)["plan"].get<std::string>();
    // Stored under the current access token; account_summary finds it only if its profile's key is
    // that same text. A failed call returned earlier and so leaves the remembered plan alone.
    if (parts.memory && parts.store)
        parts.memory->set_plan(comm::orvoai_access_token(*parts.store).value_or(""), plan);
    return json(wire::answers::BillingSubscriptionAnswer{.plan = plan, .subscriptions = read_subscriptions(*answer)});
}

CloudAnswer billing_prices(const CloudAccountParts& parts) {
    auto answer = cloud_json_call(parts, "billing_prices", "GET", "/api/v1/billing/prices");
    if (!answer) return std::unexpected(std::move(answer.error()));
    return json(wire::answers::BillingPricesAnswer{.prices = read_prices(*answer)});
}

CloudAnswer billing_checkout(const CloudAccountParts& parts, const CheckoutRequest& request) {
    // Comes before the check of the ids, so an account that is not ready is reported first even
    // when the request names no price.
    if (auto ready = cloud_account_ready(parts.store.get(), parts.orvoai.ApiURL); !ready)
        return std::unexpected(std::move(ready.error()));
    auto ids = required_price_ids(request);
    if (!ids) return std::unexpected(std::move(ids.error()));
    json body = {{"priceIds", *ids}};
    // Left out when the caller gave none, so the cloud sees no uiMode rather than an empty one.
    if (request.ui_mode) body["uiMode"] = *request.ui_mode;
    auto answer = cloud_json_call(parts, "billing_checkout", "POST", "/api/v1/billing/checkout", &body);
    if (!answer) return std::unexpected(std::move(answer.error()));
    // No mode counts as "hosted" here. With any other mode no page is opened, and the caller works
    // from the returned members.
    if (!request.ui_mode || *request.ui_mode == "hosted") open_if_web_page(*answer, "checkoutUrl");
    wire::answers::BillingCheckoutAnswer out{.client_secret = non_empty_text(*answer, "clientSecret"),
                                             .publishable_key = non_empty_text(*answer, "publishableKey")};
    // Set only when the cloud sent a text, so an absent address stays apart from an empty one; the
    // secret and the key above become empty texts instead.
    if (answer->is_object() && answer->contains("checkoutUrl") && (*answer)["checkoutUrl"].is_string())
        out.checkout_url = (*answer)["checkoutUrl"].get<std::string>();
    return json(out);
}

CloudAnswer billing_subscribe(const CloudAccountParts& parts, const CheckoutRequest& request) {
    if (auto ready = cloud_account_ready(parts.store.get(), parts.orvoai.ApiURL); !ready)
        return std::unexpected(std::move(ready.error()));
    auto ids = required_price_ids(request);
    if (!ids) return std::unexpected(std::move(ids.error()));
    // The mode is not passed on, though the shared request type may carry one. The cloud's answer
    // is returned as it came.
    const json body = {{"priceIds", *ids}};
    return cloud_json_call(parts, "billing_subscribe", "POST", "/api/v1/billing/subscribe", &body);
}

CloudAnswer billing_portal(const CloudAccountParts& parts) {
    auto answer = cloud_json_call(parts, "billing_portal", "POST", "/api/v1/billing/portal");
    // The page opens as a side effect of success; the answer, or the error, goes back to the
    // caller unchanged.
    if (answer) open_if_web_page(*answer, "portalUrl");
    return answer;
}

CloudAnswer billing_setup_intent(const CloudAccountParts& parts) {
    auto answer = cloud_json_call(parts, "billing_setup_intent", "POST", "/api/v1/billing/setup-intent");
    if (!answer) return std::unexpected(std::move(answer.error()));
    return json(wire::answers::BillingSetupIntentAnswer{.client_secret = non_empty_text(*answer, "clientSecret"),
                                                        .publishable_key = non_empty_text(*answer, "publishableKey")});
}

CloudAnswer billing_cancel(const CloudAccountParts& parts, const std::string& subscription_id) {
    const json body = {{"subscriptionId", subscription_id}};
    return cloud_json_call(parts, "billing_cancel", "POST", "/api/v1/billing/cancel-subscription", &body);
}

// Like the payment methods below, the cloud's answer is reduced to the reader's records instead of
// being passed through.
CloudAnswer billing_invoices(const CloudAccountParts& parts) {
    auto answer = cloud_json_call(parts, "billing_invoices", "GET", "/api/v1/owners/me/invoices");
    if (!answer) return std::unexpected(std::move(answer.error()));
    return json(wire::answers::BillingInvoicesAnswer{.invoices = read_invoices(*answer)});
}

CloudAnswer billing_payment_methods(const CloudAccountParts& parts) {
    auto answer = cloud_json_call(parts, "billing_payment_methods", "GET", "/api/v1/owners/me/payment-methods");
    if (!answer) return std::unexpected(std::move(answer.error()));
    return json(wire::answers::BillingPaymentMethodsAnswer{.methods = read_payment_methods(*answer)});
}

CloudAnswer referral_code(const CloudAccountParts& parts) {
    return cloud_json_call(parts, "referral_code", "GET", "/api/v1/owners/me/referral-code");
}

}  // namespace orvo::server
