#pragma once
// The fixed records the billing proxies read out of the cloud's answers
// (prices, subscriptions, invoices, payment methods). A list is read as a
// whole: one element that does not fit, a missing member or a non-list
// gives an empty list. Each record is written with all its members.
#include <cstdint>
#include <span>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orvo::server {

enum class FieldKind : std::uint8_t {
    Text,      // a JSON text; "" when absent
    OptText,   // a JSON text or null; null when absent
    I64,       // a JSON integer in the signed 64-bit range; 0 when absent
    I32,       // the same in the signed 32-bit range
    Bool,      // true or false; false when absent
    TextList,  // a list of texts; [] when absent
};

struct RecordField {
    std::string_view name;
    FieldKind kind;
};

// Every element of `answer[member]` read as the record; [] when any does not fit.
nlohmann::json read_record_list(const nlohmann::json& answer, std::string_view member,
                                std::span<const RecordField> fields);

std::span<const RecordField> price_fields();
std::span<const RecordField> subscription_fields();
std::span<const RecordField> invoice_fields();
std::span<const RecordField> payment_method_fields();

}  // namespace orvo::server
