#include "mcp/remote_session.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "mcp/tool_listing.h"
#include "net/http_client.h"
#include "net/http_types.h"
#include "net/url.h"

namespace orvo::mcp {

bool credentials_allowed(std::string_view url) {
    auto parts = net::parse_url(url);
    if (!parts) return false;
    if (parts->scheme == "https") return true;
    if (parts->scheme != "http") return false;
    const auto& h = parts->host;
    return h == "localhost" || h == "::1" || h.rfind("127.", 0) == 0;
}

std::expected<void, McpError> add_credentials(net::HttpRequest& req, const HeaderList& headers,
                                              const TokenSource& token) {
    std::optional<std::string> bearer = token ? token() : std::nullopt;
    if ((bearer || !headers.empty()) && !credentials_allowed(req.url))
        return std::unexpected(McpError::auth("credentials are sent only over https or to a loopback host"));
    for (const auto& [k, v] : headers) req.headers.set(k, v);
    if (bearer) req.headers.set("Authorization", "Bearer " + *bearer);
    return {};
}

std::string_view http_reason_phrase(int status) {
    auto phrase = net::status_reason(status);
    return phrase == "Unknown" ? std::string_view() : phrase;
}

std::string http_status_text(int status) {
    std::string s = std::to_string(status);
    if (auto phrase = http_reason_phrase(status); !phrase.empty()) {
        s.push_back(' ');
        s.append(phrase);
    }
    return s;
}

std::expected<std::vector<McpToolDef>, McpError> list_remote_tools(std::chrono::milliseconds request_timeout,
                                                                   std::string_view server,
                                                                   const LimitedRequest& request) {
    return list_all_tools(
        [&](const ToolPageRequest& page) -> std::expected<ToolPage, McpError> {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(page.deadline -
                                                                              std::chrono::steady_clock::now());
            // A zero time-out means none to the client: an ended listing gets one millisecond.
            std::size_t received = 0;
            ExchangeLimits limits{std::max(std::min(left, request_timeout), std::chrono::milliseconds(1)),
                                  page.max_bytes, &received};
            auto result = request(page.params, limits);
            if (!result) return std::unexpected(result.error());
            return ToolPage{std::move(*result), received};
        },
        server);
}

McpError exchange_failure(const net::HttpError& error) {
    McpError e = McpError::http(error.message);
    using Kind = net::HttpError::Kind;
    e.unreachable = error.kind == Kind::ConnectionRefused || error.kind == Kind::ConnectionReset ||
                    error.kind == Kind::NoSuchHost || error.kind == Kind::TlsHandshake;
    return e;
}

}  // namespace orvo::mcp
