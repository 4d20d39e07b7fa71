#pragma once
// The billing pages' proxies to the cloud's billing API. No card data
// passes here: the listed members go to the cloud and back, and the
// checkout and portal pages the cloud names are shown in the browser
// (http(s) addresses only).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "server/cloud_account/cloud_account_parts.h"
#include "server/cloud_account/cloud_call.h"
#include "types/error.h"

namespace orvo::server {

// One authenticated call to the cloud at `path` answered as JSON; fails
// with the client's own texts ("no bot_id configured", "not connected to
// OrvoAI") or "{label}: {client error}".
CloudAnswer cloud_json_call(const CloudAccountParts& parts, std::string_view label,
                                              std::string_view method, std::string_view path,
                                              const nlohmann::json* body = nullptr);

struct CheckoutRequest {
    std::string price_id;
    std::vector<std::string> price_ids;
    std::optional<std::string> ui_mode;
};
// The body's members, or the reason it does not fit.
std::expected<CheckoutRequest, std::string> read_checkout_request(const nlohmann::json& body);

// {"plan", "subscriptions"}; the plan is remembered for the account.
CloudAnswer billing_subscription(const CloudAccountParts& parts);
CloudAnswer billing_prices(const CloudAccountParts& parts);
// {"checkoutUrl", "clientSecret", "publishableKey"}; the hosted page opened.
CloudAnswer billing_checkout(const CloudAccountParts& parts, const CheckoutRequest& request);
CloudAnswer billing_subscribe(const CloudAccountParts& parts, const CheckoutRequest& request);
CloudAnswer billing_portal(const CloudAccountParts& parts);
CloudAnswer billing_setup_intent(const CloudAccountParts& parts);
CloudAnswer billing_cancel(const CloudAccountParts& parts, const std::string& subscription_id);
CloudAnswer billing_invoices(const CloudAccountParts& parts);
CloudAnswer billing_payment_methods(const CloudAccountParts& parts);
CloudAnswer referral_code(const CloudAccountParts& parts);

}  // namespace orvo::server
