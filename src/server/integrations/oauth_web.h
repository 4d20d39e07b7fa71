#pragma once
// What the browser side of an OAuth sign-in sees: the redirect URI under
// which the callback is reached, the callback's query, and the small HTML
// page every OAuth browser callback answers with.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/oauth_flow.h"
#include "types/error.h"

namespace orvo::server {

inline constexpr std::string_view kOAuthCallbackPath = "/api/v1/integrations/oauth/callback";

// "&" → "&amp;", then "<" → "&lt;", then ">" → "&gt;".
std::string html_escape(std::string_view text);
// The whole result page; title and message are escaped here.
std::string oauth_result_page(bool success, std::string_view title, std::string_view message);

// The callback's redirect URI for a request with this Host header:
// "http://localhost:{port}" for a loopback host or none; for the configured
// tunnel host with a bot id "https://{tunnel host}/t/{bot id}"; then the
// callback path. Any other host is refused (Validation): the redirect URI
// decides where the authorization code is delivered, so it never comes from
// an unchecked header.
types::Result<std::string> oauth_redirect_uri(std::optional<std::string_view> host_header, std::uint16_t port,
                                              const std::optional<std::string>& bot_id, std::string_view tunnel_host);

// The callback's query (form-urlencoded, percent-decoded; keys other than
// code, state, error and error_description ignored). One of those given
// twice, or a value that is not UTF-8 once decoded, is refused with the
// error text.
std::expected<mcp::OAuthCallbackQuery, std::string> parse_oauth_callback_query(std::string_view raw_query);

}  // namespace orvo::server
