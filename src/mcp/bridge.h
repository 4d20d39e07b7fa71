#pragma once
// The single entry to the MCP servers the user added as integrations:
// connect (transport, handshake, tool listing, proxy tools), disconnect,
// the connected servers, and the tool call.
//
// Connects and disconnects of one integration run one at a time; those of
// different integrations run in parallel. The tables are locked only to
// look up and record. No lock is held while the registrar runs.
//
// A lost connection (a local server that ended on its own, a remote one
// that cannot be reached on a tool call) is dropped by the bridge's own
// worker thread: its proxies leave, then the loss listener hears of it.
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/cancellation.h"
#include "core/json_value.h"
#include "mcp/json_rpc.h"
#include "mcp/mcp_error.h"
#include "mcp/render.h"
#include "mcp/tool_def.h"

namespace orvo::mcp {

class McpClient;

// What the bridge asks of the tool registry.
class McpToolRegistrar {
public:
    virtual ~McpToolRegistrar() = default;
    virtual void register_mcp_proxy(std::string_view name, std::string_view server_tool_name,
                                    std::string_view description, core::OptionalJson input_schema,
                                    std::string_view integration_id) = 0;
    virtual void unregister_mcp_proxy(std::string_view name) = 0;
    virtual void sync_mcp_tool_permissions(std::string_view integration_id,
                                           const std::vector<std::string>& tool_names) = 0;
    // The set of connected servers changed (what list_servers answers).
    virtual void servers_changed() {}
};

struct McpConnection {
    std::string id;
    std::string server_type;
    std::vector<std::string> proxy_names;
    std::vector<std::string> tool_names;
};

// Why a connection was lost, as its integration's error shows it.
using LossListener = std::function<void(const std::string& id, const std::string& reason)>;

class JobQueue;

// The transport of a remote server.
enum class RemoteTransport { StreamableHttp, Sse };

class McpBridge {
public:
    McpBridge(std::shared_ptr<McpClient> client, std::shared_ptr<McpToolRegistrar> registrar);
    ~McpBridge();
    McpBridge(const McpBridge&) = delete;
    McpBridge& operator=(const McpBridge&) = delete;

    // Told of each connection the bridge dropped as lost, on the worker.
    void set_loss_listener(LossListener listener);

    // A local server when the configuration names a command, else the
    // remote server at `url` over `transport` (the configuration's
    // "headers" go with each request, `token` is its bearer). A server that
    // refuses the Streamable HTTP initialize with 400, 404 or 405 is tried
    // over the older SSE transport at the same URL. An earlier connection of `id` is
    // ended first. Fails "server name '{}' is in use" when another
    // integration holds `server_type`.
    std::expected<std::vector<McpToolDef>, McpError> connect(const std::string& id, const std::string& server_type,
                                                            const std::string& url,
                                                            std::optional<std::string> configuration,
                                                            std::optional<std::string> token,
                                                            RemoteTransport transport = RemoteTransport::StreamableHttp);
    // Withdraws the proxies, ends the session and kills a local server's
    // process group; nothing when `id` is not connected.
    void disconnect(const std::string& id);
    // Every connection ended (server shutdown); later connects fail with
    // "MCP client is shutting down".
    void disconnect_all();
    bool closing() const;

    std::vector<std::pair<std::string, std::vector<std::string>>> list_servers() const;
    std::vector<std::string> connected_ids() const;
    // The integration connected under that server key.
    std::optional<std::string> find_by_server(std::string_view server_type) const;
    std::optional<McpConnection> connection(const std::string& id) const;

    std::expected<RenderedResult, McpError> call_tool(
        const std::string& id, std::string_view tool, const nlohmann::json& arguments,
        const core::CancellationToken& cancel = core::CancellationToken::none(),
        const ProgressSink& progress = {});

    const std::shared_ptr<McpClient>& client() const { return client_; }

private:
    std::shared_ptr<std::mutex> integration_lock(const std::string& id);
    void disconnect_locked(const std::string& id);
    // Drops `id` when its live connection is still the one that was lost.
    void drop_lost(const std::string& id, const void* connection, const std::string& reason);

    std::shared_ptr<McpClient> client_;
    std::shared_ptr<McpToolRegistrar> registrar_;
    mutable std::mutex mu_;
    std::unordered_map<std::string, McpConnection> connections_;
    std::unordered_map<std::string, std::shared_ptr<std::mutex>> integration_locks_;
    bool closing_ = false;
    std::shared_ptr<JobQueue> losses_;
    LossListener listener_;  // under mu_
};

}  // namespace orvo::mcp
