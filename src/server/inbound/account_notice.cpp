#include <nlohmann/json.hpp>

#include "server/channels/inbound_texts.h"
#include "server/inbound/cloud_notices.h"

namespace orvo::server {

std::optional<AccountNotice> parse_account_notice(std::string_view content) {
    const auto doc = parse_content_json(content);
    if (!doc.is_object()) return std::nullopt;
    auto type = doc.find("type");
    auto token = doc.find("token");
    if (type == doc.end() || !type->is_string() || *type != "tokenRefresh") return std::nullopt;
    if (token == doc.end() || !token->is_string()) return std::nullopt;
    AccountNotice n{token->get<std::string>(), "free"};
    if (auto plan = doc.find("plan"); plan != doc.end() && plan->is_string()) n.plan = plan->get<std::string>();
    return n;
}

}  // namespace orvo::server
