#pragma once
// Where the gateway plugin may dial, and the REST base URL it derives from
// the gateway's address when none is configured.
#include <optional>
#include <string>
#include <string_view>

namespace orvo::comm {

// Nothing when `url` is wss://, or ws:// to this machine (127.0.0.0/8,
// localhost, [::1]); else "refusing plaintext ws:// gateway {url}". A URL
// with user information is refused the same way.
std::optional<std::string> gateway_url_refusal(std::string_view url);

// The configured value unchanged when given; "http://localhost:8888" for a
// local gateway; else "wss://comms." -> "https://api.", "ws://comms." ->
// "http://api." and every "/ws" removed.
std::string derive_api_url(const std::optional<std::string>& configured, std::string_view gateway_url);

}  // namespace orvo::comm
