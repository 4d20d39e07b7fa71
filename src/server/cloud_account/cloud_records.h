#pragma once
// The fixed records the billing proxies read out of the cloud's answers
// (prices, subscriptions, invoices, payment methods). A list is read as a
// whole: one element that does not fit, a missing member or a non-list
// gives an empty list. A member an element leaves out reads as "", null,
// 0, false or [] by its kind; one of another kind does not fit.
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "wire/answers.h"

namespace orvo::server {

std::vector<wire::answers::BillingPricesAnswerPricesItem> read_prices(const nlohmann::json& answer);
std::vector<wire::answers::BillingSubscriptionAnswerSubscriptionsItem> read_subscriptions(const nlohmann::json& answer);
std::vector<wire::answers::BillingInvoicesAnswerInvoicesItem> read_invoices(const nlohmann::json& answer);
std::vector<wire::answers::BillingPaymentMethodsAnswerMethodsItem> read_payment_methods(const nlohmann::json& answer);

}  // namespace orvo::server
