#pragma once
// The linked OrvoAI account as the interface sees it: what is stored, the
// link's state, linking with a connect code, forgetting the account, a
// forced reconnect, and the model gateway's usage figures.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "server/cloud_account/cloud_account_parts.h"
#include "types/error.h"
#include "wire/answers.h"

namespace orvo::server {

// {"connected", "ravikProvider", "profileId"?, "ownerId"?, "email"?,
// "displayName"?, "plan"?}; the e-mail asked of the cloud once when the
// stored account lacks it, and written back.
nlohmann::json account_summary(const CloudAccountParts& parts);

// Deletes the active account profiles, drops the link and its cached
// token, and forgets the plan and the usage figures.
void disconnect_account(const CloudAccountParts& parts);

// {"apiServer", "authenticated", "botId", "connected", "defaultHandle"}.
nlohmann::json link_status(const CloudAccountParts& parts);

// "bot_" and the first eight characters of the id without "-".
std::string default_bot_handle(std::string_view bot_id);

// Redeems the code and brings the link up: the bot id, or the failure text.
std::expected<std::string, std::string> connect_with_code(const CloudAccountParts& parts, std::string_view code);

// Drops every link, waits a moment and activates again:
// {"reconnected": true} or {"error", "reconnected": false}.
nlohmann::json reconnect_link(const CloudAccountParts& parts);

// The gateway's usage object: from memory when fresh, else fetched; the
// zero object when the fetch fails.
wire::answers::CreditUsage cached_ravik_usage(const CloudAccountParts& parts);
// Fetched now: "no orvoai token for ravik usage", "ravik usage fetch: {}",
// "ravik usage: HTTP {status}", "ravik usage parse: {}".
types::Result<wire::answers::CreditUsage> refresh_ravik_usage(const CloudAccountParts& parts);

// The usage figures of a /v1/usage document read at `now` (lenient: odd
// members count as 0).
RavikUsage read_ravik_usage(const nlohmann::json& document, std::chrono::system_clock::time_point now);

}  // namespace orvo::server
