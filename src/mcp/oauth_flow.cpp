/*
 * Runs the OAuth sign-in of an integration in two halves that meet in the database. The first half
 * discovers the server, picks a client identity, stores a pending record with the sealed verifier
 * and returns the URL for the browser. The second half, finish(), finds that record by the state
 * in the callback, exchanges the code, stores the sealed tokens and tries to connect. The secrets
 * are encrypted with the MCP client's cipher before they reach the store, so both halves fail
 * without one.
 */
#include "mcp/oauth_flow.h"

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/log_result.h"
#include "core/time.h"
#include "db/integration_queries.h"
#include "db/store.h"
#include "mcp/bridge.h"
#include "mcp/client.h"
#include "mcp/http_transport.h"
#include "mcp/integrations.h"
#include "mcp/oauth.h"
#include "secrets/credential_cipher.h"

namespace orvo::mcp {

namespace {

using types::CoreError;

const core::Logger& log() {
    static const core::Logger l("orvo_server::handlers::integrations");
    return l;
}

// A log text that announces its detail ("…: ") without the colon: the
// peer's text follows as an escaped field, never inside the message.
std::string without_colon(std::string_view text) {
    if (text.ends_with(": ")) text.remove_suffix(2);
    return std::string(text);
}

// A clock before 1970 reads as 0, so stored times are never negative.
std::int64_t now_seconds() {
    auto t = core::now_unix();
    return t < 0 ? 0 : t;
}

// An empty string counts as absent, so a blank column or query parameter is handled like a missing
// one.
bool present(const std::optional<std::string>& v) { return v && !v->empty(); }

// The secret is held encrypted: one reused from the row is already sealed, while a newly
// registered one is sealed before it is put here.
struct ClientIdentity {
    std::string client_id;
    std::optional<std::string> sealed_secret;
};

// A client the row already holds that fits this flow: registered (not the
// fallback), for the same redirect URI and the same authorization server.
std::optional<ClientIdentity> reusable_client(const db::McpOauthClients& clients, const OAuthMetadata& md,
                                              const std::string& redirect_uri, const std::string& fallback) {
    // The active client is tried first, so it wins when both records fit.
    for (const auto* rec : {&clients.active, &clients.pending}) {
        // The fallback id was made up here and never issued by the server, so reusing it would
        // keep a later attempt from registering properly.
        if (!present(rec->client_id) || *rec->client_id == fallback) continue;
        if (rec->redirect_uri != redirect_uri) continue;
        // A client id means something only to the server that issued it; if discovery now names
        // other endpoints, a new registration is needed.
        if (rec->authorization_endpoint != md.authorization_endpoint || rec->token_endpoint != md.token_endpoint) continue;
        return ClientIdentity{*rec->client_id, rec->client_secret};
    }
    return std::nullopt;
}

}  // namespace

McpOAuthFlows::McpOAuthFlows(std::shared_ptr<IntegrationService> integrations) : integrations_(std::move(integrations)) {}

types::Result<std::string> McpOAuthFlows::start_mcp_oauth_flow(const db::McpIntegration& row,
                                                               const std::string& redirect_uri, const FlowTexts& texts) {
    const auto& store = *integrations_->store();
    auto client = integrations_->bridge()->client();
    // Both callers have already refused a row without a server URL, so the empty default is not
    // reached through them.
    auto md = discover_oauth_metadata(*client->http(), row.server_url.value_or(""));
    if (!md) return std::unexpected(CoreError::internal("OAuth discovery failed: " + md.error().to_string()));
    // The code, the verifier, the secret and later every refresh token go to
    // the token endpoint.
    if (!credentials_allowed(md->token_endpoint))
        return std::unexpected(CoreError::internal(
            "OAuth discovery failed: the token endpoint must use https (or a loopback host)"));
    log().info(texts.discovered, {{"integration", row.id},
                                  {"auth_endpoint", md->authorization_endpoint},
                                  {"token_endpoint", md->token_endpoint},
                                  {"registration", md->registration_endpoint.value_or("none")}});

    // The identity used when the server offers no registration or registration fails: a row with
    // id "42" gets "orvo-agent-42" and no secret.
    const std::string fallback = std::string(kFallbackClientPrefix) + row.id;
    ClientIdentity identity{fallback, std::nullopt};
    std::optional<std::string> plain_secret;  // a secret registered now, sealed below
    if (md->registration_endpoint) {
        auto clients = db::get_mcp_oauth_clients(store, row.id);
        if (!clients) return std::unexpected(clients.error());
        std::optional<ClientIdentity> reused;
        // Reusing a fitting client avoids registering a new one at the server on each attempt.
        if (*clients) reused = reusable_client(**clients, *md, redirect_uri, fallback);
        if (reused) {
            identity = std::move(*reused);
        } else if (auto dcr = register_oauth_client(*md->registration_endpoint, redirect_uri)) {
            identity.client_id = dcr->client_id;
            plain_secret = dcr->client_secret;
        } else {
            // A failed registration does not end the flow: identity still holds the fallback id,
            // and the server decides whether to accept it.
            log().warn(without_colon(texts.registration_failed), {{"error", core::log_excerpt(dcr.error().message)}});
        }
    }

    // Fresh for each attempt. Only the challenge and the state go into the URL; the verifier stays
    // here, sealed, until finish() sends it with the code.
    const std::string verifier = generate_pkce_verifier();
    const std::string challenge = pkce_challenge(verifier);
    const std::string state = generate_oauth_state();
    auto cipher = client->cipher();
    if (!cipher) return std::unexpected(CoreError::internal("encrypt: credential encryptor not initialized"));
    auto sealed_verifier = cipher->encrypt(verifier);
    if (!sealed_verifier) return std::unexpected(CoreError::internal("encrypt: " + sealed_verifier.error().to_string()));
    if (plain_secret) {
        auto sealed = cipher->encrypt(*plain_secret);
        if (!sealed) return std::unexpected(CoreError::internal("encrypt: " + sealed.error().to_string()));
        identity.sealed_secret = std::move(*sealed);
    }
    // Holds what finish() needs later, endpoints and redirect URI included, so the exchange uses
    // the values this URL was built from even if the settings change meanwhile.
    db::McpOauthPending pending{state,
                                *sealed_verifier,
                                identity.client_id,
                                identity.sealed_secret ? std::optional<std::string_view>(*identity.sealed_secret)
                                                       : std::nullopt,
                                md->authorization_endpoint,
                                md->token_endpoint,
                                redirect_uri,
                                now_seconds()};
    // Must succeed before the URL is given out: finish() looks the flow up by this state, and
    // without the record the callback would be rejected.
    if (auto stored = db::set_mcp_oauth_pending(store, row.id, pending); !stored) return std::unexpected(stored.error());
    auto url = build_authorization_url(md->authorization_endpoint, identity.client_id, redirect_uri, state, challenge);
    log().info(texts.url_generated, {{"integration", row.id}});
    return url;
}

// Leaves the present connection and credentials alone, unlike reauthenticate(). The redirect URI
// is asked for only once the row is known to be usable.
types::Result<std::string> McpOAuthFlows::authorization_url(std::string_view id, const RedirectUriSource& redirect) {
    auto row = db::get_mcp_integration(*integrations_->store(), id);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(CoreError::not_found());
    if (!(*row)->server_url) return std::unexpected(CoreError::validation("No server URL"));
    auto uri = redirect();
    if (!uri) return std::unexpected(uri.error());
    return start_mcp_oauth_flow(**row, *uri, kOAuthUrlTexts);
}

types::Result<std::string> McpOAuthFlows::reauthenticate(std::string_view id, const RedirectUriSource& redirect) {
    const auto& store = *integrations_->store();
    auto row = db::get_mcp_integration(store, id);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(CoreError::not_found());
    if ((*row)->auth_type != "oauth") return std::unexpected(CoreError::validation("Reauthenticate is only for OAuth integrations"));
    if (!(*row)->server_url) return std::unexpected(CoreError::validation("No server URL"));
    auto uri = redirect();
    if (!uri) return std::unexpected(uri.error());
    // Everything that can fail comes before the tear-down, so a refused
    // request leaves the integration working as it was.
    auto url = start_mcp_oauth_flow(**row, *uri, kReauthTexts);
    // Up to here the connection and the stored token are untouched.
    if (!url) return url;
    integrations_->bridge()->disconnect((*row)->id);
    // From here failures are only logged: the pending record is stored and the URL is valid, so
    // the user can still sign in.
    core::warn_if_failed(log(), "failed to store MCP connection status",
                         db::update_mcp_connection_status(store, (*row)->id, "disconnected", 0));
    core::warn_if_failed(log(), "failed to delete MCP OAuth token",
                         db::delete_mcp_credentials(store, (*row)->id, "oauth_token"));
    return url;
}

CallbackOutcome McpOAuthFlows::finish(const OAuthCallbackQuery& q, const RedirectUriSource& redirect) {
    auto failure = [](std::string message) { return CallbackOutcome{false, std::move(message)}; };
    // Looked at before the code, because a refusal arrives without one and would otherwise be
    // reported as a missing parameter. The description is preferred to the bare error code.
    if (q.error) {
        const std::string& text = q.error_description ? *q.error_description : *q.error;
        log().warn("MCP OAuth error", {{"error", core::log_excerpt(text)}});
        return failure("OAuth error: " + text);
    }
    if (!present(q.code) || !present(q.state)) return failure("Missing authorization code or state parameter");
    const auto& store = *integrations_->store();
    auto found = db::find_mcp_oauth_pending(store, *q.state);
    // A failed lookup and an unknown state get the same answer, so the page does not tell a
    // database error from a stale or invented state.
    if (!found || !*found) {
        log().warn("MCP OAuth callback: no integration found for state");
        return failure("Invalid OAuth state \u2014 integration not found");
    }
    const auto& flow = **found;
    // Expired when the start time is missing, too old, or in the future, as after the clock was
    // set back. The null test comes first because the others read the value. An age of exactly the
    // lifetime still passes.
    if (!flow.started_at || now_seconds() - *flow.started_at > kOAuthFlowLifetimeSeconds || now_seconds() < *flow.started_at) {
        log().warn("MCP OAuth callback: authorization expired", {{"integration", flow.id}});
        core::warn_if_failed(log(), "failed to clear MCP OAuth pending state",
                             db::clear_mcp_oauth_pending(store, flow.id));
        return failure("Authorization expired \u2014 start it again in Orvo");
    }
    if (!present(flow.client_id) || !present(flow.token_endpoint)) return failure("Missing OAuth configuration");
    auto cipher = integrations_->bridge()->client()->cipher();
    if (!cipher) return failure("Failed to decrypt PKCE verifier");
    // A missing verifier is passed on as empty text.
    auto verifier = cipher->decrypt(flow.pkce_verifier.value_or(""));
    if (!verifier) {
        log().warn("MCP OAuth: failed to decrypt verifier: " + verifier.error().to_string());
        return failure("Failed to decrypt PKCE verifier");
    }
    std::optional<std::string> secret;
    if (flow.client_secret) {
        // A secret that does not decrypt is left out, and the exchange goes on as for a client
        // without one.
        if (auto s = cipher->decrypt(*flow.client_secret)) secret = std::move(*s);
    }
    std::string redirect_uri;
    // The token endpoint compares this with the URI of the authorization request, so the stored
    // one comes first; the current setting serves only records that lack it.
    if (present(flow.redirect_uri)) {
        redirect_uri = *flow.redirect_uri;
    } else {
        auto uri = redirect();
        if (!uri) return failure(uri.error().to_string());
        redirect_uri = std::move(*uri);
    }
    auto tokens = exchange_authorization_code({*flow.token_endpoint, *q.code, redirect_uri, *flow.client_id, *verifier, secret});
    if (!tokens) {
        log().warn("MCP OAuth token exchange failed",
                   {{"integration", flow.id}, {"error", core::log_excerpt(tokens.error().message)}});
        return failure("Token exchange failed: " + tokens.error().message);
    }
    log().info("MCP OAuth token exchange successful", {{"integration", flow.id}});
    // The access token is required, so failing to seal it ends the flow. A refresh token that
    // cannot be sealed is just not stored.
    auto sealed_access = cipher->encrypt(tokens->access_token);
    if (!sealed_access) return failure("Encryption failed: " + sealed_access.error().to_string());
    std::optional<std::string> sealed_refresh;
    if (tokens->refresh_token) {
        if (auto s = cipher->encrypt(*tokens->refresh_token)) sealed_refresh = std::move(*s);
    }
    std::optional<std::int64_t> expires_at;
    // Turns a lifetime into a point in time: received at 1000 with 3600 seconds, it expires at
    // 4600. The parser's upper limit keeps the sum in range.
    if (tokens->expires_in) expires_at = now_seconds() + *tokens->expires_in;
    db::NewMcpCredential credential{flow.id,
                                    "oauth_token",
                                    *sealed_access,
                                    sealed_refresh ? std::optional<std::string_view>(*sealed_refresh) : std::nullopt,
                                    expires_at,
                                    tokens->scope ? std::optional<std::string_view>(*tokens->scope) : std::nullopt};
    // The first write of the sign-in's result. Earlier failures leave the pending record in place,
    // apart from expiry, which clears it.
    if (auto saved = db::complete_mcp_oauth(store, flow.id, *q.state, credential); !saved) {
        log().warn("MCP OAuth: failed to store the authorization", {{"integration", flow.id}, {"error", saved.error().to_string()}});
        return failure("Couldn't save the authorization");
    }
    // The tokens are saved by now, so whatever goes wrong below still reports success and asks the
    // user to connect by hand.
    const CallbackOutcome authorized{true, "Authorized \u2014 click Connect in Orvo to finish setup"};
    if (!present(flow.server_url)) return authorized;
    // Read again after the save, since connecting takes the full integration row and the pending
    // record is not one.
    auto row = db::get_mcp_integration(store, flow.id);
    if (!row || !*row) return authorized;
    auto outcome = integrations_->connect_and_record(**row);
    if (outcome.kind != ConnectOutcome::Kind::Connected) {
        // NeedsReauth gets a text of its own for the log; the other outcomes bring theirs in
        // error.
        const std::string error = outcome.kind == ConnectOutcome::Kind::NeedsReauth ? "the new token cannot be used" : outcome.error;
        log().warn("MCP connect after OAuth failed",
                   {{"integration", flow.id}, {"error", core::log_excerpt(error)}});
        return authorized;
    }
    log().info("MCP connected after OAuth", {{"integration", flow.id}, {"tools", outcome.tools.size()}});
    return CallbackOutcome{true, "Connected \u2014 " + std::to_string(outcome.tools.size()) + " tools registered"};
}

}  // namespace orvo::mcp
