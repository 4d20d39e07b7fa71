#pragma once
// The cloud's notices for the bot itself. An "account" notice of type
// "tokenRefresh" carries a new access token and the account's plan: the
// token replaces the key of the first active OrvoAI profile only once the
// cloud accepts it for this bot (anyone in a conversation can post on a
// topic; only the cloud can vouch for its own token), and the plan is sent
// to the clients as "plan_changed". An "installs" notice reaches the sidecar
// tool registry; a revocation acts only on a tool the cloud's own revocation
// list names.
#include <optional>
#include <string>
#include <string_view>

namespace orvo::server {

struct AccountNotice {
    std::string token;
    std::string plan;  // "free" when the notice names none
    bool operator==(const AccountNotice&) const = default;
};

// A "tokenRefresh" object with a text "token"; nothing for anything else.
std::optional<AccountNotice> parse_account_notice(std::string_view content);

}  // namespace orvo::server
