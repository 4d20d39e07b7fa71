#include "support/mcp/fake_mcp_http.h"

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace orvo::test {

FakeMcpHttpServer::FakeMcpHttpServer(Behaviour b) : b_(std::move(b)) {
    http_.set_handler([this](const RecordedRequest& r) { return answer(r); });
}

void FakeMcpHttpServer::set_required_token(std::string t) {
    std::lock_guard lk(mu_);
    b_.required_token = std::move(t);
}

ScriptedResponse FakeMcpHttpServer::answer(const RecordedRequest& req) {
    std::lock_guard lk(mu_);
    if (!b_.required_token.empty() && req.headers.value_or("authorization") != "Bearer " + b_.required_token)
        return ScriptedResponse::text(401, R"({"error":"invalid_token"})", "application/json");
    if (req.method == "DELETE") return ScriptedResponse::text(200, "");
    json msg = json::parse(req.body, nullptr, false);
    if (!msg.is_object()) return ScriptedResponse::text(400, "bad body");
    std::string method = msg.value("method", "");
    if (method == "initialize") {
        ++inits_;
        session_ = "session-" + std::to_string(inits_.load());
        answered_ = 0;
    } else if (req.headers.value_or("mcp-session-id") != session_) {
        return ScriptedResponse::text(404, "unknown session");
    } else if (b_.stale_after > 0 && answered_ >= b_.stale_after) {
        session_ = "expired";
        if (b_.stale_as_restart)
            return ScriptedResponse::text(
                400, R"({"jsonrpc":"2.0","error":{"code":-32000,"message":"Bad Request: No valid session ID provided"},"id":null})",
                "application/json");
        return ScriptedResponse::text(404, "session expired");
    }
    if (!msg.contains("id")) {
        ScriptedResponse r;
        r.status = 202;
        return r;
    }
    ++answered_;
    json id = msg["id"];
    json result;
    if (method == "initialize") {
        result = {{"capabilities", {{"tools", json::object()}}},
                  {"protocolVersion", "2025-06-18"},
                  {"serverInfo", {{"name", "fake-http"}, {"version", "1"}}}};
    } else if (method == "tools/list") {
        int page = 1;
        if (msg["params"].contains("cursor")) page = std::stoi(msg["params"]["cursor"].get<std::string>());
        result = {{"tools", json::array({{{"name", "tool_" + std::to_string(page)}}, {{"bad", true}}})}};
        if (page < b_.tool_pages) result["nextCursor"] = std::to_string(page + 1);
    } else if (method == "tools/call") {
        std::string name = msg["params"]["name"];
        if (name == "fail")
            return ScriptedResponse::text(
                200, json{{"error", {{"code", -32602}, {"message", "bad arguments"}}}, {"id", id}, {"jsonrpc", "2.0"}}.dump(),
                "application/json");
        if (name == "bad-request")
            return ScriptedResponse::text(
                400, R"({"jsonrpc":"2.0","error":{"code":-32602,"message":"Bad Request: arguments"},"id":null})",
                "application/json");
        if (name == "hang") {
            // A stream that gives nothing for a long while.
            ScriptedResponse r;
            r.headers.set("Mcp-Session-Id", session_);
            r.headers.set("Content-Type", "text/event-stream");
            r.framing = ScriptedResponse::Framing::Chunked;
            r.chunks.push_back({": waiting\n\n", {}});
            r.chunks.push_back({": still waiting\n\n", std::chrono::milliseconds(20'000)});
            return r;
        }
        result = {{"content", json::array({{{"type", "text"}, {"text", "called " + name}}})}};
    } else {
        return ScriptedResponse::text(
            200, json{{"error", {{"code", -32601}, {"message", "Method not found"}}}, {"id", id}, {"jsonrpc", "2.0"}}.dump(),
            "application/json");
    }
    json reply = {{"id", id}, {"jsonrpc", "2.0"}, {"result", result}};
    ScriptedResponse r;
    r.headers.set("Mcp-Session-Id", session_);
    if (!b_.sse) {
        r.headers.set("Content-Type", "application/json");
        r.chunks.push_back({reply.dump(), {}});
        return r;
    }
    r.headers.set("Content-Type", "text/event-stream");
    r.framing = ScriptedResponse::Framing::Chunked;
    if (b_.progress_first)
        r.chunks.push_back({"event: message\ndata: " +
                                json{{"jsonrpc", "2.0"}, {"method", "notifications/progress"}, {"params", {{"progress", 1}, {"progressToken", 1}}}}.dump() +
                                "\n\n",
                            {}});
    r.chunks.push_back({"event: message\nid: 1\ndata: " + reply.dump() + "\n\n", {}});
    if (b_.leave_open) r.chunks.push_back({": still here\n\n", std::chrono::milliseconds(20'000)});
    return r;
}

}  // namespace orvo::test
