#pragma once
// Whether a handle is still free for this bot, as the OrvoAI cloud judges
// it, and the cloud client built from the stored bot identity and account.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "comm/cloud/cloud_client.h"

namespace orvo::db {
class Store;
}

namespace orvo::server {

// The client of the stored bot id and linked account at `api_base_url`:
// NoBotId or NotConnected when one is missing (the bot id is checked first).
std::expected<std::shared_ptr<comm::CloudClient>, comm::CloudClientError> cloud_client_from_settings(
    const db::Store& store, std::string api_base_url);

// The cloud's `available` for the handle; the failure's text otherwise
// ("request failed: ...", "OrvoAI returned ...", "decode response: ...").
std::expected<bool, std::string> handle_available(const comm::CloudClient& client, std::string_view handle);

}  // namespace orvo::server
