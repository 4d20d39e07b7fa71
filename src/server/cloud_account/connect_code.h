#pragma once
// Linking this installation to an OrvoAI account with a connect code
// ("ORVO-XXXX-XXXX") the user typed in the local interface.
//
//   auto bot = server::redeem_connect_code(link, "ORVO-AB12-CD34");
//   if (!bot) return error_answer(bot.error());
#include <expected>
#include <string>
#include <string_view>

#include "server/cloud_account/cloud_link.h"

namespace orvo::server {

// Redeems the code (bot id made first when there is none), stores the
// account (replacing an earlier one), drops the old link and its cached
// token, then activates. Gives the bot id, "redeem failed: {}", "store
// profile: {}" or the activation's own failure (the account stays stored).
std::expected<std::string, std::string> redeem_connect_code(const CloudLink& link, std::string_view code);

}  // namespace orvo::server
