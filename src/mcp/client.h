#pragma once
// The transports' side of the MCP component: the live connections by
// integration id, the current bearer token of each remote integration, and
// the tool call that picks the transport.
//
// The tables are locked only to look up, insert or remove a handle; a call
// keeps its own handle on the connection, so a disconnect of one
// integration never waits on the calls of another.
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json_fwd.hpp>

#include "core/cancellation.h"
#include "mcp/remote_session.h"
#include "mcp/mcp_error.h"
#include "mcp/render.h"

namespace orvo::net {
class HttpClient;
}
namespace orvo::secrets {
class CredentialCipher;
}

namespace orvo::mcp {

class StdioTransport;

class McpClient {
public:
    // Without an HTTP client one is made (30 s per request, "orvo-mcp/1.0").
    explicit McpClient(std::shared_ptr<const secrets::CredentialCipher> cipher,
                       std::shared_ptr<const net::HttpClient> http = nullptr);

    const std::shared_ptr<const net::HttpClient>& http() const { return http_; }
    const std::shared_ptr<const secrets::CredentialCipher>& cipher() const { return cipher_; }

    void put_stdio(const std::string& id, std::shared_ptr<StdioTransport> t);
    std::shared_ptr<StdioTransport> take_stdio(const std::string& id);
    std::shared_ptr<StdioTransport> find_stdio(const std::string& id) const;
    // The remote connections, over either remote transport.
    void put_http(const std::string& id, std::shared_ptr<RemoteSession> s);
    std::shared_ptr<RemoteSession> take_http(const std::string& id);
    std::shared_ptr<RemoteSession> find_http(const std::string& id) const;

    // The bearer token every request of that integration sends.
    void set_token(const std::string& id, std::optional<std::string> token);
    std::optional<std::string> token(const std::string& id) const;
    TokenSource token_source(const std::string& id) const;

    // Over stdio when the id is connected there, else remotely; "not
    // found: session {id}" when neither.
    // A cancelled call stops waiting and tells the server.
    // With `progress` the call asks for progress and hands each report to it.
    std::expected<RenderedResult, McpError> call_tool(
        const std::string& id, std::string_view tool, const nlohmann::json& arguments,
        const core::CancellationToken& cancel = core::CancellationToken::none(),
        const ProgressSink& progress = {}) const;

private:
    std::shared_ptr<const secrets::CredentialCipher> cipher_;
    std::shared_ptr<const net::HttpClient> http_;
    mutable std::mutex mu_;
    std::unordered_map<std::string, std::shared_ptr<StdioTransport>> stdio_;
    std::unordered_map<std::string, std::shared_ptr<RemoteSession>> http_sessions_;
    std::shared_ptr<std::mutex> tokens_mu_ = std::make_shared<std::mutex>();
    std::shared_ptr<std::unordered_map<std::string, std::string>> tokens_ =
        std::make_shared<std::unordered_map<std::string, std::string>>();
};

}  // namespace orvo::mcp
