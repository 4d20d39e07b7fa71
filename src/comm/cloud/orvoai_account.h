#pragma once
// The linked OrvoAI account: the one profile whose token activation, the
// token cache compare, the OAuth refresh and the REST clients all use, and
// the writes that replace its token. Tokens are written only through the
// sealed profile queries.
//
//   auto token = comm::orvoai_access_token(*store);
//   if (!token) return std::unexpected("no OrvoAI credentials");
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "db/provider_queries.h"

namespace orvo::comm {

// The first active "orvoai" profile out of cooldown whose sealed key
// opens, or none (also when the query fails).
std::optional<db::AuthProfile> orvoai_account_profile(const db::Store& store);

// That profile's access token; none without one or when its key is empty.
std::optional<std::string> orvoai_access_token(const db::Store& store);

// The profile `profile_id` with `token` as its key (and `metadata` when
// given), every other column as stored: false when the profile is gone, or
// the database's reason.
std::expected<bool, std::string> store_orvoai_token(const db::Store& store, std::string_view profile_id,
                                                    std::string_view token,
                                                    std::optional<std::string_view> metadata = std::nullopt);

}  // namespace orvo::comm
