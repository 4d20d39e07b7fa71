#pragma once
// The identity the self-updater's download clients present to the release
// server.
#include <string_view>

#include "net/http_client.h"

namespace orvo::updater {

inline constexpr std::string_view kUpdaterUserAgent = "orvo-updater";

// The same client settings with the default User-Agent "orvo-updater"
// (replacing any earlier one); everything else as the caller set it.
net::HttpClient::Options with_updater_user_agent(net::HttpClient::Options builder);

}  // namespace orvo::updater
