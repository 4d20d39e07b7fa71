#pragma once
// Renewing the OrvoAI account's access token with its OAuth refresh token:
// one request at a time, to an https address or one on this machine only,
// 5 s to connect and 30 s in all.
//
//   if (auto fresh = comm::refresh_orvoai_token(store, api_url, stale_token)) settings["token"] = *fresh;
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "comm/cloud/account_answers.h"

namespace orvo::db {
class Store;
}

namespace orvo::comm {

// The OAuth client this program signs in as.
inline constexpr std::string_view kOrvoAIClientId = "qpss_paoj_hpofhxz";

// The account profile's new access token, stored sealed in that profile
// with the refresh token of the answer (or the one used when the answer has
// none), or none: no account, no refresh token in its metadata, or a
// failed request (logged, status and at most 2 KiB of the answer; never
// the request). `seen_token` is the account's key as the caller read it
// before the gateway refused it: when the account holds another one by now
// (a refresh that ran meanwhile), that one is the answer and nothing is
// sent.
std::optional<std::string> refresh_orvoai_token(const db::Store& store, std::string_view api_base_url,
                                                std::string_view seen_token);

}  // namespace orvo::comm
