#include "mcp/bridge.h"

#include <nlohmann/json.hpp>

#include "core/json_reader.h"
#include "core/log.h"
#include "mcp/client.h"
#include "mcp/http_transport.h"
#include "mcp/job_queue.h"
#include "mcp/sse_transport.h"
#include "mcp/stdio_transport.h"

namespace orvo::mcp {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_mcp::bridge");
    return l;
}

std::vector<std::pair<std::string, std::string>> configured_headers(const std::optional<std::string>& configuration) {
    std::vector<std::pair<std::string, std::string>> out;
    if (!configuration) return out;
    auto parsed = core::parse_json(*configuration);
    if (!parsed || !parsed->is_object()) return out;
    auto h = parsed->find("headers");
    if (h == parsed->end() || !h->is_object()) return out;
    for (auto it = h->begin(); it != h->end(); ++it)
        if (it.value().is_string()) out.emplace_back(it.key(), it.value().get<std::string>());
    return out;
}

// The answers a server that speaks only the older SSE transport gives to a
// POST of initialize.
bool refuses_streamable_http(const McpError& e) {
    return e.status && (*e.status == 400 || *e.status == 404 || *e.status == 405);
}

}  // namespace

McpBridge::McpBridge(std::shared_ptr<McpClient> client, std::shared_ptr<McpToolRegistrar> registrar)
    : client_(std::move(client)), registrar_(std::move(registrar)), losses_(std::make_shared<JobQueue>("mcp-losses")) {}

McpBridge::~McpBridge() { losses_->stop(); }

void McpBridge::set_loss_listener(LossListener listener) {
    std::lock_guard lk(mu_);
    listener_ = std::move(listener);
}

bool McpBridge::closing() const {
    std::lock_guard lk(mu_);
    return closing_;
}

std::shared_ptr<std::mutex> McpBridge::integration_lock(const std::string& id) {
    std::lock_guard lk(mu_);
    auto& m = integration_locks_[id];
    if (!m) m = std::make_shared<std::mutex>();
    return m;
}

std::expected<std::vector<McpToolDef>, McpError> McpBridge::connect(const std::string& id,
                                                                   const std::string& server_type,
                                                                   const std::string& url,
                                                                   std::optional<std::string> configuration,
                                                                   std::optional<std::string> token,
                                                                   RemoteTransport transport) {
    auto lock = integration_lock(id);
    std::lock_guard serial(*lock);
    disconnect_locked(id);
    {
        std::lock_guard lk(mu_);
        if (closing_) return std::unexpected(McpError::other("MCP client is shutting down"));
        for (const auto& [other, conn] : connections_)
            if (other != id && conn.server_type == server_type)
                return std::unexpected(McpError::other("server name '" + server_type + "' is in use"));
    }

    std::vector<McpToolDef> tools;
    if (auto cfg = read_stdio_config(configuration)) {
        auto t = StdioTransport::spawn(*cfg);
        if (!t) return std::unexpected(t.error());
        auto ready = (*t)->initialize();
        if (!ready) return std::unexpected(ready.error());  // the transport's end kills the server
        auto listed = (*t)->list_tools(server_type);
        if (!listed) return std::unexpected(listed.error());
        tools = std::move(*listed);
        // The watcher runs on the transport's reader: the drop is the worker's.
        (*t)->on_closed([queue = std::weak_ptr<JobQueue>(losses_), this, id, conn = t->get()](const std::string& reason) {
            if (auto q = queue.lock()) q->post([this, id, conn, reason] { drop_lost(id, conn, reason); });
        });
        client_->put_stdio(id, std::move(*t));
    } else {
        client_->set_token(id, token);
        auto open = [&](RemoteTransport kind) -> std::shared_ptr<RemoteSession> {
            if (kind == RemoteTransport::Sse)
                return std::make_shared<SseSession>(client_->http(), url, configured_headers(configuration),
                                                    client_->token_source(id));
            return std::make_shared<HttpSession>(client_->http(), url, configured_headers(configuration),
                                                 client_->token_source(id));
        };
        std::shared_ptr<RemoteSession> session = open(transport);
        auto ready = session->initialize();
        if (!ready && transport == RemoteTransport::StreamableHttp && refuses_streamable_http(ready.error())) {
            session->close();
            log().info("MCP server refused Streamable HTTP, trying the SSE transport",
                       {{"integration", id}, {"status", *ready.error().status}});
            session = open(RemoteTransport::Sse);
            ready = session->initialize();
        }
        if (!ready) {
            session->close();
            return std::unexpected(ready.error());
        }
        auto listed = session->list_tools(server_type);
        if (!listed) {
            session->close();
            return std::unexpected(listed.error());
        }
        tools = std::move(*listed);
        client_->put_http(id, std::move(session));
        log().info("listed MCP tools", {{"integration", id}, {"tools", tools.size()}});
    }

    McpConnection conn{id, server_type, {}, {}};
    for (const auto& tool : tools) {
        conn.proxy_names.push_back(mcp_tool_name(server_type, tool.name));
        conn.tool_names.push_back(tool.name);
    }
    if (registrar_) {
        for (std::size_t i = 0; i < tools.size(); ++i)
            registrar_->register_mcp_proxy(conn.proxy_names[i], tools[i].name,
                                           offered_description(server_type, tools[i].description),
                                           tools[i].input_schema, id);
        registrar_->sync_mcp_tool_permissions(id, conn.tool_names);
    }
    {
        std::lock_guard lk(mu_);
        connections_[id] = std::move(conn);
    }
    if (registrar_) registrar_->servers_changed();
    log().info("connected MCP integration", {{"server_type", server_type}, {"tools", tools.size()}});
    return tools;
}

void McpBridge::disconnect(const std::string& id) {
    auto lock = integration_lock(id);
    std::lock_guard serial(*lock);
    disconnect_locked(id);
}

void McpBridge::disconnect_locked(const std::string& id) {
    std::optional<McpConnection> conn;
    {
        std::lock_guard lk(mu_);
        auto it = connections_.find(id);
        if (it != connections_.end()) {
            conn = std::move(it->second);
            connections_.erase(it);
        }
    }
    if (!conn) return;
    if (registrar_) {
        for (const auto& name : conn->proxy_names) registrar_->unregister_mcp_proxy(name);
        registrar_->servers_changed();
    }
    if (auto s = client_->take_http(id)) s->close();
    if (auto t = client_->take_stdio(id)) t->shutdown();
    client_->set_token(id, std::nullopt);
    log().info("disconnected MCP integration", {{"id", id}, {"tools", conn->proxy_names.size()}});
}

void McpBridge::drop_lost(const std::string& id, const void* connection, const std::string& reason) {
    {
        auto lock = integration_lock(id);
        std::lock_guard serial(*lock);
        auto stdio = client_->find_stdio(id);
        auto http = client_->find_http(id);
        const bool current = (stdio && stdio.get() == connection) || (http && http.get() == connection);
        if (!current) return;  // already ended, or connected anew since
        log().warn("MCP connection lost", {{"id", id}, {"error", reason}});
        disconnect_locked(id);
    }
    LossListener listener;
    {
        std::lock_guard lk(mu_);
        if (closing_) return;
        listener = listener_;
    }
    if (listener) listener(id, reason);
}

void McpBridge::disconnect_all() {
    std::vector<std::string> ids;
    {
        std::lock_guard lk(mu_);
        closing_ = true;
        for (const auto& [id, _] : integration_locks_) ids.push_back(id);
    }
    // Every integration ever connected, not only those connected now: a
    // connect under way holds its integration's lock, so its connection is
    // recorded before this ends it.
    for (const auto& id : ids) disconnect(id);
}

std::vector<std::pair<std::string, std::vector<std::string>>> McpBridge::list_servers() const {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    std::lock_guard lk(mu_);
    for (const auto& [id, conn] : connections_) out.emplace_back(conn.server_type, conn.tool_names);
    return out;
}

std::vector<std::string> McpBridge::connected_ids() const {
    std::vector<std::string> out;
    std::lock_guard lk(mu_);
    for (const auto& [id, conn] : connections_) out.push_back(id);
    return out;
}

std::optional<std::string> McpBridge::find_by_server(std::string_view server_type) const {
    std::lock_guard lk(mu_);
    for (const auto& [id, conn] : connections_)
        if (conn.server_type == server_type) return id;
    return std::nullopt;
}

std::optional<McpConnection> McpBridge::connection(const std::string& id) const {
    std::lock_guard lk(mu_);
    auto it = connections_.find(id);
    if (it == connections_.end()) return std::nullopt;
    return it->second;
}

std::expected<RenderedResult, McpError> McpBridge::call_tool(const std::string& id, std::string_view tool,
                                                             const nlohmann::json& arguments,
                                                             const core::CancellationToken& cancel,
                                                             const ProgressSink& progress) {
    auto session = client_->find_http(id);
    auto r = client_->call_tool(id, tool, arguments, cancel, progress);
    // A remote server that cannot be reached any more is lost like a local
    // one that ended; a slow or refusing one is not.
    if (!r && r.error().unreachable && session && client_->find_http(id) == session) {
        losses_->post([this, id, conn = static_cast<const void*>(session.get()), reason = r.error().to_string()] {
            drop_lost(id, conn, "MCP server unreachable: " + reason);
        });
    }
    return r;
}

}  // namespace orvo::mcp
