#pragma once
// The saved MCP integrations and their live connections: reading MCP
// configuration documents, creating rows from them, the token each
// connection uses (renewing an OAuth token when it is due), connecting one
// integration and recording the outcome, and the sync that brings the
// bridge in line with the stored rows.
//
// The values of a local server's "env" and of a remote server's "headers"
// are stored sealed in the metadata and answered as "********"; a change
// that sends "********" back keeps the stored value.
#include <atomic>
#include <cstdint>
#include <future>
#include <mutex>
#include <unordered_map>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "db/integration_queries.h"
#include "mcp/mcp_error.h"
#include "mcp/tool_def.h"
#include "types/error.h"

namespace orvo::db {
class Store;
}

namespace orvo::mcp {

class McpBridge;
class ConnectionRestarts;
enum class RestartOutcome;

inline constexpr std::string_view kRedacted = "********";

struct McpServerEntry {
    std::string name;
    std::string server_type;  // "stdio", or the remote "type" ("http" when none)
    std::string auth_type;
    std::optional<std::string> server_url;
    std::optional<std::string> metadata;  // compact JSON, values not sealed yet
};

// The usable servers of an "mcpServers" (else "servers") map, by key.
std::vector<McpServerEntry> parse_mcp_config(const nlohmann::json& config);

// The metadata text with every "env" and "headers" value sealed; a value
// sent as "********" takes the value stored in `previous` under that key. A
// value the encryptor refuses fails as a Crypto error.
std::expected<std::string, McpError> seal_metadata(std::string_view text,
                                                   std::optional<std::string_view> previous = std::nullopt);
// The metadata with the sealed values opened, for connecting.
std::optional<std::string> open_metadata(const std::optional<std::string>& text);
// The metadata as answered: sealed values shown as "********".
std::optional<std::string> redact_metadata(const std::optional<std::string>& text);

struct NoToken {};
struct Token {
    std::string value;
};
struct NeedsReauth {};
using TokenLookup = std::variant<NoToken, Token, NeedsReauth>;

struct ConnectOutcome {
    enum class Kind { Connected, NeedsReauth, Failed };
    Kind kind = Kind::Failed;
    std::vector<McpToolDef> tools;
    std::string error;  // Failed: the display text
};

// Why a renewal failed. `definite` when trying again cannot help until the
// user authorizes anew: the token endpoint refused (4xx), no refresh token
// or client is stored, or the stored refresh token cannot be opened.
struct RefreshError {
    std::string text;
    bool definite = false;
};

// A connection the bridge reports lost is recorded "error" with the reason
// as its last error, and started again with a back-off
// (connection_restarts.h) while the integration stays enabled.
class IntegrationService {
public:
    IntegrationService(std::shared_ptr<db::Store> store, std::shared_ptr<McpBridge> bridge);
    ~IntegrationService();
    IntegrationService(const IntegrationService&) = delete;
    IntegrationService& operator=(const IntegrationService&) = delete;

    const std::shared_ptr<db::Store>& store() const { return store_; }
    const std::shared_ptr<McpBridge>& bridge() const { return bridge_; }

    // The token to connect with.
    TokenLookup resolve_integration_token(const db::McpIntegration& row);
    // Renews the OAuth token with the stored refresh token: the new access
    // token, or the failure, telling a definite one from a passing one. One
    // renewal per integration at a time: a caller that comes while one runs
    // gets that renewal's outcome.
    std::expected<std::string, RefreshError> refresh_mcp_token(const std::string& id);

    // Resolves the token, connects and records the outcome (status
    // "connecting" until the tools are listed, then "connected" with the
    // tool count, or "error" with the last error).
    ConnectOutcome connect_and_record(const db::McpIntegration& row);
    void sync_mcp_integrations();
    // The start-up pass: every enabled, usable integration shown
    // "connecting", then connected in name order; a turned-off one that
    // shows a connection is shown "disconnected". The sync and the
    // start-up pass let a turn-off made while they connect win.
    void reconnect_on_startup();

    // Creates the rows of a configuration document (values sealed), then syncs.
    types::Result<std::vector<db::McpIntegration>> create_integrations_from_config(
        const nlohmann::json& config, std::optional<std::string_view> artifact_id);
    // Stores a request's "apiKey" sealed; nothing when it has none.
    types::Result<void> store_integration_api_key(std::string_view id, const nlohmann::json& body);

    // How many callers joined a renewal already under way.
    int renewals_joined() const { return joined_.load(); }

private:
    std::expected<std::string, RefreshError> renew(const std::string& id);
    void record_failure(const std::string& id, const std::string& error);
    void record_loss(const std::string& id, const std::string& reason);
    void record_disconnected(const std::string& id);
    // After a background connect: ends the connection (recorded
    // "disconnected") when the integration was turned off or removed while
    // it was made.
    bool withdrawn_while_connecting(const std::string& id);
    RestartOutcome restart_lost(const std::string& id);

    std::shared_ptr<db::Store> store_;
    std::shared_ptr<McpBridge> bridge_;
    std::mutex flights_mu_;
    std::unordered_map<std::string, std::shared_future<std::expected<std::string, RefreshError>>> flights_;
    std::atomic<int> joined_{0};
    std::shared_ptr<ConnectionRestarts> restarts_;
};

}  // namespace orvo::mcp
