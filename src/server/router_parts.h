#pragma once
// What the top-level router is built from besides the application state:
// the API handlers registered by name, and the services of subsystems that
// the top-level routes call. A part that is not wired answers as its route
// describes for "nothing there" (501 for a missing socket session).
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "net/router.h"
#include "server/runs/active_runs.h"
#include "server/http/api_routes.h"
#include "types/error.h"

namespace orvo::server {

struct AppState;
struct SocketBundle;

// The program's version, as /health, /server.json and the socket welcome report it.
inline constexpr std::string_view kServerVersion = "0.12.14";

struct VoiceConversationQuery {
    std::optional<std::string> agent_id;
    std::optional<std::string> chat_id;
    std::optional<std::string> kinn_conversation_id;
    std::optional<std::string> kinn_stream;
};

struct OAuthCallbackQuery {
    std::optional<std::string> code;
    std::optional<std::string> state;
    std::optional<std::string> error;
};

// An embedded web-interface file: its bytes and the answer for it, gzip
// encoded where `gzip` (the request accepts it) and that is worth it.
using AssetLookup = std::function<std::optional<net::Response>(std::string_view path, bool gzip)>;

struct RouterParts {
    ApiHandlers api;
    // Socket routes of the API table (GET /agent/ws), by handler name; such a
    // route answers 501 until its handler is set here.
    std::map<std::string, net::WsHandler, std::less<>> api_sockets;
    ActiveRunSource active_runs;
    // Verifies the access tokens of the own-account routes; with none set,
    // every token is refused.
    TokenValidator validate_token;

    // Socket sessions, started once an upgrade is admitted.
    std::function<net::WsCallbacks(std::shared_ptr<const SocketBundle>)> client_session;
    std::function<net::WsCallbacks(std::string agent_id)> app_session;
    std::function<net::WsCallbacks()> extension_session;
    std::function<net::WsCallbacks(VoiceConversationQuery)> voice_session;

    // Whether the agent is an installed app (its row's is_app is not 0).
    std::function<types::Result<bool>(std::string_view agent_id)> is_app_agent;
    // The folder of an app's interface files, nothing when it has none.
    std::function<std::optional<std::filesystem::path>(std::string_view agent_id)> app_ui_folder;
    // Whether the web interface's development servers are trusted origins
    // (ORVO_DEV_ORIGINS, origin_policy.h).
    bool dev_origins = false;
    // The relay secret of the browser extension, read per request.
    std::function<std::optional<std::string>()> relay_secret;
    // The embedded web interface, from memory: it answers on the network
    // thread and must never block.
    AssetLookup embedded_asset;
    // The HTML page that ends the OrvoAI browser sign-in.
    std::function<std::string(OAuthCallbackQuery)> complete_orvoai_sign_in;
    // The system's MCP endpoint: the answer to a request past the key check.
    std::function<net::Response(const net::Request&, std::string body)> handle_mcp_request;
    // The key every request to the MCP endpoint presents; empty refuses all.
    std::string mcp_api_key;
};

// The parts as this build has them.
RouterParts default_router_parts(const AppState& state);

// Fails naming the first API handler or API socket of `parts` bound to a
// name that no route of the route table has.
types::Result<void> check_bound_names(const RouterParts& parts);

// The top-level router over `parts` (build_router uses the default parts).
net::Router build_router_with(const AppState& state, RouterParts parts);

}  // namespace orvo::server
