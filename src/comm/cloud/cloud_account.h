#pragma once
// The linked OrvoAI account as stored: one active "orvoai" auth profile
// (auth type "oauth", the access token sealed as its key) named by the
// account's e-mail.
//
//   comm::CloudAccount account{.owner_id = id, .email = mail, .display_name = who, .access_token = token};
//   if (auto r = comm::store_cloud_profile(store, api_url, account, false); !r) return fail(r.error());
#include <expected>
#include <string>
#include <string_view>

namespace orvo::db {
class Store;
}

namespace orvo::comm {

struct CloudAccount {
    std::string owner_id;
    std::string email;
    std::string display_name;
    std::string access_token;
    std::string refresh_token;
};

// Updates the first active "orvoai" profile (the rest are deleted), or
// makes one. Its metadata: owner_id, email, display_name, refresh_token,
// and ravik_provider "true" unless an earlier profile turned it off with
// "false" (`enable_ravik` overrides that). The database's reason on
// failure.
std::expected<void, std::string> store_cloud_profile(const db::Store& store, std::string_view api_base_url,
                                                     const CloudAccount& account, bool enable_ravik);

}  // namespace orvo::comm
