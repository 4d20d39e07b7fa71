#pragma once
// A connection to a remote MCP server, whatever its transport: Streamable
// HTTP (http_transport.h) or the older HTTP+SSE (sse_transport.h).
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/cancellation.h"
#include "mcp/json_rpc.h"
#include "mcp/mcp_error.h"
#include "mcp/render.h"
#include "mcp/tool_def.h"

namespace orvo::net {
class HttpClient;
struct HttpError;
struct HttpRequest;
}  // namespace orvo::net

namespace orvo::mcp {

// Bounds of one exchange beyond the session's time-out.
struct ExchangeLimits {
    std::optional<std::chrono::milliseconds> timeout;  // none: the session's
    std::size_t max_answer_bytes = std::size_t{64} << 20;
    std::size_t* received = nullptr;  // gets the answer's size
    ProgressSink progress;            // set: progress is asked for and heard
    std::string label;                // how a refused answer names the request; empty: its method
};

// One request of a remote session within `limits`: the answer's "result".
using LimitedRequest =
    std::function<std::expected<nlohmann::json, McpError>(const nlohmann::json& params, const ExchangeLimits& limits)>;

// tools/list page after page within the bounds of tool_listing.h, each page
// within `request_timeout` and what is left of the listing's time.
std::expected<std::vector<McpToolDef>, McpError> list_remote_tools(std::chrono::milliseconds request_timeout,
                                                                   std::string_view server,
                                                                   const LimitedRequest& request);

class RemoteSession {
public:
    virtual ~RemoteSession() = default;
    // Opens the session.
    virtual std::expected<void, McpError> initialize() = 0;
    // Page after page within the bounds of tool_listing.h; `server` names
    // the server in the warnings.
    virtual std::expected<std::vector<McpToolDef>, McpError> list_tools(std::string_view server) = 0;
    // A JSON-RPC error answer is a result the model reads: "MCP error ({}): {}".
    // A cancelled call ends its wait and sends notifications/cancelled.
    // With `progress` the call asks for progress and hands each report to it.
    virtual std::expected<RenderedResult, McpError> call_tool(std::string_view name, const nlohmann::json& arguments,
                                                              const core::CancellationToken& cancel,
                                                              const ProgressSink& progress) = 0;
    // Ends the session; never fails.
    virtual void close() = 0;
    virtual std::optional<std::string> session_id() const = 0;
};

using TokenSource = std::function<std::optional<std::string>()>;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Whether credentials may go to this URL: https, or http to a loopback host.
bool credentials_allowed(std::string_view url);

// The stored headers and the bearer token (read afresh, so a renewal is
// used at once; it replaces a stored Authorization) on `req`. Fails when
// there are credentials and the target may not have them.
std::expected<void, McpError> add_credentials(net::HttpRequest& req, const HeaderList& headers,
                                              const TokenSource& token);

// The standard reason phrase of an HTTP status ("" when unknown), and the
// status with it ("404 Not Found").
std::string_view http_reason_phrase(int status);
std::string http_status_text(int status);

// The failure of an exchange that got no answer; a server that cannot be
// reached is marked unreachable.
McpError exchange_failure(const net::HttpError& error);

}  // namespace orvo::mcp
