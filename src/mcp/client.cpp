#include "mcp/client.h"

#include <nlohmann/json.hpp>

#include "mcp/http_transport.h"
#include "mcp/stdio_transport.h"
#include "net/http_client.h"

namespace orvo::mcp {

namespace {

std::shared_ptr<const net::HttpClient> default_http() {
    net::HttpClient::Options o;
    o.timeout = std::chrono::milliseconds(30'000);
    o.user_agent = "orvo-mcp/1.0";
    return std::make_shared<net::HttpClient>(o);
}

}  // namespace

McpClient::McpClient(std::shared_ptr<const secrets::CredentialCipher> cipher,
                     std::shared_ptr<const net::HttpClient> http)
    : cipher_(std::move(cipher)), http_(http ? std::move(http) : default_http()) {}

void McpClient::put_stdio(const std::string& id, std::shared_ptr<StdioTransport> t) {
    std::shared_ptr<StdioTransport> old;
    {
        std::lock_guard lk(mu_);
        auto& slot = stdio_[id];
        old = std::exchange(slot, std::move(t));
    }
    if (old) old->shutdown();
}

std::shared_ptr<StdioTransport> McpClient::take_stdio(const std::string& id) {
    std::lock_guard lk(mu_);
    auto it = stdio_.find(id);
    if (it == stdio_.end()) return nullptr;
    auto t = std::move(it->second);
    stdio_.erase(it);
    return t;
}

std::shared_ptr<StdioTransport> McpClient::find_stdio(const std::string& id) const {
    std::lock_guard lk(mu_);
    auto it = stdio_.find(id);
    return it == stdio_.end() ? nullptr : it->second;
}

void McpClient::put_http(const std::string& id, std::shared_ptr<RemoteSession> s) {
    std::shared_ptr<RemoteSession> old;
    {
        std::lock_guard lk(mu_);
        old = std::exchange(http_sessions_[id], std::move(s));
    }
    if (old) old->close();
}

std::shared_ptr<RemoteSession> McpClient::take_http(const std::string& id) {
    std::lock_guard lk(mu_);
    auto it = http_sessions_.find(id);
    if (it == http_sessions_.end()) return nullptr;
    auto s = std::move(it->second);
    http_sessions_.erase(it);
    return s;
}

std::shared_ptr<RemoteSession> McpClient::find_http(const std::string& id) const {
    std::lock_guard lk(mu_);
    auto it = http_sessions_.find(id);
    return it == http_sessions_.end() ? nullptr : it->second;
}

void McpClient::set_token(const std::string& id, std::optional<std::string> token) {
    std::lock_guard lk(*tokens_mu_);
    if (token) {
        (*tokens_)[id] = std::move(*token);
    } else {
        tokens_->erase(id);
    }
}

std::optional<std::string> McpClient::token(const std::string& id) const {
    std::lock_guard lk(*tokens_mu_);
    auto it = tokens_->find(id);
    if (it == tokens_->end()) return std::nullopt;
    return it->second;
}

TokenSource McpClient::token_source(const std::string& id) const {
    return [mu = tokens_mu_, tokens = tokens_, id]() -> std::optional<std::string> {
        std::lock_guard lk(*mu);
        auto it = tokens->find(id);
        if (it == tokens->end()) return std::nullopt;
        return it->second;
    };
}

std::expected<RenderedResult, McpError> McpClient::call_tool(const std::string& id, std::string_view tool,
                                                             const nlohmann::json& arguments,
                                                             const core::CancellationToken& cancel,
                                                             const ProgressSink& progress) const {
    if (auto t = find_stdio(id)) {
        auto r = t->call_tool(tool, arguments, cancel, progress);
        if (!r) return std::unexpected(r.error());
        return render_tool_result(tool, *r);
    }
    if (auto s = find_http(id)) return s->call_tool(tool, arguments, cancel, progress);
    return std::unexpected(McpError::not_found("session " + id));
}

}  // namespace orvo::mcp
