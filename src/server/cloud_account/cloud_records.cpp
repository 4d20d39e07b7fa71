/*
 * Turns the lists inside a cloud JSON answer into typed billing records. Each public reader hands
 * read_list a member name and a lambda that builds one record through a Members object. The
 * getters of Members report a misfit by clearing a flag, not by throwing, and read_list looks at
 * that flag once the record is built. One bad element discards the whole list, so a caller gets
 * every record or none and cannot tell a misfit from a list that was empty.
 */
#include "server/cloud_account/cloud_records.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace orvo::server {

namespace {

using nlohmann::json;

// The members of one element, each read by its kind; a member of another
// kind marks the element as not fitting.
class Members {
public:
    // Holds a reference, not a copy, so the element must outlive the reader; read_list keeps both
    // within one pass of its loop.
    explicit Members(const json& element) : element_(element) {}

    // Tells something only after the getters have run. Once false it stays false, whatever later
    // getters find.
    bool fits() const { return fits_; }

    // A text; "" when absent.
    std::string text(const char* key) {
        const json* v = find(key);
        // An explicit null is not an absent member: find returns a pointer to the null value,
        // is_string is false and the element is refused.
        if (!v) return {};
        if (v->is_string()) return v->get<std::string>();
        return refuse<std::string>();
    }
    // A text or null; null when absent.
    std::optional<std::string> text_or_null(const char* key) {
        const json* v = find(key);
        // Null and absent fold into one result here, unlike in the other getters, where a null
        // refuses the element.
        if (!v || v->is_null()) return std::nullopt;
        if (v->is_string()) return v->get<std::string>();
        return refuse<std::optional<std::string>>();
    }
    // An integer within [low, high]; 0 when absent.
    std::int64_t integer(const char* key, std::int64_t low = std::numeric_limits<std::int64_t>::min(),
                         std::int64_t high = std::numeric_limits<std::int64_t>::max()) {
        const json* v = find(key);
        if (!v) return 0;
        std::int64_t n = 0;
        // Tested first because is_number_integer is also true for unsigned values. The parser
        // stores non-negative integers as unsigned, so 1999 takes this branch and -5 the next one.
        if (v->is_number_unsigned()) {
            auto u = v->get<std::uint64_t>();
            // Compared before the cast: 9223372036854775808 would otherwise turn into a negative
            // number and could pass the range test below.
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return refuse<std::int64_t>();
            n = static_cast<std::int64_t>(u);
        } else if (v->is_number_integer()) {
            n = v->get<std::int64_t>();
        } else {
            // A number written as 12.0 is held as a float and ends here, as does the string "12";
            // neither is converted.
            return refuse<std::int64_t>();
        }
        // An absent member has already returned 0 above, so its 0 is not held against the range.
        if (n < low || n > high) return refuse<std::int64_t>();
        return n;
    }
    // The same in the signed 32-bit range.
    std::int64_t integer32(const char* key) {
        // 2147483647 passes and 2147483648 refuses the element, so the result fits an int32
        // although its type is wider.
        return integer(key, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
    }
    // true or false; false when absent.
    bool boolean(const char* key) {
        const json* v = find(key);
        if (!v) return false;
        if (v->is_boolean()) return v->get<bool>();
        return refuse<bool>();
    }
    // A list of texts; [] when absent.
    std::vector<std::string> texts(const char* key) {
        const json* v = find(key);
        if (!v) return {};
        if (!v->is_array()) return refuse<std::vector<std::string>>();
        std::vector<std::string> out;
        for (const auto& e : *v) {
            // One entry that is not a string drops the texts collected so far and marks the whole
            // element.
            if (!e.is_string()) return refuse<std::vector<std::string>>();
            out.push_back(e.get<std::string>());
        }
        return out;
    }

private:
    const json* find(const char* key) const {
        auto it = element_.find(key);
        // Points into the element itself, so the pointer is good only while the element is neither
        // changed nor destroyed.
        return it == element_.end() ? nullptr : &*it;
    }
    // The caller names T, as there is no argument to deduce it from. T{} gives "", nullopt, 0,
    // false or an empty list, which lets the record's initializer run to its end before the flag
    // is checked.
    template <typename T>
    T refuse() {
        fits_ = false;
        return T{};
    }

    const json& element_;
    bool fits_ = true;
};

// Every element of `answer[member]` read by `read`; [] when any does not fit.
template <typename Read>
auto read_list(const json& answer, const char* member, Read read) {
    using Item = decltype(read(std::declval<Members&>()));
    std::vector<Item> out;
    // An answer that is not an object, null included, ends as an empty list and not as an
    // exception.
    if (!answer.is_object()) return out;
    auto it = answer.find(member);
    if (it == answer.end() || !it->is_array()) return out;
    for (const auto& element : *it) {
        // The return type is deduced, so the vector type has to be spelled out; a bare {} would
        // not compile here.
        if (!element.is_object()) return std::vector<Item>{};
        Members m(element);
        Item item = read(m);
        // Must come after read, since the getters set the flag. If the second of three elements
        // fails, the first, already in out, is dropped too.
        if (!m.fits()) return std::vector<Item>{};
        out.push_back(std::move(item));
    }
    return out;
}

}  // namespace

// amountCents may use the full signed 64-bit range, while a displayOrder beyond 32 bits empties
// the whole list. Only boostPriceId may be null.
std::vector<wire::answers::BillingPricesAnswerPricesItem> read_prices(const json& answer) {
    return read_list(answer, "prices", [](Members& m) {
        return wire::answers::BillingPricesAnswerPricesItem{.amount_cents = m.integer("amountCents"),
                                                            .boost_price_id = m.text_or_null("boostPriceId"),
                                                            .category = m.text("category"),
                                                            .currency = m.text("currency"),
                                                            .description = m.text("description"),
                                                            .display_name = m.text("displayName"),
                                                            .display_order = m.integer32("displayOrder"),
                                                            .features = m.texts("features"),
                                                            .id = m.text("id"),
                                                            .interval = m.text("interval"),
                                                            .nickname = m.text("nickname"),
                                                            .stripe_price_id = m.text("stripePriceId")};
    });
}

// A null currentPeriodEnd is kept as no value; a null in one of the other members empties the
// list.
std::vector<wire::answers::BillingSubscriptionAnswerSubscriptionsItem> read_subscriptions(const json& answer) {
    return read_list(answer, "subscriptions", [](Members& m) {
        return wire::answers::BillingSubscriptionAnswerSubscriptionsItem{
            .current_period_end = m.text_or_null("currentPeriodEnd"),
            .id = m.text("id"),
            .plan = m.text("plan"),
            .status = m.text("status"),
            .stripe_subscription_id = m.text("stripeSubscriptionId")};
    });
}

// The two URLs may be null, so an invoice without a page or PDF still fits.
std::vector<wire::answers::BillingInvoicesAnswerInvoicesItem> read_invoices(const json& answer) {
    return read_list(answer, "invoices", [](Members& m) {
        return wire::answers::BillingInvoicesAnswerInvoicesItem{.amount_cents = m.integer("amountCents"),
                                                                .created_at = m.text("createdAt"),
                                                                .currency = m.text("currency"),
                                                                .description = m.text("description"),
                                                                .hosted_url = m.text_or_null("hostedUrl"),
                                                                .id = m.text("id"),
                                                                .pdf_url = m.text_or_null("pdfUrl"),
                                                                .status = m.text("status")};
    });
}

// The list sits under "methods" in the answer. A method that leaves out its expiry reads as month
// 0 and year 0.
std::vector<wire::answers::BillingPaymentMethodsAnswerMethodsItem> read_payment_methods(const json& answer) {
    return read_list(answer, "methods", [](Members& m) {
        return wire::answers::BillingPaymentMethodsAnswerMethodsItem{.brand = m.text("brand"),
                                                                     .exp_month = m.integer32("expMonth"),
                                                                     .exp_year = m.integer32("expYear"),
                                                                     .id = m.text("id"),
                                                                     .is_default = m.boolean("isDefault"),
                                                                     .last_four = m.text("lastFour"),
                                                                     .type = m.text("type")};
    });
}

}  // namespace orvo::server
