#pragma once
// A remote MCP server over the older HTTP+SSE transport (protocol
// 2024-11-05), for the type "sse": a GET opens the server's event stream,
// whose first "endpoint" event names where to POST our messages (on the
// stream's own origin); the server accepts each POST and sends its answers
// as "message" events on the stream. One reader thread holds the stream
// and hands each answer to the request waiting for its id; when the stream
// ends, every waiting request fails as unreachable, and so do later ones.
//
// Stored headers and the bearer token go with the GET and every POST, under
// the rules of remote_session.h.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/cancellation.h"
#include "core/json_value.h"
#include "mcp/remote_session.h"

namespace orvo::mcp {

class SseSession : public RemoteSession {
public:
    struct Options {
        std::chrono::milliseconds timeout{30'000};  // one request's wait for its answer
    };

    SseSession(std::shared_ptr<const net::HttpClient> http, std::string url, HeaderList headers, TokenSource token,
               Options options);
    SseSession(std::shared_ptr<const net::HttpClient> http, std::string url, HeaderList headers, TokenSource token)
        : SseSession(std::move(http), std::move(url), std::move(headers), std::move(token), Options{}) {}
    ~SseSession() override;
    SseSession(const SseSession&) = delete;
    SseSession& operator=(const SseSession&) = delete;

    // Opens the stream, waits for its endpoint, then the handshake.
    std::expected<void, McpError> initialize() override;
    std::expected<std::vector<McpToolDef>, McpError> list_tools(std::string_view server = {}) override;
    std::expected<RenderedResult, McpError> call_tool(
        std::string_view name, const nlohmann::json& arguments,
        const core::CancellationToken& cancel = core::CancellationToken::none(),
        const ProgressSink& progress = {}) override;
    // Closes the stream and joins its reader.
    void close() override;
    // The endpoint the stream announced, which names the server's session.
    std::optional<std::string> session_id() const override;

private:
    using Limits = ExchangeLimits;
    void read_stream();
    // The event stream's events, on the reader.
    bool on_event(std::string_view type, const std::string& data);
    std::expected<void, McpError> post(const std::string& body);
    // The whole answer message of one request.
    std::expected<nlohmann::json, McpError> exchange(std::string_view method, const nlohmann::json& params,
                                                     const core::CancellationToken& cancel, const Limits& limits);
    std::expected<nlohmann::json, McpError> request(std::string_view method, const nlohmann::json& params,
                                                    const Limits& limits);

    std::shared_ptr<const net::HttpClient> http_;
    std::string url_;
    HeaderList headers_;
    TokenSource token_;
    Options options_;
    core::CancellationToken stop_;

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::optional<std::string> endpoint_;
    std::optional<McpError> ended_;  // why the stream is gone
    struct Answer {
        core::JsonValue message;
        std::size_t bytes = 0;
    };
    std::map<std::int64_t, std::optional<Answer>> waiting_;  // id -> its answer once here
    std::map<std::int64_t, ProgressSink> progress_;          // id -> who hears its progress
    std::int64_t next_id_ = 1;
    std::thread reader_;
};

}  // namespace orvo::mcp
