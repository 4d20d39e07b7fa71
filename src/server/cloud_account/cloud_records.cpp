#include "server/cloud_account/cloud_records.h"

#include <array>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

namespace orvo::server {

namespace {

using nlohmann::json;

std::optional<json> read_field(const json* value, FieldKind kind) {
    switch (kind) {
        case FieldKind::Text:
            if (!value) return json("");
            if (value->is_string()) return *value;
            return std::nullopt;
        case FieldKind::OptText:
            if (!value || value->is_null()) return json(nullptr);
            if (value->is_string()) return *value;
            return std::nullopt;
        case FieldKind::I64:
        case FieldKind::I32: {
            if (!value) return json(0);
            std::int64_t n = 0;
            if (value->is_number_integer() && value->is_number_unsigned()) {
                auto u = value->get<std::uint64_t>();
                if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
                n = static_cast<std::int64_t>(u);
            } else if (value->is_number_integer()) {
                n = value->get<std::int64_t>();
            } else {
                return std::nullopt;
            }
            if (kind == FieldKind::I32 &&
                (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max()))
                return std::nullopt;
            return json(n);
        }
        case FieldKind::Bool:
            if (!value) return json(false);
            if (value->is_boolean()) return *value;
            return std::nullopt;
        case FieldKind::TextList:
            if (!value) return json::array();
            if (!value->is_array()) return std::nullopt;
            for (const auto& e : *value)
                if (!e.is_string()) return std::nullopt;
            return *value;
    }
    return std::nullopt;
}

std::optional<json> read_record(const json& element, std::span<const RecordField> fields) {
    if (!element.is_object()) return std::nullopt;
    json out = json::object();
    for (const auto& f : fields) {
        auto it = element.find(std::string(f.name));
        auto v = read_field(it == element.end() ? nullptr : &*it, f.kind);
        if (!v) return std::nullopt;
        out[std::string(f.name)] = std::move(*v);
    }
    return out;
}

}  // namespace

json read_record_list(const json& answer, std::string_view member, std::span<const RecordField> fields) {
    json out = json::array();
    if (!answer.is_object()) return out;
    auto it = answer.find(std::string(member));
    if (it == answer.end() || !it->is_array()) return out;
    for (const auto& element : *it) {
        auto record = read_record(element, fields);
        if (!record) return json::array();
        out.push_back(std::move(*record));
    }
    return out;
}

std::span<const RecordField> price_fields() {
    static constexpr std::array<RecordField, 12> f = {{
        {"id", FieldKind::Text},           {"stripePriceId", FieldKind::Text}, {"nickname", FieldKind::Text},
        {"displayName", FieldKind::Text},  {"description", FieldKind::Text},   {"amountCents", FieldKind::I64},
        {"currency", FieldKind::Text},     {"interval", FieldKind::Text},      {"category", FieldKind::Text},
        {"displayOrder", FieldKind::I32},  {"boostPriceId", FieldKind::OptText}, {"features", FieldKind::TextList},
    }};
    return f;
}

std::span<const RecordField> subscription_fields() {
    static constexpr std::array<RecordField, 5> f = {{
        {"id", FieldKind::Text},
        {"stripeSubscriptionId", FieldKind::Text},
        {"plan", FieldKind::Text},
        {"status", FieldKind::Text},
        {"currentPeriodEnd", FieldKind::OptText},
    }};
    return f;
}

std::span<const RecordField> invoice_fields() {
    static constexpr std::array<RecordField, 8> f = {{
        {"id", FieldKind::Text},          {"status", FieldKind::Text},      {"amountCents", FieldKind::I64},
        {"currency", FieldKind::Text},    {"description", FieldKind::Text}, {"createdAt", FieldKind::Text},
        {"hostedUrl", FieldKind::OptText}, {"pdfUrl", FieldKind::OptText},
    }};
    return f;
}

std::span<const RecordField> payment_method_fields() {
    static constexpr std::array<RecordField, 7> f = {{
        {"id", FieldKind::Text},       {"type", FieldKind::Text},     {"brand", FieldKind::Text},
        {"lastFour", FieldKind::Text}, {"expMonth", FieldKind::I32},  {"expYear", FieldKind::I32},
        {"isDefault", FieldKind::Bool},
    }};
    return f;
}

}  // namespace orvo::server
