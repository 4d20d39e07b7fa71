#pragma once
// Where a realtime session dials and with which credential: the user's own
// xAI key (an active "xai" auth profile) first, else the OrvoAI gateway
// with the account's token.
#include <optional>
#include <string>
#include <string_view>

namespace orvo::db {
class Store;
}

namespace orvo::voice {

struct RealtimeEndpoint {
    std::string url;      // no query
    std::string api_key;  // the bearer credential; never logged
};

// "https://h" -> "wss://h", "http://h" -> "ws://h", trailing "/" removed,
// then "/v1/realtime".
std::string realtime_url_from_base(std::string_view base_url);

// The first usable "xai" profile with a key (its base URL, when set, in
// place of the vendor's host), else the first usable "orvoai" profile's
// token at `gateway_url`; nothing when neither exists. Failures to read
// count as "not there". Nothing is written.
std::optional<RealtimeEndpoint> resolve_realtime_endpoint(const db::Store& store, std::string_view gateway_url);

}  // namespace orvo::voice
