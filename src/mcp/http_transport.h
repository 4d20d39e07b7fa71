#pragma once
// A remote MCP server over Streamable HTTP (protocol 2025-06-18): every
// message is a POST that accepts JSON and event streams; "initialize" and
// "notifications/initialized" open the session, whose Mcp-Session-Id and
// the negotiated MCP-Protocol-Version go with every later request; a 404 on
// a request with a session, or the 400 "No valid session ID provided" of a
// restarted server, re-initialises once; close() sends DELETE. An
// event-stream answer is read as it arrives, up to the response carrying
// the request's id, and the stream is closed there.
//
// Stored headers go with every exchange; the bearer token (read afresh for
// each request, so a renewal is used at once) replaces a stored
// Authorization. Credentials go only over https or to a loopback host.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/cancellation.h"
#include "mcp/json_rpc.h"
#include "mcp/mcp_error.h"
#include "mcp/remote_session.h"
#include "mcp/render.h"
#include "mcp/tool_def.h"

namespace orvo::mcp {

// The "type" values served over Streamable HTTP; with "sse" (the older
// HTTP+SSE transport) the remote ones. Another fails "unsupported MCP
// transport '{}'".
bool is_http_transport_type(std::string_view type);
bool is_sse_transport_type(std::string_view type);

class HttpSession : public RemoteSession {
public:
    struct Options {
        std::chrono::milliseconds timeout{30'000};
    };

    HttpSession(std::shared_ptr<const net::HttpClient> http, std::string url,
                std::vector<std::pair<std::string, std::string>> headers, TokenSource token, Options options);
    HttpSession(std::shared_ptr<const net::HttpClient> http, std::string url,
                std::vector<std::pair<std::string, std::string>> headers, TokenSource token)
        : HttpSession(std::move(http), std::move(url), std::move(headers), std::move(token), Options{}) {}

    // Opens the session.
    std::expected<void, McpError> initialize() override;
    // The answer's "result" (null when none); a JSON-RPC error answer fails
    // with "{method} error: {message}".
    std::expected<nlohmann::json, McpError> request(std::string_view method, const nlohmann::json& params);
    // Page after page within the bounds of tool_listing.h; `server` names
    // the server in the warnings.
    std::expected<std::vector<McpToolDef>, McpError> list_tools(std::string_view server = {}) override;
    // A cancelled call ends its exchange and sends notifications/cancelled.
    std::expected<RenderedResult, McpError> call_tool(
        std::string_view name, const nlohmann::json& arguments,
        const core::CancellationToken& cancel = core::CancellationToken::none(),
        const ProgressSink& progress = {}) override;
    // DELETE of the session, when there is one; never fails.
    void close() override;

    const std::string& url() const { return url_; }
    std::optional<std::string> session_id() const override;

private:
    using Limits = ExchangeLimits;
    // The whole answer message of one request.
    std::expected<nlohmann::json, McpError> exchange(std::string_view method, const nlohmann::json& params,
                                                     bool may_reinitialize,
                                                     const core::CancellationToken& cancel = core::CancellationToken::none(),
                                                     const Limits& limits = {});
    std::expected<nlohmann::json, McpError> request_within(std::string_view method, const nlohmann::json& params,
                                                           const Limits& limits);
    std::expected<nlohmann::json, McpError> post(std::int64_t id, std::string_view method, const std::string& body,
                                                 const core::CancellationToken& cancel = core::CancellationToken::none(),
                                                 const Limits& limits = {});
    std::expected<void, McpError> open_session();

    std::shared_ptr<const net::HttpClient> http_;
    std::string url_;     // as configured
    std::string target_;  // without trailing '/'
    std::vector<std::pair<std::string, std::string>> headers_;
    TokenSource token_;
    Options options_;
    mutable std::mutex mu_;
    std::optional<std::string> session_id_;
    std::optional<std::string> protocol_version_;
    std::int64_t next_id_ = 1;
};

}  // namespace orvo::mcp
