#pragma once
// Signing an MCP integration in with OAuth: starting an authorization (the
// OAuth-URL route and re-authentication share one start), and finishing it
// when the browser comes back to the callback.
//
// A started flow keeps its client, endpoints, sealed verifier, state,
// redirect URI and start time in the row's pending columns; the client in
// use (the one the stored refresh token belongs to) stays until the callback
// has stored the new token, and the promotion, the clearing of the flow and
// the token are written in one transaction. A flow older than ten minutes
// no longer completes. A registered client is reused while its redirect URI
// and endpoints are the same.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "types/error.h"

namespace orvo::db {
struct McpIntegration;
}

namespace orvo::mcp {

class IntegrationService;

inline constexpr std::int64_t kOAuthFlowLifetimeSeconds = 600;

// The log texts that tell the two starts apart.
struct FlowTexts {
    std::string_view discovered;
    std::string_view registration_failed;  // followed by the registration error
    std::string_view url_generated;
};
inline constexpr FlowTexts kOAuthUrlTexts{"discovered MCP OAuth metadata", "DCR failed, using fallback client_id: ",
                                          "MCP OAuth URL generated"};
inline constexpr FlowTexts kReauthTexts{"MCP reauthenticate: discovered OAuth metadata",
                                        "DCR failed during reauth, using fallback: ",
                                        "MCP reauthenticate: OAuth URL generated"};

// The redirect URI of this request, or why the request cannot have one.
using RedirectUriSource = std::function<types::Result<std::string>()>;

struct OAuthCallbackQuery {
    std::optional<std::string> code;
    std::optional<std::string> state;
    std::optional<std::string> error;
    std::optional<std::string> error_description;
};

// What the callback page tells the user.
struct CallbackOutcome {
    bool success = false;
    std::string message;
};

class McpOAuthFlows {
public:
    explicit McpOAuthFlows(std::shared_ptr<IntegrationService> integrations);

    // The authorization URL of a new flow for any integration with a server URL.
    types::Result<std::string> authorization_url(std::string_view id, const RedirectUriSource& redirect);
    // For an OAuth integration: a new flow, and only once it is stored the
    // integration is disconnected and its token removed.
    types::Result<std::string> reauthenticate(std::string_view id, const RedirectUriSource& redirect);
    // The callback: the code exchanged with the pending flow's verifier and
    // client, the token stored sealed, the flow promoted, then a connect.
    CallbackOutcome finish(const OAuthCallbackQuery& query, const RedirectUriSource& redirect);

    // Discovery, client identity, verifier, challenge and state; the flow is
    // stored pending and its authorization URL returned.
    types::Result<std::string> start_mcp_oauth_flow(const db::McpIntegration& row, const std::string& redirect_uri,
                                                    const FlowTexts& texts);

private:
    std::shared_ptr<IntegrationService> integrations_;
};

}  // namespace orvo::mcp
